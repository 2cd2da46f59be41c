// The share update killed at random moments: after recovery the installation holds all old or
// all new files, none missing, and the next complete run leaves no companion file behind.
// KS_CRASH_SEED repeats a run; KS_CRASH_KILLS sets the number of kills (at least 100).
#include "updater/engines/ClientUpdateUtils.h"
#include "updater/params/Updater_Params.h"
#include "updater/tests/CrashKit.h"
#include "updater/tests/TestFiles.h"
#include "updater/transaction/UpdaterTransaction.h"

#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>
#include <thread>

using namespace CrashKit;
using namespace TestFiles;

namespace {

bool IsCompanion(const QString& AItem)
{
    const QString name = AItem.section(u'=', 0, 0);
    return name.endsWith(".~new") || name.endsWith(".~del") || name.contains(TUpdaterTransaction::JournalName) || name.contains(".~cp.");
}


} // namespace

TEST(CrashSafety, KilledShareUpdateEndsAllOldOrAllNew)
{
    const unsigned seed = qEnvironmentVariableIsSet("KS_CRASH_SEED") ? qEnvironmentVariable("KS_CRASH_SEED").toUInt() : std::random_device{}();
    const int kills = std::max(100, qEnvironmentVariableIntValue("KS_CRASH_KILLS"));
    SCOPED_TRACE("KS_CRASH_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);

    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString share = root.path() + "/share", old = root.path() + "/old", install = root.path() + "/install";
    // Replaced files (one read-only, some large, some in a sub-folder), deleted files, added
    // files in a new sub-folder, and unchanged ones.
    for (int i = 0; i < 24; ++i) {
        const QString name = QStringLiteral("f%1.bpl").arg(i, 2, 10, QLatin1Char('0'));
        const int size = i < 3 ? (256 << 10) : 1000 + int(random() % 30000);
        const QByteArray oldContent = Content(random, "old", size);
        SetTime(Write(old, (i % 3 ? "" : "sub/") + name, oldContent), Time(1, 1));
        if (i % 4 != 3) // one in four stays unchanged
            SetTime(Write(share, (i % 3 ? "" : "sub/") + name, Content(random, "new", size + 1)), Time(2, 2));
        else
            SetTime(Write(share, (i % 3 ? "" : "sub/") + name, oldContent), Time(1, 1));
    }
    for (int i = 0; i < 4; ++i)
        SetTime(Write(old, QStringLiteral("gone%1.ocx").arg(i), Content(random, "gone", 2000)), Time(1, 1));
    for (int i = 0; i < 6; ++i)
        SetTime(Write(share, QStringLiteral("added/n%1.dat").arg(i), Content(random, "added", 5000)), Time(2, 2));
    for (const QString& folder : {old, share})
        SetTime(Write(folder, "srvlink.so", "marker"), Time(1, 1));
    ASSERT_TRUE(Platform::FileSetAttr(old + "/f01.bpl", Platform::faReadOnly));

    const QStringList oldSnapshot = Snapshot(old), newSnapshot = Snapshot(share);
    // The installation as it was before the update: content, times and modes of the old tree.
    auto layOut = [&] {
        QDir(install).removeRecursively();
        for (const QString& item : oldSnapshot) {
            const QString name = item.section(u'=', 0, 0);
            TDateTime time = 0;
            if (!QDir().mkpath(QFileInfo(install + "/" + name).path()) || !QFile::copy(old + "/" + name, install + "/" + name)
                || !Platform::GetLastWriteTime(old + "/" + name, time) || !Platform::SetLastWriteTime(install + "/" + name, time))
                return false;
        }
        return true;
    };
    // The next complete run, in this process, as the program runs it.
    TUpdaterParams params;
    params.SetResData(QStringLiteral(
        "<RESOURCELIST><RESOURCE><RESOURCE NAME=\"ALL\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"*\\*\\*.*\"/></ITEM></RESOURCE></RESOURCE></RESOURCELIST>"));
    auto completeRun = [&] {
        ComPtr<TUpdateFromShare> engine(new TUpdateFromShare(params, share, false));
        engine->SetExePath(install);
        engine->Update(engine->GetRequiredResources());
    };

    // How long the program takes to start and how long a whole run takes here: the kills are
    // spread over the time in between, where the files change.
    qint64 startNs = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        RunChild({"recover", old});
        startNs = std::min(startNs, timer.nsecsElapsed());
    }
    qint64 fullRunNs = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(layOut());
        QElapsedTimer timer;
        timer.start();
        QString error;
        ASSERT_TRUE(RunChild({"share", share, install}, &error)) << error.toStdString();
        fullRunNs = std::max(fullRunNs, timer.nsecsElapsed());
        ASSERT_EQ(Snapshot(install), newSnapshot);
    }

    int inTransaction = 0, endedOld = 0, endedNew = 0;
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        ASSERT_TRUE(layOut());
        const qint64 delayNs = qint64(std::uniform_real_distribution<double>(double(startNs) * 0.8, double(fullRunNs) * 1.05)(random));
        QProcess child;
        QElapsedTimer timer;
        timer.start();
        child.start(QStringLiteral(KS_UPDATE_CHILD), {"share", share, install});
        ASSERT_TRUE(child.waitForStarted());
        // Not a wait for something: the moment of the kill is the random choice itself.
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<qint64>(0, delayNs - timer.nsecsElapsed())));
        child.kill();
        child.waitForFinished(60000);

        const bool interrupted = QFileInfo::exists(install + "/" + TUpdaterTransaction::JournalName);
        inTransaction += interrupted;
        TUpdaterTransaction::RecoverInterrupted(install);
        const QStringList recovered = Snapshot(install);
        const QStringList files = WithoutNewCopies(recovered);
        if (files == oldSnapshot)
            ++endedOld;
        else if (files == newSnapshot)
            ++endedNew;
        else
            FAIL() << "a mix after recovery:\n" << files.join('\n').left(4000).toStdString();
        for (const QString& item : files)
            ASSERT_FALSE(IsCompanion(item)) << item.toStdString();

        // The next complete run leaves no companion: checked after every kill that left a run
        // unfinished and after every fourth other one.
        if (interrupted || recovered != files || kill % 4 == 0) {
            completeRun();
            ASSERT_EQ(Snapshot(install), newSnapshot) << "companions or old files left after a complete run";
        }
    }
    std::printf("crash test: seed %u, %d kills, %d inside the transaction, %d ended all old, %d all new\n", seed, kills,
                inTransaction, endedOld, endedNew);
    EXPECT_EQ(endedOld + endedNew, kills);
}
