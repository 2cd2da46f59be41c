// The updater's run: the start sequence of the program, one update run, the wait for the client
// that started the updater, and the client's start after the update. Main thread only.
#pragma once

#include <QList>
#include <QString>
#include <exception>
#include <functional>

// What the program's exit code tells (documented in the README).
enum TUpdaterExitCode : int {
    ecUpdated = 0,        // an update run succeeded (silently or from the settings dialog)
    ecError = 1,          // an unhandled error ended the program (the standard message was shown)
    ecUpdateFailed = 2,   // the update run failed (its message was shown; in update mode the
                          // client was started all the same)
    ecAlreadyRunning = 3, // another copy of the updater runs; this one ended without a word
    ecNotUpdated = 4,     // no run took place: the settings dialog was closed without one
};

// Shows the settings dialog and returns once it is closed: true when a run started from it
// succeeded.
using TSettingsDialogProc = std::function<bool()>;

// The whole program after the application object exists: program mutex, start-up environment,
// the private copy of the CORBA client library, the session, the server's update settings, then
// the silent run (/UPDATEMODE) or AShowDialog, and the session closed. Returns the exit code;
// every error ends in the standard unhandled-error message, never in an exception.
int UpdaterStart(const TSettingsDialogProc& AShowDialog);

// One update run with the engine the update kind selects, the required resources except
// "UPDATER". True on success ("Процесс обновления завершен" shown when AInteractive). On failure
// the error message is logged and shown; in update mode the client is started and false
// returned, otherwise the error is raised again. In update mode a successful run also starts the
// client.
bool RunUpdate(bool AInteractive);
// Waits (at most 100 s, with the progress window) for the process /ROOTPROCESS names; none, 0
// or a finished process: no wait. Raises EConvertError for a value that is not a number and
// Exception "Не дождались завершения родительского процесса" on time-out.
void WaitForRootProcess();
// Waits up to 10 s for the client's instance lock to be free, then starts the client program of
// the installation with this run's switches without "/UPDATEMODE", plus "/AFTERUPDATE".
void StartClientAfterUpdate();

// The standard handling of an error nobody caught: logged, and its text (the ENError's Msg, else
// the message) shown with the error icon. The silent abort is passed over.
void ShowUnhandledError(const std::exception& AError);

// One line of the settings dialog's component list.
struct TComponentLine {
    QString Caption;
    bool Required = false;
};
// The components of the current resource description, "UPDATER" left out. Raises the XML
// error of a description that cannot be parsed; a missing container gives an empty list.
QList<TComponentLine> SettingsComponents();
// The settings dialog where no person can answer it: its content shown through the presenter
// (standard error and the log), closed as Cancel. Returns false (no run).
bool ShowSettingsAsText();

// The private temporary copy of the CORBA client library.
QString SrvLinkCopyPath();
