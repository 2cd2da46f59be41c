// What the settings dialog shows and does, without windows: where updates come from, the client's
// components and their checks, the enabling rules, and OK's steps (save, connect, run).
#pragma once

#include "updater/params/Updater_Params.h"

#include <QList>
#include <QString>
#include <functional>

struct TUpdaterState;

// One line of the component list.
struct TSettingsLine {
    QString Caption;
    bool Required = false; // checked, and cannot be unchecked
    bool Checked = false;
};

// The settings dialog's state and steps for one TUpdaterState. Main thread only.
class TSettingsModel {
public:
    // The effective update kind (kinds 0 and 3 choose none), the folders and the components of
    // AState's parameters, the required ones checked; AState outlives the model. Raises the XML
    // error of a resource description that cannot be parsed.
    explicit TSettingsModel(TUpdaterState& AState);

    // Called after a change the model makes by itself (a run starting or ending), so that a view
    // shows what is enabled.
    std::function<void()> OnChanged;

    // ukShare, ukServer, ukExPathes or ukNone.
    TUpdateKind Kind() const { return FKind; }
    void SetKind(TUpdateKind AKind) { FKind = AKind; }
    const QString& Path() const { return FPath; }
    void SetPath(const QString& AValue) { FPath = AValue; }
    const QString& ExPathes() const { return FExPathes; }
    void SetExPathes(const QString& AValue) { FExPathes = AValue; }

    const QList<TSettingsLine>& Lines() const { return FLines; }
    // Checks or unchecks line ALine; a required line stays checked.
    void SetChecked(int ALine, bool AChecked);
    int CountChecked() const { return FCountChecked; }

    // The enabling rules: each folder goes with its kind; OK needs a checked line and a source
    // (the shared folder with its path, the server, or the folder list with its text), and no
    // run under way.
    bool PathEnabled() const { return FKind == ukShare; }
    bool ExPathesEnabled() const { return FKind == ukExPathes; }
    bool OkEnabled() const;
    bool Running() const { return FRunning; }

    // OK, when it is enabled: saves the kind and the folders into the parameters (each stored
    // when it changed), opens the session for the server kind when it is not open yet and loads
    // the server's settings (a failure shown as "Не удалось подключиться к серверу приложения. "
    // or, with a separate update server, "Не удалось подключиться к серверу обновлений.", two
    // carriage returns and the error), then runs the update interactively. True when the run
    // ended without raising (the dialog closes); false when OK was not enabled, the connection
    // failed or the run raised (its message shown by the run).
    bool Execute();
    // What the last run returned (RunUpdate: false for a failed run in update mode).
    bool RunSucceeded() const { return FRunSucceeded; }

private:
    bool Connect();
    void Changed();

    TUpdaterState& FState;
    TUpdateKind FKind = ukNone;
    QString FPath;
    QString FExPathes;
    QList<TSettingsLine> FLines;
    int FCountChecked = 0;
    bool FRunning = false;
    bool FRunSucceeded = false;
};
