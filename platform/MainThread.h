// The main thread: telling it apart, checking that code meant for it runs there, and the one way
// a wait on it lets events run: PumpEvents, and the waits built on it (PumpUntil, PumpThreadUntil,
// SleepPumping) that every wait for a condition or a time uses.
#pragma once

#include <functional>

namespace Platform {

// True on the thread of the application object, or when there is none yet.
bool IsMainThread();

// Writes where it was called from and ends the process (a call off the main thread is a fault
// of the program, not of its input).
[[noreturn]] void MainThreadViolation(const char* AFile, int ALine, const char* AFunction);

// In debug builds, ends the process with the caller's place when called off the main thread;
// nothing in release builds. Put at the entry of what a header says is for the main thread.
// The caller's place comes from the compiler's built-ins (every compiler the project builds with
// has them, not every one has std::source_location).
inline void AssertMainThread(const char* AFile = __builtin_FILE(), int ALine = __builtin_LINE(),
                             const char* AFunction = __builtin_FUNCTION())
{
#ifndef QT_NO_DEBUG
    if (!IsMainThread())
        MainThreadViolation(AFile, ALine, AFunction);
#else
    (void)AFile;
    (void)ALine;
    (void)AFunction;
#endif
}

// How long PumpEvents may take.
enum class TPumpWait {
    Pending,  // the events there now, then back
    ForEvent, // sleeps until an event comes when none is there
};

// Lets the main thread's events run while its caller waits for something else (a process, a
// file, a server, a worker). Windows paint and resize; timers, queued calls, sockets and signals
// are served; the user's input (keys, mouse, touch) stays queued until the wait is over, so that
// nothing the user does starts work in the middle of it. AMaxMs > 0 bounds the time spent on
// events that keep coming.
// A pump never runs inside another: from an event that a pump is delivering (and off the main
// thread) it runs nothing and returns false, so that what such an event does cannot pump the
// outer wait's events again underneath it. True when it ran the events.
bool PumpEvents(TPumpWait AWait = TPumpWait::Pending, int AMaxMs = 0);

// True while a pump of this thread is delivering events.
bool InsidePump();

// True where PumpEvents runs events: on the thread of the application object (which exists),
// outside a pump. A wait that is told false waits without events (a blocking call, a sleep).
bool CanPump();

// How a wait for a condition ended.
enum class TWaitEnd {
    Done,     // the condition holds
    TimedOut, // the time given passed first
    NoPump,   // no events may run here (CanPump() is false): nothing was waited for
};

// Waits until ADone() holds, running the main thread's events between looks at it as
// PumpEvents(TPumpWait::ForEvent) does. What makes ADone true must reach this thread as an event
// (a signal of one of its objects, a timer, a queued call), else the wait sleeps on. ATimeoutMs >= 0
// bounds the wait. Where CanPump() is false it returns NoPump at once, without looking at ADone,
// and the caller waits in its own way.
TWaitEnd PumpUntil(const std::function<bool()>& ADone, int ATimeoutMs = -1);

// For a wait whose end comes as an event of the calling thread's own objects (a network reply
// made on this thread): PumpUntil on the main thread; on another thread that thread's events run
// meanwhile (they reach only its own objects, never a window). NoPump on the main thread (or
// without an application object) where CanPump() is false.
TWaitEnd PumpThreadUntil(const std::function<bool()>& ADone, int ATimeoutMs = -1);

// Waits AMs milliseconds: where CanPump() holds, the main thread's events run meanwhile
// (PumpUntil); elsewhere the thread sleeps.
void SleepPumping(int AMs);

} // namespace Platform
