// Every file-system call of an update fails in turn. The update child carries the fault seam
// (platform/tests/seam): a first run counts the calls of each kind that a share update and a
// server update make in the installation; then each call N of each kind is made to fail, with
// each of EIO, ENOSPC, EACCES and EROFS (KS_FAULT_TABLE_FULL=1, as ./run crash sets it; else one
// of them per call, in turn). After each run: the installation's files are all old or all new,
// a failed run's message gives the cause and names the file, an fsync that failed is never
// followed by a success as if it had not, and the next run without the fault completes with
// nothing of the failed one left. The table of calls, errors and outcomes is printed.
#include "updater/tests/CrashKit.h"
#include "updater/tests/TestFiles.h"

#include "platform/Exceptions.h"
#include "server/tests/AppServerProcess.h"
#include "updater/transaction/UpdaterTransaction.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>

using namespace TestFiles;

namespace {

const char* const Kinds[] = {"open", "write", "fsync", "rename", "link", "unlink", "mkdir", "chmod", "truncate"};
const struct {
    const char* Name;
    int Value;
} Errors[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EROFS", EROFS}};

bool IsTransactionFile(const QString& AItem)
{
    const QString name = AItem.section(u'=', 0, 0);
    const QString base = name.section(u'/', -1);
    return name.endsWith(QLatin1String(".~new")) || name.endsWith(QLatin1String(".~del"))
           || base.startsWith(TUpdaterTransaction::JournalName);
}

// A snapshot's names and sizes, for messages.
std::string Names(const QStringList& ASnapshot)
{
    QStringList names;
    for (const QString& item : ASnapshot)
        names << item.section(u'=', 0, 0) + QStringLiteral(" (%1)").arg(item.size() - item.indexOf(u'=') - 1);
    return names.join(QStringLiteral(", ")).toStdString();
}

QStringList Files(const QStringList& ASnapshot)
{
    QStringList files = ASnapshot;
    files.removeIf(IsTransactionFile);
    return files;
}

// What the seam wrote: the count of each kind, the call that failed, fsyncs retried.
struct TReport {
    std::map<QString, int> Counts;
    QString FiredPath;
    QStringList Retried;
};

TReport ReadReport(const QString& AFile)
{
    TReport report;
    QFile file(AFile);
    if (!file.open(QIODevice::ReadOnly))
        return report;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(QLatin1String("count ")))
            report.Counts[line.section(u' ', 1, 1)] = line.section(u' ', 2, 2).toInt();
        else if (line.startsWith(QLatin1String("fired ")))
            report.FiredPath = line.section(u' ', 3);
        else if (line.startsWith(QLatin1String("retried ")))
            report.Retried << line.mid(8);
    }
    return report;
}

// The name a message should give for a failing path: its file name without the transaction's
// suffixes (a companion, a backup, the journal's temporary file).
QString NamedFile(const QString& APath)
{
    QString name = APath.section(u'/', -1);
    const qsizetype tmp = name.indexOf(QLatin1String(".~tmp."));
    if (tmp > 0)
        name = name.left(tmp);
    if (name.endsWith(QLatin1String(".~new")) || name.endsWith(QLatin1String(".~del")))
        name.chop(5);
    return name;
}

class FaultTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        Old = FDir.path() + QStringLiteral("/old");
        Image = FDir.path() + QStringLiteral("/image");
        Install = FDir.path() + QStringLiteral("/install");
        Report = FDir.path() + QStringLiteral("/report");
        // Replaced, deleted, added in a new folder, and one left as it is.
        // The share's files are told apart by size and time, so each side has its own times.
        SetTime(Write(Old, QStringLiteral("core.bpl"), "core, old"), Time(1, 1));
        SetTime(Write(Old, QStringLiteral("MODULES/forms.bpl"), "forms, old"), Time(1, 1));
        SetTime(Write(Old, QStringLiteral("gone.bpl"), "gone with the new release"), Time(1, 1));
        SetTime(Write(Image, QStringLiteral("core.bpl"), QByteArray("core, new\n").repeated(15000)), Time(2, 2));
        SetTime(Write(Image, QStringLiteral("MODULES/forms.bpl"), "forms, new"), Time(2, 2));
        SetTime(Write(Image, QStringLiteral("NEW/added.bpl"), "added"), Time(2, 2));
        for (const QString& folder : {Old, Image}) {
            SetTime(Write(folder, QStringLiteral("same.dat"), "unchanged"), Time(1, 1));
            SetTime(Write(folder, QStringLiteral("srvlink.so"), "marker"), Time(1, 1));
        }
        OldFiles = Snapshot(Old);
        NewFiles = Snapshot(Image);
    }

    void LayOut()
    {
        QDir(Install).removeRecursively();
        for (const QString& item : OldFiles) {
            const QString name = item.section(u'=', 0, 0);
            QDir().mkpath(QFileInfo(Install + u'/' + name).path());
            QFile::copy(Old + u'/' + name, Install + u'/' + name);
            TDateTime time = 0;
            if (Platform::GetLastWriteTime(Old + u'/' + name, time))
                Platform::SetLastWriteTime(Install + u'/' + name, time);
        }
    }

    struct TRun {
        int ExitCode = -1;
        QString Errors;
    };
    TRun Run(const QStringList& AArgs, const QString& AFault)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KS_FAULT_ROOT"), Install);
        env.insert(QStringLiteral("KS_FAULT_REPORT"), Report);
        if (AFault.isEmpty())
            env.remove(QStringLiteral("KS_FAULT"));
        else
            env.insert(QStringLiteral("KS_FAULT"), AFault);
        env.insert(QStringLiteral("HOME"), FDir.path());
        env.insert(QStringLiteral("XDG_CACHE_HOME"), FDir.path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), FDir.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), FDir.path() + QStringLiteral("/config"));
        child.setProcessEnvironment(env);
        QFile::remove(Report);
        child.start(QStringLiteral(KS_UPDATE_CHILD), AArgs);
        TRun run;
        if (!child.waitForFinished(120000)) {
            child.kill();
            child.waitForFinished();
            return run;
        }
        run.ExitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        run.Errors = QString::fromLocal8Bit(child.readAllStandardError());
        return run;
    }

    // Runs the table for the update AArgs (after "recover" for the next run) and prints it.
    void Table(const char* ATitle, const QStringList& AArgs)
    {
        const bool full = qEnvironmentVariableIntValue("KS_FAULT_TABLE_FULL") != 0;
        LayOut();
        const TRun counting = Run(AArgs, QString());
        ASSERT_EQ(counting.ExitCode, 0) << counting.Errors.toStdString();
        ASSERT_TRUE(Files(Snapshot(Install)) == NewFiles) << Names(Snapshot(Install));
        const TReport calls = ReadReport(Report);
        ASSERT_FALSE(calls.Counts.empty()) << "the update child carries no fault seam";

        std::printf("fault table, %s update: calls x errors x outcome (old: rolled back; new: completed or committed)\n", ATitle);
        int runs = 0, endedOld = 0, endedNew = 0;
        for (const char* kind : Kinds) {
            const int count = calls.Counts.count(QString::fromLatin1(kind)) ? calls.Counts.at(QString::fromLatin1(kind)) : 0;
            for (int n = 1; n <= count; ++n) {
                QString row = QStringLiteral("  %1 #%2").arg(QString::fromLatin1(kind), -8).arg(n, -3);
                QString path;
                for (size_t e = 0; e < std::size(Errors); ++e) {
                    if (!full && e != size_t(n - 1) % std::size(Errors))
                        continue;
                    const auto& error = Errors[e];
                    SCOPED_TRACE(std::string(kind) + " #" + std::to_string(n) + " " + error.Name);
                    LayOut();
                    const TRun run = Run(AArgs, QStringLiteral("%1:%2:%3").arg(QString::fromLatin1(kind)).arg(n).arg(QString::fromLatin1(error.Name)));
                    const TReport report = ReadReport(Report);
                    ++runs;
                    path = report.FiredPath;
                    const QStringList files = Files(Snapshot(Install));
                    const bool isOld = files == OldFiles, isNew = files == NewFiles;
                    endedOld += isOld;
                    endedNew += isNew;
                    EXPECT_TRUE(isOld || isNew) << "a mix after the run: " << Names(files) << "\n" << run.Errors.toStdString();
                    if (run.ExitCode == 0) {
                        EXPECT_TRUE(isNew);
                        EXPECT_TRUE(report.Retried.isEmpty()) << "an fsync that failed was retried: " << report.Retried.join(u' ').toStdString();
                        // The bytes of a file brought in, or the journal, not on the disk, or a file
                        // brought in without its mode: no success.
                        const QString k = QString::fromLatin1(kind);
                        if (k == QLatin1String("fsync")) {
                            EXPECT_FALSE(path.endsWith(QLatin1String(".~new")) || path.contains(TUpdaterTransaction::JournalName)) << path.toStdString();
                        }
                        if (k == QLatin1String("chmod")) {
                            EXPECT_FALSE(path.endsWith(QLatin1String(".~new"))) << path.toStdString();
                        }
                    } else {
                        EXPECT_EQ(run.ExitCode, 1) << run.Errors.toStdString();
                        EXPECT_TRUE(run.Errors.contains(SysErrorReason(error.Value)))
                            << "the cause is not given: " << run.Errors.toStdString();
                        EXPECT_TRUE(path.isEmpty() || run.Errors.contains(NamedFile(path)))
                            << "the file " << path.toStdString() << " is not named: " << run.Errors.toStdString();
                    }
                    row += QStringLiteral("  %1:%2").arg(QString::fromLatin1(error.Name), run.ExitCode == 0 ? QStringLiteral("done") : isOld ? QStringLiteral("old") : isNew ? QStringLiteral("new") : QStringLiteral("MIX"));
                    // The next run, as the next start makes it: recovery, then the update.
                    const TRun recover = Run({QStringLiteral("recover"), Install}, QString());
                    EXPECT_EQ(recover.ExitCode, 0) << recover.Errors.toStdString();
                    const TRun next = Run(AArgs, QString());
                    EXPECT_EQ(next.ExitCode, 0) << next.Errors.toStdString();
                    const QStringList after = Snapshot(Install);
                    EXPECT_TRUE(after == NewFiles) << "after the next run: " << Names(after) << "\n" << next.Errors.toStdString();
                }
                std::printf("%s  %s\n", qPrintable(row), qPrintable(QDir(Install).relativeFilePath(path)));
            }
        }
        std::printf("fault table, %s update: %d runs, %d ended all old, %d all new%s\n", ATitle, runs, endedOld, endedNew,
                    full ? "" : " (one error per call; KS_FAULT_TABLE_FULL=1 runs all four)");
        std::fflush(stdout);
    }

    QTemporaryDir FDir;
    QString Old, Image, Install, Report;
    QStringList OldFiles, NewFiles;
};

} // namespace

TEST_F(FaultTable, ShareUpdate)
{
    Table("share", {QStringLiteral("share"), Image, Install});
}

TEST_F(FaultTable, ServerUpdate)
{
    // The server describes the one resource the child asks for, with the child's mask.
    const QString resources = Write(FDir.path(), QStringLiteral("resources.xml"),
                                    "<RESOURCELIST><RESOURCE><RESOURCE NAME=\"ALL\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"*\\*\\*.*\"/></ITEM>"
                                    "</RESOURCE></RESOURCE></RESOURCELIST>");
    TAppServerProcess server({QStringLiteral("--publish"), Image, QStringLiteral("--resources"), resources, QStringLiteral("--chunk"),
                              QStringLiteral("65536")});
    Table("server", {QStringLiteral("server"), server.URL(), Install});
}
