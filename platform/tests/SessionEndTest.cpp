// The end of the session arrives as one handler call on the main thread.
#include "platform/SessionEnd.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <signal.h>

using namespace Platform;

TEST(SessionEndTest, SignalsReachTheHandlerOnTheMainThread)
{
    for (const int signalNumber : {SIGTERM, SIGHUP}) {
        int calls = 0;
        QThread* calledOn = nullptr;
        InstallSessionEndHandler([&] {
            ++calls;
            calledOn = QThread::currentThread();
        });
        // From another thread, as the kernel may deliver it to any thread.
        QThread* raiser = QThread::create([signalNumber] { ::kill(::getpid(), signalNumber); });
        raiser->start();
        raiser->wait();
        delete raiser;
        QDeadlineTimer deadline(10000);
        while (calls == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(calls, 1) << signalNumber;
        EXPECT_EQ(calledOn, QCoreApplication::instance()->thread()) << signalNumber;
        RemoveSessionEndHandler();
    }
}

TEST(SessionEndTest, RaiseOnTheMainThread)
{
    int calls = 0;
    InstallSessionEndHandler([&] { ++calls; });
    InstallSessionEndHandler([&] { calls += 10; }); // replaces the first
    ::raise(SIGTERM);
    EXPECT_EQ(calls, 0); // not from inside the signal handler
    QDeadlineTimer deadline(10000);
    while (calls == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(calls, 10);
    RemoveSessionEndHandler();
}
