// The standard server error handlers and the windows and questions they show.
#include "server/errors/NServerHandlers.h"

#include "common/NLib.Dlgs.h"
#include "common/Presenter.h"
#include "common/Utils.h"
#include "platform/MainThread.h"
#include "server/connection/NServerSession.h"

#include <QCoreApplication>


namespace {

// Decides what follows when a job ends in a server error: ignore it, restore the session or close
// the program, or reconnect. Each handler answers in two ways: ARedo asks for the job to run
// again, and SetHandled keeps the default handler out and turns a later raise into EAbort.
// Returning without SetHandled passes the error on, finally to be raised with its own text. The
// code 8 and E_ABORT handlers act only after taking the session's interactive lock. The pause and
// the hooks are process-wide.
int ReconnectPauseMs = DefaultUnattendedReconnectPauseMs;

// The hooks of the installed handlers (see RemoveNServerHandlers).
struct THandlerHooks {
    TSessionRestoreHook SessionRestore;
    TCloseMainWindowProc CloseMainWindow;
};

THandlerHooks& Hooks()
{
    static THandlerHooks hooks;
    return hooks;
}

TSessionRestoreHook& SessionRestoreHook()
{
    return Hooks().SessionRestore;
}

TCloseMainWindowProc& CloseMainWindowProc()
{
    return Hooks().CloseMainWindow;
}

// Holds the session's interactive lock taken by AcquireInteractive and releases it.
class TInteractiveLock {
public:
    // Does not take the lock itself: create it only after AcquireInteractive returned true, or the
    // destructor releases a lock that was not taken.
    explicit TInteractiveLock(INServerSession* AServer) : FServer(AServer) {}
    ~TInteractiveLock() { FServer->EnableInteractive(); }

private:
    INServerSession* FServer;
};

// Waits AMs milliseconds while the main thread's queue keeps running (where a pump may run, else
// the thread sleeps).
void PauseProcessing(int AMs)
{
    Platform::SleepPumping(AMs);
}

// No ends the job quietly, as handled; GiveUp leaves the error unhandled, so that it can be
// raised.
enum class TReconnect { Yes, No, GiveUp };

// The reconnect question for AJob. Without a person the answer is "Yes" a few times in a row,
// with growing pauses, and then the run gives up (its error is raised, not retried for ever).
TReconnect AskReconnect(const INServerJobPtr& AJob)
{
    const QString question = QString::fromUtf8(NServerReconnectQuestion);
    if (ServerQuestionsAttended())
        return AskServerQuestion(question) ? TReconnect::Yes : TReconnect::No;
    const int tries = AJob->UnattendedRetries();
    if (tries >= UnattendedReconnectLimit) {
        LogRecord(QStringLiteral("Server connection lost: giving up after %1 attempts").arg(tries));
        return TReconnect::GiveUp;
    }
    if (!AskServerQuestion(question))
        return TReconnect::No;
    // With the default 2000 ms, tries 0, 1 and 2 wait 2000, 4000 and 8000 ms; at 3 the limit above
    // returns GiveUp. The count is kept on the job object.
    PauseProcessing(ReconnectPauseMs << tries);
    AJob->SetUnattendedRetries(tries + 1);
    return TReconnect::Yes;
}

void DefaultHandler(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& ARedo)
{
    if (!AError->GetIgnorable())
        return;
    const int result = ShowServerError(AError);
    if (result != mrCancel) {
        // Yes ignores the conditions with their parameters; Yes to all marks the codes alone. The
        // markers must be in the task before the redo sends it again.
        AError->AddIgnoreToTask(AJob, result == mrYesToAll);
        ARedo = true;
    }
    AError->SetHandled(true);
}

void SessionLostHandler(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& ARedo)
{
    INServerSession* server = AJob->GetServer();
    // A refused lock leaves the error unhandled, so the default handler gets it next.
    if (!server || !server->AcquireInteractive())
        return;
    TInteractiveLock lock(server);
    if (SessionRestoreHook() && SessionRestoreHook()()) {
        ARedo = true;
    } else if (CloseMainWindowProc()) {
        CloseMainWindowProc()();
    } else {
        QCoreApplication::exit(0);
    }
    AError->SetHandled(true);
}

void ConnectionLostHandler(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& ARedo)
{
    INServerSession* server = AJob->GetServer();
    if (!server || !server->Active() || !server->AcquireInteractive())
        return;
    TInteractiveLock lock(server);
    const TReconnect answer = AskReconnect(AJob);
    // Leaving before SetHandled lets the connection error go on to be raised; the lock is released
    // on this path too.
    if (answer == TReconnect::GiveUp)
        return;
    ARedo = answer == TReconnect::Yes;
    AError->SetHandled(true);
}

} // namespace

void InstallNServerHandlers()
{
    // Without a registry the register and unregister calls below do nothing, while the default
    // handler is still set.
    if (!NServerDesignTime())
        TNServerErrorHandlers::CreateRegistry();
    TNServerErrorHandlers::SetDefaultHandler(DefaultHandler);
    // Removing the code first keeps a second call from raising the duplicate exception.
    TNServerErrorHandlers::UnregisterHandler(8);
    TNServerErrorHandlers::RegisterHandler(8, SessionLostHandler);
    TNServerErrorHandlers::UnregisterHandler(qint64(E_ABORT));
    TNServerErrorHandlers::RegisterHandler(qint64(E_ABORT), ConnectionLostHandler);
}

void RemoveNServerHandlers()
{
    TNServerErrorHandlers::FreeRegistry();
    Hooks() = THandlerHooks();
}

int ShowServerError(const INServerErrorPtr& AError)
{
    return Presenter().ShowErrorDlg(TNErrorDlgData{AError->GetErrorXML(), AError->GetMessage(), AError->GetExInfo(),
                                                   AError->GetIgnorable(), AError->HasIgnoreParams()});
}

bool AskServerQuestion(const QString& AMsg)
{
    return TDlg::Confirm(AMsg, false);
}

bool ServerQuestionsAttended()
{
    return Presenter().Attended();
}

int UnattendedReconnectPauseMs()
{
    return ReconnectPauseMs;
}

int SetUnattendedReconnectPauseMs(int AMs)
{
    return std::exchange(ReconnectPauseMs, AMs);
}

TSessionRestoreHook SetSessionRestoreHook(TSessionRestoreHook AHook)
{
    return std::exchange(SessionRestoreHook(), std::move(AHook));
}

TCloseMainWindowProc SetCloseMainWindowProc(TCloseMainWindowProc AProc)
{
    return std::exchange(CloseMainWindowProc(), std::move(AProc));
}
