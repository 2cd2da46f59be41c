// The main-thread check and the event pump of waits.
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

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

} // namespace Platform
