// The bridge's JNI use under -Xcheck:jni: every JVM test of this program, run again in one child
// process, leaves the JVM's checker silent (no call with an exception pending, no leaked or
// misused reference).
#include "deskbridge/tests/JvmFixture.h"

TEST(JniCheck, CheckerStaysSilentOverEveryJvmTest)
{
    if (InChildRun())
        GTEST_SKIP() << "child run";
    const TChildRun run = RunChild(QStringLiteral("JNIEnvWrapper.*:RCPIntf.*:RCPIntfShell.*:LocalKernel.*:ShellObjects.*"), {QStringLiteral("KS_CHILD_RUN=1")});
    EXPECT_EQ(run.ExitCode, 0) << run.Output.toStdString();
    EXPECT_TRUE(run.Output.contains(QStringLiteral("[  PASSED  ]"))) << run.Output.toStdString();
    EXPECT_FALSE(run.Output.contains(QStringLiteral("WARNING in native method"))) << run.Output.toStdString();
    EXPECT_FALSE(run.Output.contains(QStringLiteral("FATAL ERROR in native method"))) << run.Output.toStdString();
}
