// The main-thread check and the pump of waits: queued work runs, a pump never runs inside
// another, other threads pump nothing.
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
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
