// The updater's run: the start sequence of the program, one update run, the wait for the client
// that started the updater, and the client's start after the update. Main thread only.
#include "updater/Main_Proc.h"

#include "common/IntText.h"
#include "common/KsComObj.h"
#include "common/NError.h"
#include "common/Presenter.h"
#include "common/ScopedSetting.h"
#include "common/Utils.h"
#include "common/XMLPr.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/Names.h"
#include "platform/Process.h"
#include "platform/UserFolders.h"
#include "platform/com/Module.h"
#include "server/errors/NServerHandlers.h"
#include "server/session/NServerMain.h"
#include "startup/Client_Start.h"
#include "startup/KsParamStr.h"
#include "updater/engines/ClientUpdateUtils.h"
#include "updater/engines/MirrorEngine.h"
#include "updater/engines/ReleaseCheck.h"
#include "updater/params/Updater_Params.h"
#include "updater/transaction/UpdaterTransaction.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>

namespace {

// Keeps the private copy of the CORBA client library for the life of the start sequence: when
// it ends by any path the copy is unloaded once (if it was loaded) and deleted, errors ignored.
class TSrvLinkCopy {
public:
    ~TSrvLinkCopy()
    {
        if (FPath.isEmpty())
            return;
        try {
            if (Platform::TModuleHandle module = Platform::GetModuleHandle(FPath))
                Platform::FreeLibrary(module);
            Platform::DeleteFile(FPath);
        } catch (...) {
        }
    }
    // Copies the installation's library when there is one and registers its classes. Raises
    // the type library's error (also when the copy could not be made).
    void Make()
    {
        const QString source = ProgramFolder() + Platform::SrvLinkFileName;
        if (!Platform::FileExists(source))
            return;
        FPath = SrvLinkCopyPath();
        Platform::CopyFile(source, FPath, false);
        RegisterTypeLibClasses(FPath);
    }

private:
    QString FPath;
};

// Ends the process-wide session whatever ends the start sequence, with its log lines.
class TSessionGuard {
public:
    ~TSessionGuard()
    {
        if (!FArmed)
            return;
        try {
            LogRecord(QStringLiteral("Connection closing..."));
            NServer().Done();
            LogRecord(QStringLiteral("Connection close: ok"));
        } catch (const std::exception& e) {
            LogError(e);
        }
        ShutdownNServer();
    }
    void Arm() { FArmed = true; }

private:
    bool FArmed = false;
};

// Whether this process has started the client program after its run.
bool ClientStarted = false;

// Processes pending events for about AMs milliseconds (the windows stay alive meanwhile).
void PumpFor(int AMs)
{
    QDeadlineTimer deadline(AMs);
    while (!deadline.hasExpired())
        Platform::PumpEvents(Platform::TPumpWait::Pending, 50);
}

} // namespace

QString SrvLinkCopyPath()
{
    return Platform::PrivateTempFolder() + Platform::SrvLinkFileName + QStringLiteral(".!!!");
}

void ShowUnhandledError(const std::exception& AError)
{
    if (dynamic_cast<const EAbort*>(&AError))
        return;
    // The system's own errors are logged where they are raised.
    if (!dynamic_cast<const ENError*>(&AError)) {
        if (const auto* e = dynamic_cast<const Exception*>(&AError))
            LogError(*e);
        else
            LogError(AError);
    }
    ShowMessage(GetErrorText(AError), MB_OK | MB_ICONERROR);
}

void WaitForRootProcess()
{
    const qint64 pid = StrToInt64(GetParamValue(QStringLiteral("/ROOTPROCESS"), QStringLiteral("0")).trimmed(), TIntForm::Trimmed);
    if (pid == 0 || !Platform::ProcessExists(pid))
        return;
    const QString status = QStringLiteral("Ожидание завершения клиента");
    std::unique_ptr<IProgressForm> form = Presenter().CreateProgressForm();
    form->SetCaption(QStringLiteral("Обновление файлов программы"));
    form->SetMax(100);
    form->SetStatusText(status);
    form->Show();
    bool ended = false;
    do {
        ended = Platform::WaitForProcess(pid, 1000, true);
        form->SetStatus(status);
    } while (!ended && form->Position() < 100);
    form.reset();
    if (!ended)
        throw Exception(QStringLiteral("Не дождались завершения родительского процесса"));
}

void StartClientAfterUpdate()
{
    ClientStarted = true;
    for (int i = 0; i < 10; ++i) {
        Platform::PumpEvents();
        if (!IsInstanceRunning(false))
            break;
        PumpFor(1000);
    }
    RemoveParam(QStringLiteral("/UPDATEMODE"));
    QStringList arguments = ParamList();
    arguments << QStringLiteral("/AFTERUPDATE");
    const QString program = ProgramFolder() + ClientHost;
    if (!Platform::StartDetached(program, arguments, ProgramFolder()))
        LogRecord(QStringLiteral("Client start failed: ") + program);
}

bool RunUpdate(TUpdaterState& AState, bool AInteractive)
{
    const TUpdaterParams& params = AState.Params;
    const bool updateMode = ParamExists(QStringLiteral("/UPDATEMODE"));
    try {
        LogRecord(QStringLiteral("Controller stopping..."));
        WaitForRootProcess();
        const int kind = params.UpdateKind();
        QString folder;
        if (kind == ukShare) {
            folder = params.Path();
        } else if (kind == ukExPathes) {
            folder = GetParamValue(QStringLiteral("/UPDATESHAREPATH"));
            if (folder.isEmpty() && !updateMode)
                folder = TUpdateEngine::LookupPath(params.ExPathes(), false);
        }
        LogRecord(QStringLiteral("Update kind: ") + QString::number(kind));
        ComPtr<IUpdateEngine> engine;
        if (folder.isEmpty()) {
            // The application server's engine, behind the mirrors when the INI file names them.
            engine = TUpdateFromMirror::ForClient(params, AState.ShowProgress);
        } else {
            auto* share = new TUpdateFromShare(params, folder, kind == ukExPathes);
            engine = ComPtr<IUpdateEngine>(share);
            share->SetShowProgress(AState.ShowProgress);
            share->SetReleaseCheck(TReleaseCheck::ForClient(params, TUpdateEngine::GetExePath()));
        }
        engine->BeginUpdate();
        try {
            QStringList names = engine->GetRequiredResources();
            names.removeOne(QStringLiteral("UPDATER"));
            engine->Update(names);
        } catch (...) {
            try {
                engine->EndUpdate();
            } catch (...) {
            }
            throw;
        }
        engine->EndUpdate();
    } catch (const std::exception& e) {
        const QString text = QStringLiteral("Ошибка в процессе обновления. \n\rТекст ошибки: ") + GetErrorText(e);
        LogRecord(text);
        ShowMessage(text, MB_OK | MB_ICONERROR);
        if (!updateMode)
            throw;
        StartClientAfterUpdate();
        return false;
    }
    if (AInteractive)
        ShowMessage(QStringLiteral("Процесс обновления завершен"), MB_OK | MB_ICONINFORMATION);
    if (updateMode)
        StartClientAfterUpdate();
    return true;
}

QList<TComponentLine> SettingsComponents(const TUpdaterParams& AParams)
{
    QList<TComponentLine> lines;
    TXMLNode data;
    AParams.GetResData(data);
    const TXMLNode root = LoadXMLElement(data.XML(), true);
    const TXMLNode container = FindChildElement(root, QStringLiteral("RESOURCE"));
    for (TXMLNode entry = FindChildElement(container, QStringLiteral("RESOURCE")); entry; entry = NextSameNameElement(entry)) {
        QString name, caption, required;
        TryGetAttributeStr(entry, QStringLiteral("NAME"), name);
        if (name == QLatin1String("UPDATER"))
            continue;
        TryGetAttributeStr(entry, QStringLiteral("CAPTION"), caption);
        TryGetAttributeStr(entry, QStringLiteral("REQUIRED"), required);
        lines.append(TComponentLine{caption, required == QLatin1String("1")});
    }
    return lines;
}

bool ShowSettingsAsText(TUpdaterState& AState)
{
    const TUpdaterParams& params = AState.Params;
    QString text = QStringLiteral("Настройки обновления (окно требует пользователя и закрыто кнопкой \"Отмена\")");
    text += QStringLiteral("\r\rТип обновления: ");
    switch (params.UpdateKind()) {
    case ukShare: text += QStringLiteral("Общая папка"); break;
    case ukServer: text += QStringLiteral("Удаленное соединение"); break;
    case ukExPathes: text += QStringLiteral("Расширенный список"); break;
    default: text += QStringLiteral("не выбран"); break;
    }
    text += QStringLiteral("\r\nПолный путь: ") + params.Path();
    text += QStringLiteral("\r\nСписок путей: ") + params.ExPathes();
    text += QStringLiteral("\r\nКомпоненты:");
    for (const TComponentLine& line : SettingsComponents(params))
        text += QStringLiteral("\r\n  [") + (line.Required ? u'x' : u' ') + QStringLiteral("] ") + line.Caption;
    Presenter().ShowMessage(text, QGuiApplication::applicationDisplayName(), MB_OKCANCEL | MB_DEFBUTTON2);
    return false;
}

int UpdaterStart(const TSettingsDialogProc& AShowDialog)
{
    try {
        InitLogPath();
    } catch (const std::exception&) {
        // Without a log folder the log lines are lost; the run goes on.
    }
    // Beside the journal and under a name that begins with it, so that no inventory of the
    // installation takes the lock file for one of its files.
    if (!AcquireUpdaterMutex(Platform::ToNativePath(TUpdateEngine::GetExePath() + TUpdaterTransaction::JournalName + QStringLiteral(".lock"))))
        return ecAlreadyRunning;
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Обновление клиентской части"));
    // The client that started the updater in update mode has ended for the update: it is started
    // again however the program ends (a failed connection, a closed dialog, an error nobody
    // caught), or the user would be left without it.
    const bool updateMode = ParamExists(QStringLiteral("/UPDATEMODE"));
    ClientStarted = false;
    const auto startClient = [&] {
        if (updateMode && !ClientStarted)
            StartClientAfterUpdate();
    };

    int result = ecNotUpdated;
    try {
        TSrvLinkCopy srvLinkCopy;
        TNServerHandlersScope handlers;
        TSessionGuard session;
        std::unique_ptr<TUpdaterParams> params;
        TScopedSetting settingsStep(SetUpdaterSettingsStep, TStartupStep(UpdaterSettingsStep(params)));
        StartClientEnvironment(ProgramFolder() + ClientHost, nullptr);
        TUpdaterState state{*params};
        LogRecord(QStringLiteral("Updater is starting.."));
        // A run killed part-way is finished or undone before anything looks at the installation.
        TUpdaterTransaction::RecoverInterrupted(TUpdateEngine::GetExePath());
        srvLinkCopy.Make();
        bool wantDialog = !ParamExists(QStringLiteral("/UPDATEMODE"));
        if (!Platform::FileExists(IniFileName)) {
            ENError error(QStringLiteral("Не найден файл параметров \"") + Platform::ToNativePath(IniFileName) + u'"', -1);
            LogError(error);
            throw error;
        }
        NServer().Init();
        session.Arm();
        try {
            NServer().OpenNoBody();
            TUpdateEngine::LoadParamsFromServer(*params);
        } catch (const std::exception& e) {
            if (!dynamic_cast<const EAbort*>(&e)) {
                LogRecord(QStringLiteral("Connection failed: ") + GetErrorText(e));
                ShowMessage(QStringLiteral("Не удалось подключиться к серверу приложения.\r\r") + GetErrorText(e), MB_OK | MB_ICONERROR);
            }
            wantDialog = true;
        }
        state.ShowProgress = true;
        if (wantDialog) {
            result = AShowDialog(state) ? ecUpdated : ecNotUpdated;
        } else {
            try {
                result = RunUpdate(state, false) ? ecUpdated : ecUpdateFailed;
            } catch (const std::exception&) {
                result = AShowDialog(state) ? ecUpdated : ecUpdateFailed;
            }
        }
        LogRecord(QStringLiteral("Updater finished"));
        startClient();
    } catch (const std::exception& e) {
        ShowUnhandledError(e);
        result = ecError;
        try {
            startClient();
        } catch (const std::exception& error) {
            LogError(error);
        }
    }
    return result;
}
