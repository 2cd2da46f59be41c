// End of the session: SIGTERM and SIGHUP through a self-pipe to the main thread's event loop, and
// the session manager's end request of a GUI application.
#include "platform/SessionEnd.h"

#include "platform/EventGuard.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace Platform {

namespace {

const int HandledSignals[] = {SIGTERM, SIGHUP};

// Written by the signal handler, read on the main thread. Made once and kept for the process's
// life, so that a signal arriving while the handler is being removed still finds it open.
int SignalPipe[2] = {-1, -1};

struct TSessionEndState {
    std::function<void()> Handler;
    QSocketNotifier* Notifier = nullptr;
    QMetaObject::Connection CommitData;
    struct sigaction Previous[std::size(HandledSignals)] = {};
    bool Installed = false;
};

TSessionEndState& State()
{
    static TSessionEndState state;
    return state;
}

extern "C" void OnSessionEndSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(SignalPipe[1], &byte, 1);
    errno = savedErrno;
}

void CallHandler()
{
    // A copy: the handler may replace or remove itself.
    const std::function<void()> handler = State().Handler;
    if (handler)
        handler();
}

void OnSignalPipeReadable()
{
    char bytes[64];
    ssize_t n;
    while ((n = ::read(SignalPipe[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            CallHandler();
}

} // namespace

void InstallSessionEndHandler(std::function<void()> AHandler)
{
    Platform::AssertMainThread();
    TSessionEndState& state = State();
    state.Handler = std::move(AHandler);
    if (state.Installed)
        return;
    if (SignalPipe[0] < 0 && ::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    state.Notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read);
    QObject::connect(state.Notifier, &QSocketNotifier::activated, state.Notifier, Guard([] { OnSignalPipeReadable(); }));
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        state.CommitData = QObject::connect(app, &QGuiApplication::commitDataRequest, app,
                                            [](QSessionManager&) { Guarded(&CallHandler); });
    struct sigaction action {};
    action.sa_handler = OnSessionEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(HandledSignals); ++i)
        ::sigaction(HandledSignals[i], &action, &state.Previous[i]);
    state.Installed = true;
}

void RemoveSessionEndHandler()
{
    TSessionEndState& state = State();
    state.Handler = nullptr;
    if (!state.Installed)
        return;
    for (size_t i = 0; i < std::size(HandledSignals); ++i)
        ::sigaction(HandledSignals[i], &state.Previous[i], nullptr);
    QObject::disconnect(state.CommitData);
    delete state.Notifier;
    state.Notifier = nullptr;
    state.Installed = false;
}

} // namespace Platform
