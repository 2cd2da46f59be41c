// The updater's run: the start sequence of the program, one update run, the wait for the client
// that started the updater, and the client's start after the update. Main thread only.
#pragma once

#include <QList>
#include <QString>
#include <exception>
#include <functional>

class TUpdaterParams;

// What the program's exit code tells (documented in the README).
enum TUpdaterExitCode : int {
    ecUpdated = 0,        // an update run succeeded (silently or from the settings dialog)
    ecError = 1,          // an unhandled error ended the program (the standard message was shown)
    ecUpdateFailed = 2,   // the update run failed (its message was shown; in update mode the
                          // client was started all the same)
    ecAlreadyRunning = 3, // another copy of the updater runs; this one ended without a word
    ecNotUpdated = 4,     // no run took place: the settings dialog was closed without one
};

// What the program's update runs work on, kept by UpdaterStart for its own lifetime and handed to
// the settings dialog and RunUpdate (a test makes its own).
struct TUpdaterState {
    // The updater's parameters, loaded by the start-up environment's settings step.
    TUpdaterParams& Params;
    // Whether the engines of the runs show a progress window: UpdaterStart turns it on once the
    // session has been tried.
    bool ShowProgress = false;
};

// Shows the settings dialog for AState and returns once it is closed: true when a run started
// from it succeeded.
using TSettingsDialogProc = std::function<bool(TUpdaterState& AState)>;

// The whole program after the application object exists: program mutex, start-up environment,
// the private copy of the CORBA client library, the session, the server's update settings, then
// the silent run (/UPDATEMODE) or AShowDialog, and the session closed. Returns the exit code;
// every error ends in the standard unhandled-error message, never in an exception. In update
// mode the client program is started again before it returns, whatever ended the run (once).
int UpdaterStart(const TSettingsDialogProc& AShowDialog);

// One update run with the engine the update kind of AState.Params selects, the required
// resources except "UPDATER". True on success ("Процесс обновления завершен" shown when AInteractive). On failure
// the error message is logged and shown; in update mode the client is started and false
// returned, otherwise the error is raised again. In update mode a successful run also starts the
// client.
bool RunUpdate(TUpdaterState& AState, bool AInteractive);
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
// The components of the resource description of AParams, "UPDATER" left out. Raises the XML
// error of a description that cannot be parsed; a missing container gives an empty list.
QList<TComponentLine> SettingsComponents(const TUpdaterParams& AParams);
// The settings dialog where no person can answer it: its content shown through the presenter
// (standard error and the log), closed as Cancel. Returns false (no run).
bool ShowSettingsAsText(TUpdaterState& AState);

// The private temporary copy of the CORBA client library.
QString SrvLinkCopyPath();
