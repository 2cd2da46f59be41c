// The main-thread check and the event pump of waits.
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace Platform {

namespace {

// Pumps running on this thread (0 or 1: a nested one runs nothing).
thread_local int PumpDepth = 0;

} // namespace

bool IsMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void MainThreadViolation(const char* AFile, int ALine, const char* AFunction)
{
    std::fprintf(stderr, "%s:%d: %s: called off the main thread\n", AFile, ALine, AFunction);
    std::fflush(stderr);
    std::abort();
}

bool PumpEvents(TPumpWait AWait, int AMaxMs)
{
    if (PumpDepth > 0 || !QCoreApplication::instance() || !IsMainThread())
        return false;
    QEventLoop::ProcessEventsFlags flags = QEventLoop::ExcludeUserInputEvents;
    if (AWait == TPumpWait::ForEvent)
        flags |= QEventLoop::WaitForMoreEvents;
    ++PumpDepth;
    struct TLeave {
        ~TLeave() { --PumpDepth; }
    } leave;
    if (AMaxMs > 0)
        QCoreApplication::processEvents(flags, AMaxMs);
    else
        QCoreApplication::processEvents(flags);
    return true;
}

bool InsidePump()
{
    return PumpDepth > 0;
}

bool CanPump()
{
    return PumpDepth == 0 && QCoreApplication::instance() && IsMainThread();
}

namespace {

// Looks at ADone between rounds of ARound (which blocks until an event comes) until it holds or
// the deadline passes; a precise timer wakes the last round at the deadline.
TWaitEnd WaitRounds(const std::function<bool()>& ADone, int ATimeoutMs, const std::function<void()>& ARound)
{
    const QDeadlineTimer deadline = ATimeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                   : QDeadlineTimer(ATimeoutMs, Qt::PreciseTimer);
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (!ADone()) {
        if (deadline.hasExpired())
            return TWaitEnd::TimedOut;
        if (!deadline.isForever())
            wake.start(int(qBound(qint64(1), deadline.remainingTime(), qint64(INT_MAX))));
        ARound();
    }
    return TWaitEnd::Done;
}

} // namespace

TWaitEnd PumpUntil(const std::function<bool()>& ADone, int ATimeoutMs)
{
    if (!CanPump())
        return TWaitEnd::NoPump;
    return WaitRounds(ADone, ATimeoutMs, [] { PumpEvents(TPumpWait::ForEvent); });
}

TWaitEnd PumpThreadUntil(const std::function<bool()>& ADone, int ATimeoutMs)
{
    if (IsMainThread())
        return PumpUntil(ADone, ATimeoutMs);
    // Another thread: the events of its own objects, user input excepted as on the main thread.
    QEventLoop loop; // gives the thread an event dispatcher when it has none yet
    return WaitRounds(ADone, ATimeoutMs, [&] {
        loop.processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    });
}

void SleepPumping(int AMs)
{
    if (AMs <= 0)
        return;
    if (PumpUntil([] { return false; }, AMs) == TWaitEnd::NoPump)
        QThread::msleep(ulong(AMs));
}

} // namespace Platform
