// Power cuts during an update, from a share and from the server: the installation lies on an
// ext4 image mounted through a loop device; at a random moment the update is frozen (SIGSTOP)
// and the image copied as it stands, without a sync, so that whatever the file system had not
// yet written to its device is lost as in a power cut. The copy is checked (e2fsck, replaying
// its journal), mounted, and the updater started on it: the interrupted run is finished or
// undone, every file is all old or all new (none missing, torn or empty), and the next run
// completes. Needs root and a loop device; skipped with a line saying so elsewhere.
// KS_CRASH_SEED repeats a run; KS_POWER_CUTS sets the number of cuts over both engines.
#include "updater/tests/CrashKit.h"
#include "updater/tests/TestFiles.h"
#include "updater/transaction/UpdaterTransaction.h"

#include "server/tests/AppServerProcess.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>
#include <signal.h>
#include <thread>
#include <unistd.h>

using namespace CrashKit;
using namespace TestFiles;

namespace {

// Runs a system tool; its exit code, or -1 when it could not run. AOutput gets what it printed.
int Tool(const QString& AProgram, const QStringList& AArguments, QString* AOutput = nullptr)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(AProgram, AArguments);
    if (!tool.waitForStarted() || !tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit)
        return -1;
    if (AOutput)
        *AOutput = QString::fromLocal8Bit(tool.readAll());
    return tool.exitCode();
}

// Why power cuts cannot be made here; empty when they can.
QString WhyNoPowerCuts(const QString& AScratch)
{
    if (::geteuid() != 0)
        return QStringLiteral("power cuts need root (loop devices, mount)");
    QString output;
    if (Tool(QStringLiteral("losetup"), {QStringLiteral("-f")}, &output) != 0)
        return QStringLiteral("power cuts need a free loop device: ") + output.trimmed();
    for (const char* tool : {"mkfs.ext4", "e2fsck", "mount", "umount"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()
            && QStandardPaths::findExecutable(QString::fromLatin1(tool), {QStringLiteral("/sbin"), QStringLiteral("/usr/sbin")}).isEmpty())
            return QStringLiteral("power cuts need %1").arg(QString::fromLatin1(tool));
    // A loop mount that works for real.
    const QString image = AScratch + QStringLiteral("/probe.img"), mountPoint = AScratch + QStringLiteral("/probe");
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(8 << 20))
        return QStringLiteral("no room for a file system image");
    file.close();
    QDir().mkpath(mountPoint);
    if (Tool(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image}, &output) != 0)
        return QStringLiteral("mkfs.ext4 failed: ") + output.trimmed();
    if (Tool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint}, &output) != 0)
        return QStringLiteral("a loop mount failed: ") + output.trimmed();
    Tool(QStringLiteral("umount"), {mountPoint});
    QFile::remove(image);
    return QString();
}

// An ext4 image mounted on a folder through a loop device while the object lives.
class TLoopMount {
public:
    TLoopMount(const QString& AImage, const QString& AMountPoint) : FMountPoint(AMountPoint)
    {
        QDir().mkpath(AMountPoint);
        FMounted = Tool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), AImage, AMountPoint}, &FError) == 0;
    }
    ~TLoopMount()
    {
        // The frozen updater is killed before: nothing holds the file system any more.
        if (FMounted)
            Tool(QStringLiteral("umount"), {FMountPoint});
    }
    bool Mounted() const { return FMounted; }
    const QString& Error() const { return FError; }

private:
    QString FMountPoint, FError;
    bool FMounted = false;
};

bool IsCompanion(const QString& AItem)
{
    const QString name = AItem.section(u'=', 0, 0);
    return name.endsWith(".~new") || name.endsWith(".~del") || name.contains(TUpdaterTransaction::JournalName) || name.contains(".~cp.")
           || name.contains(".~tmp");
}

// "path=md5" of every file below AFolder, sorted; the file system's own lost+found is left out.
QStringList Digests(const QString& AFolder)
{
    QStringList items;
    QDirIterator it(AFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(AFolder).relativeFilePath(path);
        if (rel.startsWith(QLatin1String("lost+found/")))
            continue;
        QFile file(path);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        items << rel + u'=' + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    }
    items.sort();
    return items;
}


} // namespace

TEST(CrashSafety, PowerCutsLeaveEveryFileOldOrNewAndTheNextRunCompletes)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString why = WhyNoPowerCuts(root.path());
    if (!why.isEmpty())
        GTEST_SKIP() << "skipped: " << why.toStdString();

    const unsigned seed = qEnvironmentVariableIsSet("KS_CRASH_SEED") ? qEnvironmentVariable("KS_CRASH_SEED").toUInt() : std::random_device{}();
    const int cuts = std::max(2, qEnvironmentVariableIsSet("KS_POWER_CUTS") ? qEnvironmentVariableIntValue("KS_POWER_CUTS") : 6);
    SCOPED_TRACE("KS_CRASH_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);

    // The old installation and the new image: replaced files (some large, some in a sub-folder),
    // deleted files, added files and unchanged ones, with names the server's masks take.
    const QString old = root.path() + "/old", image = root.path() + "/image";
    for (int i = 0; i < 20; ++i) {
        const QString name = (i % 3 ? QString() : QStringLiteral("MODULES/")) + QStringLiteral("f%1.bpl").arg(i, 2, 10, QLatin1Char('0'));
        const int size = i < 3 ? (384 << 10) : 1000 + int(random() % 30000);
        const QByteArray oldContent = Content(random, "old", size);
        SetTime(Write(old, name, oldContent), Time(1, 1));
        SetTime(Write(image, name, i % 4 == 3 ? oldContent : Content(random, "new", size + 1)), i % 4 == 3 ? Time(1, 1) : Time(2, 2));
    }
    for (int i = 0; i < 4; ++i)
        SetTime(Write(old, QStringLiteral("gone%1.ocx").arg(i), Content(random, "gone", 2000)), Time(1, 1));
    for (int i = 0; i < 5; ++i)
        SetTime(Write(image, QStringLiteral("MODULES/n%1.dat").arg(i), Content(random, "added", 5000)), Time(2, 2));
    for (const QString& folder : {old, image})
        SetTime(Write(folder, "srvlink.so", "marker"), Time(1, 1));
    const QStringList oldSnapshot = Digests(old), newSnapshot = Digests(image);

    // The pristine disk: an ext4 file system holding the old installation, written out whole.
    const QString base = root.path() + "/base.img", running = root.path() + "/running.img", cut = root.path() + "/cut.img";
    const QString mountPoint = root.path() + "/disk", install = mountPoint + "/install";
    {
        QFile file(base);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(32 << 20));
    }
    ASSERT_EQ(Tool("mkfs.ext4", {"-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", base}), 0);
    {
        TLoopMount disk(base, mountPoint);
        ASSERT_TRUE(disk.Mounted()) << disk.Error().toStdString();
        ASSERT_EQ(Tool("cp", {"-a", old, install}), 0);
        ASSERT_EQ(Tool("sync", {"-f", install}), 0);
    }

    // The server describes the one resource the child asks for, with the child's mask.
    const QString resources = Write(root.path(), "resources.xml",
                                    "<RESOURCELIST><RESOURCE><RESOURCE NAME=\"ALL\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"*\\*\\*.*\"/></ITEM>"
                                    "</RESOURCE></RESOURCE></RESOURCELIST>");
    TAppServerProcess server({QStringLiteral("--publish"), image, QStringLiteral("--resources"), resources, QStringLiteral("--chunk"),
                              QStringLiteral("65536")});
    const QStringList engines[] = {{"share", image, install}, {"server", server.URL(), install}};

    // How long a whole run takes on the disk, per engine: the cuts fall between the child's start
    // and a little past its end.
    qint64 fullRunNs[2] = {0, 0};
    for (int engine = 0; engine < 2; ++engine) {
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(QFile::remove(running) || !QFile::exists(running));
            ASSERT_TRUE(QFile::copy(base, running));
            TLoopMount disk(running, mountPoint);
            ASSERT_TRUE(disk.Mounted()) << disk.Error().toStdString();
            QElapsedTimer timer;
            timer.start();
            QString error;
            ASSERT_TRUE(RunChild(engines[engine], &error)) << error.toStdString();
            fullRunNs[engine] = std::max(fullRunNs[engine], timer.nsecsElapsed());
            ASSERT_EQ(Digests(install), newSnapshot);
        }
    }

    int endedOld = 0, endedNew = 0, inTransaction = 0;
    for (int n = 0; n < cuts; ++n) {
        const int engine = n % 2;
        SCOPED_TRACE("cut " + std::to_string(n) + " (" + engines[engine][0].toStdString() + ")");
        QFile::remove(running);
        QFile::remove(cut);
        ASSERT_TRUE(QFile::copy(base, running));
        {
            TLoopMount disk(running, mountPoint);
            ASSERT_TRUE(disk.Mounted()) << disk.Error().toStdString();
            const qint64 delayNs = qint64(std::uniform_real_distribution<double>(0.0, double(fullRunNs[engine]) * 1.05)(random));
            QProcess child;
            QElapsedTimer timer;
            timer.start();
            child.start(QStringLiteral(KS_UPDATE_CHILD), engines[engine]);
            ASSERT_TRUE(child.waitForStarted());
            // Not a wait for something: the moment of the cut is the random choice itself.
            std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<qint64>(0, delayNs - timer.nsecsElapsed())));
            ::kill(pid_t(child.processId()), SIGSTOP);
            // The disk as the device holds it at this moment: no sync, so what the file system
            // keeps in memory only is not in the copy.
            ASSERT_TRUE(QFile::copy(running, cut));
            child.kill();
            child.waitForFinished(60000);
        }
        // The machine starts again: the file system is checked (its journal replayed) and mounted.
        QString fsck;
        const int fsckCode = Tool("e2fsck", {"-f", "-y", cut}, &fsck);
        ASSERT_TRUE(fsckCode >= 0 && fsckCode < 4) << "e2fsck " << fsckCode << ": " << fsck.toStdString();
        TLoopMount disk(cut, mountPoint);
        ASSERT_TRUE(disk.Mounted()) << disk.Error().toStdString();
        const bool interrupted = QFileInfo::exists(install + "/" + TUpdaterTransaction::JournalName);
        inTransaction += interrupted;
        QString error;
        ASSERT_TRUE(RunChild({"recover", install}, &error)) << error.toStdString();
        const QStringList recovered = Digests(install);
        const QStringList files = WithoutNewCopies(recovered);
        if (files == oldSnapshot)
            ++endedOld;
        else if (files == newSnapshot)
            ++endedNew;
        else
            FAIL() << "a mix after recovery:\n" << files.join('\n').left(4000).toStdString();
        for (const QString& item : files)
            ASSERT_FALSE(IsCompanion(item)) << item.toStdString();
        // The next run completes and leaves no companion behind.
        ASSERT_TRUE(RunChild(engines[engine], &error)) << error.toStdString();
        ASSERT_EQ(Digests(install), newSnapshot) << "companions or old files left after a complete run";
    }
    std::printf("power cuts: seed %u, %d cuts, %d inside the transaction, %d ended all old, %d all new\n", seed, cuts,
                inTransaction, endedOld, endedNew);
    EXPECT_EQ(endedOld + endedNew, cuts);
}
