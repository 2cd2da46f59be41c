// The main-thread check and the pump of waits: queued work runs, a pump never runs inside
// another, other threads pump nothing.
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

using namespace Platform;

TEST(MainThread, PumpRunsQueuedWorkButNeverInsideAnotherPump)
{
    bool outerRan = false, innerRan = false, nestedPumped = true, insideSeen = false;
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            outerRan = true;
            insideSeen = InsidePump();
            QMetaObject::invokeMethod(qApp, [&] { innerRan = true; }, Qt::QueuedConnection);
            // A wait reached from an event the pump delivers runs nothing.
            nestedPumped = PumpEvents();
            EXPECT_FALSE(innerRan);
        },
        Qt::QueuedConnection);
    EXPECT_TRUE(PumpEvents());
    EXPECT_TRUE(outerRan);
    EXPECT_TRUE(insideSeen);
    EXPECT_FALSE(nestedPumped);
    EXPECT_FALSE(InsidePump());
    // Once the outer pump is over, the call queued inside it runs at the next one.
    EXPECT_TRUE(PumpEvents());
    EXPECT_TRUE(innerRan);
}

TEST(MainThread, OtherThreadsAreToldApartAndPumpNothing)
{
    EXPECT_TRUE(IsMainThread());
    bool main = true, pumped = true;
    std::thread([&] {
        main = IsMainThread();
        pumped = PumpEvents();
    }).join();
    EXPECT_FALSE(main);
    EXPECT_FALSE(pumped);
}

#ifndef QT_NO_DEBUG
TEST(MainThreadDeathTest, CheckEndsTheProgramOffTheMainThreadInDebugBuilds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AssertMainThread();
    EXPECT_DEATH(std::thread([] { AssertMainThread(); }).join(), "called off the main thread");
}
#endif

TEST(MainThread, PumpUntilWaitsForAnEventAndNeverInsideAPump)
{
    bool done = false;
    TWaitEnd nested = TWaitEnd::Done;
    QTimer::singleShot(1, qApp, [&] {
        // A wait reached from a pumped event waits for nothing: its caller waits its own way.
        nested = PumpUntil([] { return false; });
        done = true;
    });
    EXPECT_EQ(PumpUntil([&] { return done; }), TWaitEnd::Done);
    EXPECT_EQ(nested, TWaitEnd::NoPump);
    EXPECT_EQ(PumpUntil([] { return false; }, 5), TWaitEnd::TimedOut);
    EXPECT_TRUE(CanPump());
}

TEST(MainThread, SleepPumpingRunsQueuedWorkOnTheMainThreadAndSleepsElsewhere)
{
    bool ran = false;
    QMetaObject::invokeMethod(qApp, [&] { ran = true; }, Qt::QueuedConnection);
    SleepPumping(5);
    EXPECT_TRUE(ran);

    // Another thread pumps nothing: its sleep leaves the main thread's queue alone.
    bool otherRan = false, canPump = true;
    TWaitEnd otherPump = TWaitEnd::Done;
    QMetaObject::invokeMethod(qApp, [&] { otherRan = true; }, Qt::QueuedConnection);
    std::thread([&] {
        canPump = CanPump();
        otherPump = PumpUntil([] { return true; });
        SleepPumping(1);
    }).join();
    EXPECT_FALSE(canPump);
    EXPECT_EQ(otherPump, TWaitEnd::NoPump);
    EXPECT_FALSE(otherRan);
    PumpEvents();
    EXPECT_TRUE(otherRan);
}

TEST(MainThread, PumpThreadUntilRunsAnotherThreadsOwnEvents)
{
    TWaitEnd end = TWaitEnd::NoPump;
    bool fired = false;
    QThread* thread = QThread::create([&] {
        QTimer timer; // an object of this thread: its events come only to this thread's loop
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] { fired = true; });
        timer.start(1);
        end = PumpThreadUntil([&] { return fired; });
    });
    thread->start();
    thread->wait();
    delete thread;
    EXPECT_EQ(end, TWaitEnd::Done);
    EXPECT_TRUE(fired);
}
