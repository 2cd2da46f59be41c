// Waiting on processes that are not our children, and the running program's identity.
#include "platform/Process.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

using namespace Platform;

namespace {

// A detached `sleep` (not our child: it is started through a second fork) that is killed at the end.
class TDetachedSleep {
public:
    explicit TDetachedSleep(const QString& ASeconds)
    {
        FStarted = StartDetached(QStringLiteral("sleep"), {ASeconds}, QString(), &FPid);
    }
    ~TDetachedSleep()
    {
        if (FStarted)
            ::kill(static_cast<pid_t>(FPid), SIGKILL);
    }
    bool Started() const { return FStarted; }
    qint64 Pid() const { return FPid; }

private:
    bool FStarted = false;
    qint64 FPid = 0;
};

} // namespace

TEST(ProcessTest, WaitsForAProcessThatIsNotAChild)
{
    TDetachedSleep sleeper(QStringLiteral("60"));
    ASSERT_TRUE(sleeper.Started());
    ASSERT_GT(sleeper.Pid(), 0);
    EXPECT_NE(::getppid(), sleeper.Pid());
    EXPECT_TRUE(ProcessExists(sleeper.Pid()));

    EXPECT_FALSE(WaitForProcess(sleeper.Pid(), 100)); // the time-out expires

    ASSERT_EQ(::kill(static_cast<pid_t>(sleeper.Pid()), SIGTERM), 0);
    EXPECT_TRUE(WaitForProcess(sleeper.Pid(), 20000)); // it ends before the time-out
    EXPECT_FALSE(ProcessExists(sleeper.Pid()));
}

TEST(ProcessTest, WaitKeepsTheEventLoopAliveWhenAsked)
{
    TDetachedSleep sleeper(QStringLiteral("60"));
    ASSERT_TRUE(sleeper.Started());
    bool timerFired = false;
    QTimer::singleShot(0, [&] { timerFired = true; });
    // The timer ends the process, so the wait can only end if it processes events.
    QTimer::singleShot(50, [&] { ::kill(static_cast<pid_t>(sleeper.Pid()), SIGTERM); });
    EXPECT_TRUE(WaitForProcess(sleeper.Pid(), 20000, true));
    EXPECT_TRUE(timerFired);
}

TEST(ProcessTest, WaitForAProcessThatIsGone)
{
    QProcess child;
    child.start(QStringLiteral("true"), {});
    ASSERT_TRUE(child.waitForFinished(10000));
    // Its identifier is free again (reused only after the whole range has gone round).
    const qint64 gonePid = child.processId();
    if (gonePid > 0) {
        EXPECT_TRUE(WaitForProcess(gonePid, 0));
        EXPECT_FALSE(ProcessExists(gonePid));
    }
    EXPECT_TRUE(WaitForProcess(0, 0));
    EXPECT_TRUE(WaitForProcess(-1, -1));
    EXPECT_FALSE(ProcessExists(0));
    EXPECT_FALSE(ProcessExists(-1));
}

TEST(ProcessTest, StartDetachedFailsForAMissingProgram)
{
    qint64 pid = 0;
    EXPECT_FALSE(StartDetached(QStringLiteral("/nonexistent/program"), {}, QString(), &pid));
}

TEST(ProcessTest, IdentityOfTheRunningProgram)
{
    EXPECT_EQ(CurrentProcessId(), QCoreApplication::applicationPid());
    EXPECT_TRUE(ProcessExists(CurrentProcessId()));
    EXPECT_EQ(QFileInfo(ExecutableFileName()).canonicalFilePath(),
              QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    EXPECT_TRUE(ExecutableFolder().endsWith(QLatin1Char('/')));
    EXPECT_TRUE(ExecutableFileName().startsWith(ExecutableFolder()));
}
