// Named mutexes across processes: held, seen, and released by the kernel when the holder dies.
#include "platform/NamedMutex.h"

#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QProcess>
#include <QUuid>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // AAs: a command that runs the helper as another user (setpriv ...), or none.
    explicit TMutexHolder(const QString& AName, const char* ACommand = "hold-mutex", const QStringList& AAs = {})
    {
        QStringList args = AAs;
        args << QStringLiteral(KS_PLATFORM_HELPER) << QString::fromLatin1(ACommand) << AName;
        FProcess.start(args.takeFirst(), args);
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

// The lock of a folder several users share: a lock file in it, of the folder's group when the
// folder is group-writable, held by one process at a time whoever runs it; one that this user
// cannot open (made by another user for himself alone) is replaced.
TEST_F(NamedMutexTest, FolderLockIsTheFoldersAndSharedByItsUsers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString shared = dir.path() + QStringLiteral("/shared");
    const QString own = dir.path() + QStringLiteral("/own");
    ASSERT_TRUE(QDir().mkdir(shared) && QDir().mkdir(own));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 02775), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0755), 0);
    const auto modeOf = [](const QString& APath) {
        struct stat st {};
        return ::stat(QFile::encodeName(APath).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    const QString lock = shared + QStringLiteral("/update.~txn.lock");
    bool existed = true;
    auto mutex = TNamedMutex::CreateInFolder(lock, existed);
    ASSERT_TRUE(mutex);
    EXPECT_FALSE(existed);
    EXPECT_TRUE(mutex->Owned());
    EXPECT_EQ(modeOf(lock), 0660);
    EXPECT_EQ(QDir(shared).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("update.~txn.lock")}); // no temporary left
    {
        TMutexHolder holder(lock, "hold-folder-lock");
        EXPECT_EQ(holder.FirstLine(), QStringLiteral("existed"));
    }
    mutex.reset();
    {
        TMutexHolder holder(lock, "hold-folder-lock");
        EXPECT_EQ(holder.FirstLine(), QStringLiteral("owned"));
        auto second = TNamedMutex::CreateInFolder(lock, existed);
        ASSERT_TRUE(second);
        EXPECT_TRUE(existed);
    }
    auto ownLock = TNamedMutex::CreateInFolder(own + QStringLiteral("/update.~txn.lock"), existed);
    ASSERT_TRUE(ownLock);
    EXPECT_EQ(modeOf(own + QStringLiteral("/update.~txn.lock")), 0600);
    EXPECT_FALSE(TNamedMutex::CreateInFolder(dir.path() + QStringLiteral("/missing/update.~txn.lock"), existed));

    // A lock file made for its maker alone: another user replaces it and gets the lock.
    const QString foreign = dir.path() + QStringLiteral("/foreign");
    ASSERT_TRUE(QDir().mkdir(foreign));
    ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString foreignLock = foreign + QStringLiteral("/update.~txn.lock");
    QFile made(foreignLock);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.close();
    if (::geteuid() == 0) {
        // Root opens any file: the other user is "nobody", through setpriv.
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            GTEST_SKIP() << "setpriv is needed to run the helper as another user";
        ASSERT_EQ(::chmod(QFile::encodeName(foreignLock).constData(), 0600), 0);
        TMutexHolder holder(foreignLock, "hold-folder-lock",
                            {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")});
        EXPECT_EQ(holder.FirstLine(), QStringLiteral("owned"));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(foreignLock).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
    } else {
        ASSERT_EQ(::chmod(QFile::encodeName(foreignLock).constData(), 0), 0);
        auto replaced = TNamedMutex::CreateInFolder(foreignLock, existed);
        ASSERT_TRUE(replaced);
        EXPECT_TRUE(replaced->Owned());
        EXPECT_EQ(modeOf(foreignLock), 0600);
    }
}
