// The settings dialog's state and steps without windows.
#include "updater/SettingsModel.h"

#include "common/NError.h"
#include "common/Presenter.h"
#include "common/Utils.h"
#include "platform/MainThread.h"
#include "server/session/NServerMain.h"
#include "updater/Main_Proc.h"
#include "updater/engines/ClientUpdateUtils.h"

#include <QScopeGuard>

// Holds the dialog's choices as copies of the updater's parameters, so edits stay in the model
// until Execute writes them back, connects if the kind needs it and calls RunUpdate. FRunning is
// set for that whole stretch and makes OkEnabled refuse a second start.
TSettingsModel::TSettingsModel(TUpdaterState& AState) : FState(AState)
{
    Platform::AssertMainThread();
    const TUpdaterParams& params = FState.Params;
    // The cast is made only for a kind listed here; any other number becomes ukNone, which keeps
    // OK disabled until SetKind.
    switch (params.UpdateKind()) {
    case ukShare:
    case ukServer:
    case ukExPathes: FKind = TUpdateKind(params.UpdateKind()); break;
    default: FKind = ukNone; break;
    }
    FPath = params.Path();
    FExPathes = params.ExPathes();
    for (const TComponentLine& line : SettingsComponents(params)) {
        FLines.append({line.Caption, line.Required, line.Required});
        if (line.Required)
            ++FCountChecked;
    }
}

void TSettingsModel::SetChecked(int ALine, bool AChecked)
{
    TSettingsLine& line = FLines[ALine];
    // Ignoring an unchanged value keeps FCountChecked equal to the number of checked lines;
    // checking a line twice would otherwise count it twice.
    if (line.Required || line.Checked == AChecked)
        return;
    line.Checked = AChecked;
    FCountChecked += AChecked ? 1 : -1;
}

bool TSettingsModel::OkEnabled() const
{
    const bool source = (FKind == ukShare && !FPath.isEmpty()) || FKind == ukServer || (FKind == ukExPathes && !FExPathes.isEmpty());
    return !FRunning && FCountChecked >= 1 && source;
}

void TSettingsModel::Changed()
{
    if (OnChanged)
        OnChanged();
}

bool TSettingsModel::Execute()
{
    Platform::AssertMainThread();
    if (!OkEnabled())
        return false;
    TUpdaterParams& params = FState.Params;
    // Saved first because RunUpdate reads its source from these parameters, not from the model.
    params.Set_UpdateKind(FKind);
    params.SetPath(FPath);
    params.SetExPathes(FExPathes);

    FRunning = true;
    Changed();
    // Runs on every way out, so a failed connection or run enables OK again.
    const auto done = qScopeGuard([this] {
        FRunning = false;
        Changed();
    });
    if (!Connect())
        return false;
    try {
        // A false result still ends in true below, so the dialog closes and RunSucceeded tells the
        // outcome.
        FRunSucceeded = RunUpdate(FState, true);
    } catch (const std::exception&) {
        // RunUpdate has shown its message; the dialog stays for another try.
        return false;
    }
    return true;
}

bool TSettingsModel::Connect()
{
    // Folder kinds need no session here, and one already open is reused without loading the
    // settings again.
    if (FKind != ukServer || NServer().Active())
        return true;
    try {
        NServer().OpenNoBody();
        TUpdateEngine::LoadParamsFromServer(FState.Params);
    } catch (const std::exception& e) {
        const QString headline = FState.Params.ConnectionIni().isEmpty()
            ? QStringLiteral("Не удалось подключиться к серверу приложения. ")
            : QStringLiteral("Не удалось подключиться к серверу обновлений.");
        ShowMessage(headline + QStringLiteral("\r\r") + GetErrorText(e), MB_OK | MB_ICONERROR);
        return false;
    }
    return true;
}
