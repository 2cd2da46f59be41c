// Named mutexes across processes: held, seen, and released by the kernel when the holder dies.
#include "platform/NamedMutex.h"

#include "platform/Process.h"

#include <QFile>
#include <QProcess>
#include <QUuid>
#include <gtest/gtest.h>

#include <signal.h>

using namespace Platform;

namespace {

// Gives each test names of its own and removes their lock files afterwards (released mutexes
// keep their files, and the runtime folder outlives the test run).
class NamedMutexTest : public ::testing::Test {
protected:
    QString UniqueName(const char* APurpose, const QString& ATail = QString())
    {
        // Characters a file name cannot hold, as the system's names have them.
        const QString name = QStringLiteral("ZEV Soft Mutex: test/%1\\%2")
                                 .arg(QString::fromLatin1(APurpose), QUuid::createUuid().toString(QUuid::Id128))
                             + ATail;
        FNames << name;
        return name;
    }
    void TearDown() override
    {
        for (const QString& name : FNames)
            QFile::remove(TNamedMutex::LockFileName(name));
    }

private:
    QStringList FNames;
};

// Runs the helper that creates the mutex and keeps it until killed; its first line says whether
// it got it.
class TMutexHolder {
public:
    explicit TMutexHolder(const QString& AName)
    {
        FProcess.start(QStringLiteral(KS_PLATFORM_HELPER), {QStringLiteral("hold-mutex"), AName});
        if (FProcess.waitForStarted(10000) && FProcess.waitForReadyRead(10000))
            FFirstLine = QString::fromUtf8(FProcess.readLine()).trimmed();
    }
    ~TMutexHolder() { Kill(); }
    QString FirstLine() const { return FFirstLine; }
    void Kill()
    {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(FProcess.processId()), SIGKILL);
        FProcess.waitForFinished(10000);
    }

private:
    QProcess FProcess;
    QString FFirstLine;
};

} // namespace

TEST_F(NamedMutexTest, SecondProcessCannotTakeItUntilTheHolderIsKilled)
{
    const QString name = UniqueName("cross");
    EXPECT_FALSE(TNamedMutex::Exists(name));
    {
        TMutexHolder holder(name);
        ASSERT_EQ(holder.FirstLine(), QStringLiteral("owned"));
        EXPECT_TRUE(TNamedMutex::Exists(name));
        bool existed = false;
        auto mutex = TNamedMutex::Create(name, existed);
        ASSERT_TRUE(mutex);
        EXPECT_TRUE(existed);
        EXPECT_FALSE(mutex->Owned());

        holder.Kill(); // no chance to clean up: the kernel releases the lock
        EXPECT_FALSE(TNamedMutex::Exists(name));
    }
    bool existed = true;
    auto mutex = TNamedMutex::Create(name, existed);
    ASSERT_TRUE(mutex);
    EXPECT_FALSE(existed);
    EXPECT_TRUE(mutex->Owned());
    EXPECT_TRUE(TNamedMutex::Exists(name)); // our own holder counts

    TMutexHolder second(name);
    EXPECT_EQ(second.FirstLine(), QStringLiteral("existed"));
    mutex.reset();
    EXPECT_FALSE(TNamedMutex::Exists(name));
}

TEST_F(NamedMutexTest, OneProcessHoldsItOnce)
{
    const QString name = UniqueName("same");
    bool existed = true;
    auto first = TNamedMutex::Create(name, existed);
    ASSERT_TRUE(first);
    EXPECT_FALSE(existed);

    auto second = TNamedMutex::Create(name, existed);
    ASSERT_TRUE(second);
    EXPECT_TRUE(existed);
    EXPECT_FALSE(second->Owned());
    second.reset(); // the one that did not get it releases nothing
    EXPECT_TRUE(TNamedMutex::Exists(name));

    first.reset();
    auto third = TNamedMutex::Create(name, existed);
    ASSERT_TRUE(third);
    EXPECT_FALSE(existed);
}

TEST_F(NamedMutexTest, LockFileLiesInTheRuntimeFolderWithAFileName)
{
    const QString name = UniqueName("file");
    const QString fileName = TNamedMutex::LockFileName(name);
    const QString base = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    EXPECT_TRUE(base.startsWith(QStringLiteral("ZEV Soft Mutex: test_file\\"))) << qPrintable(fileName);
    // Distinct names too long for a file name stay distinct.
    const QString longA = UniqueName("long", QString(300, QLatin1Char('a')));
    const QString longB = UniqueName("long", QString(300, QLatin1Char('a')));
    EXPECT_NE(TNamedMutex::LockFileName(longA), TNamedMutex::LockFileName(longB));
    bool existed = true;
    auto mutex = TNamedMutex::Create(longA, existed);
    ASSERT_TRUE(mutex);
    EXPECT_TRUE(mutex->Owned());
}
