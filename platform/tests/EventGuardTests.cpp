// The event-loop guard: exceptions from slots, timers and queued calls reach the application's
// error handler and the loop runs on.
#include "platform/EventGuard.h"

#include "platform/Exceptions.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <gtest/gtest.h>

using namespace Platform;

namespace {

// Collects what reaches the application's error handler for the life of a test.
class EventGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FPrevious = SetApplicationErrorHandler([this](std::exception_ptr AError) {
            try {
                std::rethrow_exception(AError);
            } catch (const Exception& e) {
                FSeen << e.Message();
            }
        });
    }
    void TearDown() override { SetApplicationErrorHandler(FPrevious); }

    QStringList FSeen;
    TApplicationErrorHandler FPrevious;
};

TEST_F(EventGuardTest, ExceptionsOfEveryKindOfCallbackReachTheHandlerAndTheLoopRunsOn)
{
    QEventLoop loop;
    QObject sender;
    QStringList ran;
    // A slot that takes the signal's argument, one that takes none, a timer and a queued call.
    QObject::connect(&sender, &QObject::objectNameChanged, &sender, Guard([&](const QString& AName) {
        ran << AName;
        throw EAbort(QStringLiteral("slot with argument"));
    }));
    QObject::connect(&sender, &QObject::objectNameChanged, &sender, Guard([] { throw EAbort(QStringLiteral("slot")); }));
    QTimer::singleShot(0, &sender, Guard([&] {
        sender.setObjectName(QStringLiteral("named"));
        throw EAbort(QStringLiteral("timer"));
    }));
    QMetaObject::invokeMethod(&sender, Guard([] { throw EAbort(QStringLiteral("queued call")); }), Qt::QueuedConnection);
    QTimer::singleShot(0, &sender, [&] { loop.exit(7); });
    EXPECT_EQ(loop.exec(), 7) << "the loop ended normally";
    EXPECT_EQ(ran, QStringList{QStringLiteral("named")});
    EXPECT_EQ(FSeen, (QStringList{QStringLiteral("slot with argument"), QStringLiteral("slot"), QStringLiteral("timer"),
                                  QStringLiteral("queued call")}));
}

TEST_F(EventGuardTest, AHandlerThatRaisesItselfStopsThere)
{
    SetApplicationErrorHandler([](std::exception_ptr) { throw EAbort(QStringLiteral("handler")); });
    EXPECT_NO_THROW(Guarded([] { throw EOSError(5, QStringLiteral("callback")); }));
    SetApplicationErrorHandler({});
    EXPECT_NO_THROW(Guarded([] { throw 42; })) << "the default handler writes to standard error";
}

} // namespace
