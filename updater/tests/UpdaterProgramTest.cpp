// The updater program end to end: the real program started as a process without a display,
// against the reference server on loopback, in a temporary installation with a private home.
#include "updater/tests/SignedImage.h"

#include "server/tests/AppServerProcess.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMap>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStorageInfo>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

using namespace TestFiles;

namespace {

const QString BinaryDir = QStringLiteral(KS_BINARY_DIR);

QByteArray FileBytes(const QString& APath)
{
    QFile f(APath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A client installation (the program, the stand-in client, the INI file), a client image the
// server publishes and a private home, all below one temporary folder.
class UpdaterProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FRoot.isValid());
        Install = FRoot.filePath(QStringLiteral("install"));
        Image = FRoot.filePath(QStringLiteral("image"));
        Home = FRoot.filePath(QStringLiteral("home"));
        for (const QString& dir : {Install, Image, Home + QStringLiteral("/runtime")})
            ASSERT_TRUE(QDir().mkpath(dir));
        QFile::setPermissions(Home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QFile::copy(BinaryDir + QStringLiteral("/updater/updater"), Install + QStringLiteral("/updater")));
        // The client program as it would ship, without debugging information (a tenth of the size).
        const QString built = BinaryDir + QStringLiteral("/tools/clienthost/ClientHost");
        const QString stripped = FRoot.filePath(QStringLiteral("ClientHost.stripped"));
        QProcess strip;
        strip.start(QStringLiteral("strip"), {QStringLiteral("-o"), stripped, built});
        const bool isStripped = strip.waitForFinished(30000) && strip.exitCode() == 0;
        ClientHostBytes = FileBytes(isStripped ? stripped : built);
        ASSERT_GT(ClientHostBytes.size(), 1000);
        // The installed client is an older build: the same program with bytes appended.
        Write(Install, QStringLiteral("ClientHost"), ClientHostBytes + QByteArray("older build"));
        QFile::setPermissions(Install + QStringLiteral("/ClientHost"), QFile::permissions(built));
        Write(Image, QStringLiteral("ClientHost"), ClientHostBytes);
    }

    // The INI file of the installation, pointing at AURL.
    // With ATrustedKeys, the public key files the client checks a signed release against.
    void WriteIni(const QString& AURL, const QString& ATrustedKeys = QString())
    {
        const QString keys = ATrustedKeys.isEmpty() ? QString() : QStringLiteral("UpdateTrustedKeys=%1\r\n").arg(ATrustedKeys);
        Write(Install, QStringLiteral("Vkt2Clnt.ini"),
              QStringLiteral("[SERVER]\r\nServerMode=HTTP\r\n%1[HTTP]\r\nURL=%2\r\n").arg(keys, AURL).toUtf8());
    }

    // The typical image and installation: new, changed, deleted, unchanged, multi-chunk, empty,
    // Cyrillic and sub-folder files.
    void LayOutTypicalUpdate()
    {
        Write(Image, QStringLiteral("core.bpl"), "core v2");
        Write(Install, QStringLiteral("core.bpl"), "core v1");
        Write(Image, QStringLiteral("new.bpl"), "brand new");
        Write(Install, QStringLiteral("old.bpl"), "no longer published");
        Write(Image, QStringLiteral("same.bpl"), "unchanged");
        Write(Install, QStringLiteral("same.bpl"), "unchanged");
        Write(Image, QStringLiteral("big.dat"), Pattern(250000, 1));
        Write(Image, QStringLiteral("empty.dat"), QByteArray());
        Write(Image, QStringLiteral("Модуль.bpl"), "кириллица");
        Write(Image, QStringLiteral("MODULES/sub.bpl"), "in a sub-folder");
        Write(Image, QStringLiteral("tool.so"), "#!/bin/sh\necho tool\n");
        Write(Install, QStringLiteral("notes.txt"), "not the client's");
    }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "http_proxy", "https_proxy", "all_proxy",
                                 "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), Home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), Home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), Home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Home + QStringLiteral("/runtime"));
        return env;
    }

    struct TRun {
        int ExitCode = -1;
        QString Errors;
        bool Finished = false;
    };

    // Starts a program of the installation and waits for it to end (ATimeoutMs at most).
    TRun RunProgram(const QString& AName, const QStringList& AArgs, QProcess* AProcess = nullptr, int ATimeoutMs = 60000)
    {
        QProcess local;
        QProcess& p = AProcess ? *AProcess : local;
        p.setProcessEnvironment(Environment());
        p.setWorkingDirectory(Install);
        p.start(Install + u'/' + AName, AArgs);
        TRun run;
        run.Finished = p.waitForFinished(ATimeoutMs);
        if (!run.Finished) {
            p.kill();
            p.waitForFinished(5000);
        }
        run.ExitCode = p.exitCode();
        run.Errors = QString::fromUtf8(p.readAllStandardError());
        return run;
    }
    TRun RunUpdater(const QStringList& AArgs) { return RunProgram(QStringLiteral("updater"), AArgs); }

    QString BootLog(const QString& APrefix = QString()) const
    {
        const QString name = APrefix.isEmpty() ? QStringLiteral("VktBoot.log") : QStringLiteral("VktBoot_%1.log").arg(APrefix);
        return QString::fromUtf8(FileBytes(Home + QStringLiteral("/data/ClientUpdater/ClientLog/") + name));
    }
    // The log's texts without the date and time.
    QStringList BootLines(const QString& APrefix = QString()) const
    {
        QStringList lines;
        for (const QString& line : BootLog(APrefix).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            lines << line.section(u' ', 2);
        return lines;
    }
    QStringList ClientStarts() const
    {
        QFile log(Install + QStringLiteral("/ClientHost.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts) : QStringList();
    }
    bool WaitClientStarts(int ACount) const
    {
        return WaitFor([&] { return ClientStarts().size() >= ACount; }, 20000);
    }
    // What the server was asked, one task per line.
    QStringList Requests(const QString& ALog) const
    {
        return QString::fromUtf8(FileBytes(ALog)).split(u'\n', Qt::SkipEmptyParts);
    }
    QStringList ChunkRequestsFor(const QString& ALog, const QString& AName) const
    {
        return Requests(ALog).filter(QStringLiteral("file_name=\"%1\"").arg(AName));
    }
    QString LogFile(const QString& AName = QStringLiteral("requests.log")) const { return FRoot.filePath(AName); }
    // The offsets of the chunk requests for AName, in the order the server had them.
    QStringList ChunkOffsets(const QString& AName) const
    {
        QStringList offsets;
        for (const QString& request : ChunkRequestsFor(LogFile(), AName))
            offsets << QRegularExpression(QStringLiteral("offset=\"(\\d+)\"")).match(request).captured(1);
        return offsets;
    }
    QStringList PublishArgs(const QStringList& AExtra = {}) const
    {
        return QStringList{QStringLiteral("--publish"), Image, QStringLiteral("--request-log"), LogFile()} + AExtra;
    }
    // The installation as "path=digest of the content", without the client's own record of its
    // starts.
    QStringList InstallSnapshot() const
    {
        QStringList files;
        const QDir root(Install);
        QDirIterator it(Install, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString rel = root.relativeFilePath(path);
            // The stand-in client's log, the settings and the lock that keeps runs apart are no
            // files of the image.
            if (rel != QLatin1String("ClientHost.log") && rel != QLatin1String("Vkt2Clnt.ini") && rel != QLatin1String("update.~txn.lock"))
                files << rel + u'=' + QString::fromLatin1(QCryptographicHash::hash(FileBytes(path), QCryptographicHash::Md5).toHex());
        }
        files.sort();
        return files;
    }

    QTemporaryDir FRoot;
    QString Install, Image, Home;
    QByteArray ClientHostBytes;
};

// Every file the image holds is in the installation byte for byte, and nothing else of the
// client's masks is.
void ExpectInStep(const QString& AInstall, const QString& AImage)
{
    QDirIterator it(AImage, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = QDir(AImage).relativeFilePath(it.next());
        EXPECT_TRUE(FileBytes(AInstall + u'/' + rel) == FileBytes(AImage + u'/' + rel)) << rel.toStdString();
    }
}

} // namespace

TEST_F(UpdaterProgram, FullUpdateBringsTheImageOverAndStartsTheClientAgain)
{
    LayOutTypicalUpdate();
    TAppServerProcess server(PublishArgs({QStringLiteral("--chunk"), QStringLiteral("100000")}));
    WriteIni(server.URL());
    QProcess gone;
    gone.start(QStringLiteral("true"));
    ASSERT_TRUE(gone.waitForFinished(10000));
    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE"), QStringLiteral("/ROOTPROCESS:%1").arg(gone.processId())});
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();

    ExpectInStep(Install, Image);
    EXPECT_FALSE(QFile::exists(Install + QStringLiteral("/old.bpl")));
    EXPECT_EQ(FileBytes(Install + QStringLiteral("/notes.txt")), "not the client's");
    EXPECT_EQ(QFileInfo(Install + QStringLiteral("/empty.dat")).size(), 0);
    for (const QString& entry : InstallSnapshot())
        EXPECT_FALSE(entry.contains(QLatin1String(".~new")) || entry.contains(QLatin1String(".~del"))) << entry.toStdString();
    // A replaced program keeps its mode; a new script becomes executable, a new module does not.
    EXPECT_TRUE(QFileInfo(Install + QStringLiteral("/ClientHost")).isExecutable());
    EXPECT_TRUE(QFileInfo(Install + QStringLiteral("/tool.so")).isExecutable());
    EXPECT_FALSE(QFileInfo(Install + QStringLiteral("/new.bpl")).isExecutable());

    // The unchanged file was not fetched; the large one came in three chunks.
    EXPECT_TRUE(ChunkRequestsFor(LogFile(), QStringLiteral("same.bpl")).isEmpty());
    EXPECT_EQ(ChunkRequestsFor(LogFile(), QStringLiteral("big.dat")).size(), 3);

    ASSERT_TRUE(WaitClientStarts(1));
    EXPECT_EQ(ClientStarts().constLast().section(u' ', 1), QStringLiteral("[/ROOTPROCESS:%1] [/AFTERUPDATE]").arg(gone.processId()));

    const QStringList lines = BootLines();
    const QStringList expected{QStringLiteral("Updater is starting.."), QStringLiteral("Controller stopping..."),
                               QStringLiteral("Update kind: 3"), QStringLiteral("Update from server..."),
                               QStringLiteral("Synchronize..."), QStringLiteral("Changed files: 9"),
                               QStringLiteral("Updater finished"), QStringLiteral("Connection closing..."),
                               QStringLiteral("Connection close: ok")};
    qsizetype at = 0;
    for (const QString& line : expected) {
        const qsizetype found = lines.indexOf(line, at);
        EXPECT_GE(found, at) << line.toStdString() << " in order in\n" << lines.join(u'\n').toStdString();
        at = std::max(at, found);
    }
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^Копируется файл: .*"))).size(), 8) << lines.join(u'\n').toStdString();
}

TEST_F(UpdaterProgram, ClientStartsTheUpdaterWhichStartsItAgainWithItsSwitches)
{
    Write(Image, QStringLiteral("core.bpl"), "core v2");
    TAppServerProcess server(PublishArgs());
    WriteIni(server.URL());
    const TRun client = RunProgram(QStringLiteral("ClientHost"), {QStringLiteral("/PREFIX:demo"), QStringLiteral("/CACHE:two words")});
    ASSERT_TRUE(client.Finished);
    ASSERT_TRUE(WaitClientStarts(2)) << ClientStarts().join(u'\n').toStdString() << "\n" << BootLog(QStringLiteral("demo")).toStdString()
                                     << client.Errors.toStdString();
    const QStringList starts = ClientStarts();
    const QString firstPid = starts.at(0).section(u' ', 0, 0).mid(4);
    EXPECT_EQ(starts.at(0).section(u' ', 1), QStringLiteral("[/PREFIX:demo] [/CACHE:two words]"));
    EXPECT_EQ(starts.at(1).section(u' ', 1),
              QStringLiteral("[/PREFIX:demo] [/CACHE:two words] [/ROOTPROCESS:%1] [/AFTERUPDATE]").arg(firstPid));
    EXPECT_TRUE(WaitFor([&] { return BootLines(QStringLiteral("demo")).contains(QStringLiteral("Connection close: ok")); }, 20000));
    EXPECT_EQ(FileBytes(Install + QStringLiteral("/core.bpl")), "core v2");
    EXPECT_TRUE(FileBytes(Install + QStringLiteral("/ClientHost")) == ClientHostBytes);
}

// Answers the program takes in its stride: a compare that runs as a polled job, an ignorable
// error answered with the default ("Да", the task repeated with the ignore marker), a connection
// lost once.
TEST_F(UpdaterProgram, ServerDetoursEndInTheSameUpdate)
{
    struct TCase {
        const char* Fault;
        const char* Repeated; // what the repeated request carries
    };
    const TCase cases[] = {
        {"compare_files:job", ""},
        {"compare_files:ignorable:1", "<ignore_exception id=\"120\" param=\"CLIENTUPDATE\""},
        {"get_file:drop:2", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Fault);
        QDir(Install).removeRecursively();
        QDir(Image).removeRecursively();
        QFile::remove(LogFile());
        SetUp();
        LayOutTypicalUpdate();
        TAppServerProcess server(PublishArgs({QStringLiteral("--fault"), QString::fromLatin1(c.Fault), QStringLiteral("--chunk"), QStringLiteral("100000")}));
        WriteIni(server.URL());
        const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
        ASSERT_TRUE(run.Finished);
        EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
        ExpectInStep(Install, Image);
        if (*c.Repeated) {
            EXPECT_EQ(Requests(LogFile()).filter(QString::fromUtf8(c.Repeated)).size(), 1);
        }
        EXPECT_TRUE(WaitClientStarts(1));
        QFile::remove(Install + QStringLiteral("/ClientHost.log"));
    }
}

TEST_F(UpdaterProgram, ServerErrorMidDownloadRollsBackAndTheNextRunReusesCompleteFiles)
{
    LayOutTypicalUpdate();
    const QStringList before = InstallSnapshot();
    {
        TAppServerProcess server(PublishArgs({QStringLiteral("--fault"), QStringLiteral("get_file:error:5")}));
        WriteIni(server.URL());
        const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
        ASSERT_TRUE(run.Finished);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_TRUE(run.Errors.contains(QStringLiteral("Ошибка в процессе обновления. \n\rТекст ошибки: Ошибка чтения файла на сервере")))
            << run.Errors.toStdString();
        EXPECT_TRUE(WaitClientStarts(1));
    }
    QStringList after = InstallSnapshot();
    // The files that had arrived whole before the error.
    QStringList kept;
    for (const QString& entry : after) {
        const QString name = entry.section(u'=', 0, 0);
        if (name.endsWith(QLatin1String(".~new")) && FileBytes(Install + u'/' + name) == FileBytes(Image + u'/' + name.chopped(5)))
            kept << name.chopped(5);
    }
    after.removeIf([](const QString& AEntry) { return AEntry.section(u'=', 0, 0).endsWith(QLatin1String(".~new")); });
    EXPECT_EQ(after, before);
    ASSERT_FALSE(kept.isEmpty());

    QFile::remove(LogFile());
    TAppServerProcess server(PublishArgs());
    WriteIni(server.URL());
    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    ExpectInStep(Install, Image);
    for (const QString& name : kept) {
        if (QFileInfo(Image + u'/' + name).size() > 0) {
            EXPECT_TRUE(ChunkRequestsFor(LogFile(), QString(name).replace(u'/', u'\\')).isEmpty()) << name.toStdString();
        }
    }
}

// A run that failed part-way through a file leaves its ".~new" prefix; the next run fetches on
// from its length, and fetches the whole file again when the server's copy has changed since.
TEST_F(UpdaterProgram, DownloadCutShortGoesOnFromWhereItStopped)
{
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "server copy changed" : "server copy unchanged");
        QDir(Install).removeRecursively();
        QDir(Image).removeRecursively();
        QFile::remove(LogFile());
        SetUp();
        // Only the large file differs: ten chunks, the eighth answered with an error.
        Write(Install, QStringLiteral("ClientHost"), ClientHostBytes);
        Write(Image, QStringLiteral("big.dat"), Pattern(1000000, 3));
        {
            TAppServerProcess server(PublishArgs({QStringLiteral("--fault"), QStringLiteral("get_file:error:8")}));
            WriteIni(server.URL());
            const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
            ASSERT_TRUE(run.Finished);
            EXPECT_EQ(run.ExitCode, 2);
            EXPECT_TRUE(WaitClientStarts(1));
        }
        EXPECT_EQ(FileBytes(Install + QStringLiteral("/big.dat.~new")), Pattern(1000000, 3).left(700000));
        if (changed)
            Write(Image, QStringLiteral("big.dat"), Pattern(1000000, 4));

        QFile::remove(LogFile());
        TAppServerProcess server(PublishArgs());
        WriteIni(server.URL());
        const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
        ASSERT_TRUE(run.Finished);
        EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
        ExpectInStep(Install, Image);
        const QStringList chunks = ChunkRequestsFor(LogFile(), QStringLiteral("big.dat"));
        ASSERT_FALSE(chunks.isEmpty());
        EXPECT_TRUE(chunks.first().contains(QStringLiteral("offset=\"700000\""))) << chunks.first().toStdString();
        // Three chunks on from the kept part; after a mismatch, all ten once more.
        EXPECT_EQ(chunks.size(), changed ? 13 : 3);
    }
}

// The next chunk's request goes out while the current answer is handled. When the current one
// fails after that, the answer sent ahead is dropped, never written, on both back ends; the next
// run asks for each chunk it lacks once, in order.
TEST_F(UpdaterProgram, AnswerSentAheadIsDroppedWhenTheCurrentOneFails)
{
    for (const char* httpLib : {"INDY", "WINHTTP"}) {
        SCOPED_TRACE(httpLib);
        QDir(Install).removeRecursively();
        QDir(Image).removeRecursively();
        QFile::remove(LogFile());
        SetUp();
        Write(Install, QStringLiteral("ClientHost"), ClientHostBytes);
        const QByteArray big = Pattern(1000000, 5);
        Write(Image, QStringLiteral("big.dat"), big);
        const auto writeIni = [&](const QString& AURL) {
            Write(Install, QStringLiteral("Vkt2Clnt.ini"),
                  QStringLiteral("[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=%1\r\nHttpLib=%2\r\n")
                      .arg(AURL, QString::fromLatin1(httpLib))
                      .toUtf8());
        };
        {
            // The fourth answer is a document without the file's data.
            TAppServerProcess server(PublishArgs({QStringLiteral("--fault"), QStringLiteral("get_file:nofile:4")}));
            writeIni(server.URL());
            const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
            ASSERT_TRUE(run.Finished);
            EXPECT_EQ(run.ExitCode, 2);
            EXPECT_TRUE(run.Errors.contains(QStringLiteral("Сервер не передал данные файла: big.dat"))) << run.Errors.toStdString();
            EXPECT_TRUE(WaitClientStarts(1));
        }
        EXPECT_EQ(FileBytes(Install + QStringLiteral("/big.dat.~new")), big.left(300000));
        // The fifth request is sent ahead once the fourth answer is in; whether it had left before
        // that answer was found wanting is timing. Nothing went out after it.
        const QStringList asked = ChunkOffsets(QStringLiteral("big.dat"));
        const QStringList firstFour = {QStringLiteral("0"), QStringLiteral("100000"), QStringLiteral("200000"), QStringLiteral("300000")};
        EXPECT_TRUE(asked == firstFour || asked == firstFour + QStringList{QStringLiteral("400000")}) << asked.join(u' ').toStdString();

        QFile::remove(LogFile());
        TAppServerProcess server(PublishArgs());
        writeIni(server.URL());
        const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
        ASSERT_TRUE(run.Finished);
        EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
        ExpectInStep(Install, Image);
        EXPECT_EQ(ChunkOffsets(QStringLiteral("big.dat")), QStringList({QStringLiteral("300000"), QStringLiteral("400000"), QStringLiteral("500000"),
                                        QStringLiteral("600000"), QStringLiteral("700000"), QStringLiteral("800000"),
                                        QStringLiteral("900000")}));
    }
}

// Answers the program refuses: the run fails with a message naming the fault, nothing is
// committed, and the client is started all the same.
TEST_F(UpdaterProgram, BrokenAnswersFailTheRunBeforeCommit)
{
    struct TCase {
        const char* Fault;
        const char* Message;
    };
    const TCase cases[] = {
        {"compare_files:escape", "Недопустимое имя файла: ..\\outside.bpl"},
        {"get_file:nofile", "Сервер не передал данные файла: "},
        {"get_file:empty", "Сервер не передает данные файла: "},
        {"get_file:corrupt:2", "контрольная сумма не совпадает"},
    };
    Write(FRoot.path(), QStringLiteral("outside.bpl"), "outside");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Fault);
        QDir(Install).removeRecursively();
        QDir(Image).removeRecursively();
        SetUp();
        LayOutTypicalUpdate();
        const QStringList before = InstallSnapshot();
        TAppServerProcess server(PublishArgs({QStringLiteral("--fault"), QString::fromLatin1(c.Fault)}));
        WriteIni(server.URL());
        const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
        ASSERT_TRUE(run.Finished);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_TRUE(run.Errors.contains(QString::fromUtf8(c.Message))) << run.Errors.toStdString();
        QStringList after = InstallSnapshot();
        after.removeIf([](const QString& AEntry) { return AEntry.section(u'=', 0, 0).endsWith(QLatin1String(".~new")); });
        EXPECT_EQ(after, before);
        EXPECT_EQ(FileBytes(FRoot.filePath(QStringLiteral("outside.bpl"))), "outside");
        EXPECT_TRUE(WaitClientStarts(1));
        QFile::remove(Install + QStringLiteral("/ClientHost.log"));
    }
}

TEST_F(UpdaterProgram, SeparateUpdateServerServesTheFiles)
{
    Write(Image, QStringLiteral("core.bpl"), "from the update server");
    TAppServerProcess updateServer(PublishArgs());
    const QString emptyImage = FRoot.filePath(QStringLiteral("empty-image"));
    QDir().mkpath(emptyImage);
    const QString mainLog = LogFile(QStringLiteral("main.log"));
    TAppServerProcess mainServer({QStringLiteral("--publish"), emptyImage, QStringLiteral("--request-log"), mainLog,
                                  QStringLiteral("--updater-ini"),
                                  QStringLiteral("[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=%1\r\n").arg(updateServer.URL())});
    WriteIni(mainServer.URL());
    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    EXPECT_EQ(FileBytes(Install + QStringLiteral("/core.bpl")), "from the update server");
    const QStringList mainRequests = Requests(mainLog);
    ASSERT_EQ(mainRequests.size(), 1);
    EXPECT_TRUE(mainRequests.at(0).contains(QLatin1String("get_resource_description")));
    EXPECT_FALSE(Requests(LogFile()).filter(QStringLiteral("compare_files")).isEmpty());
    const QStringList lines = BootLines();
    const qsizetype switching = lines.indexOf(QStringLiteral("Switching to update server.."));
    EXPECT_GT(switching, lines.indexOf(QStringLiteral("Update from server...")));
    EXPECT_GT(lines.indexOf(QStringLiteral("Open connection...")), switching);
    EXPECT_GT(lines.indexOf(QStringLiteral("Switching back to main server..")), lines.indexOf(QStringLiteral("Changed files: 2")));
}

// Runs that end early: each with its exit code and message, and the installation untouched.
TEST_F(UpdaterProgram, MissingIniAndUnreachableServerEndWithTheirMessages)
{
    const QStringList before = InstallSnapshot();
    TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Errors.contains(QStringLiteral("Не найден файл параметров \"%1/Vkt2Clnt.ini\"").arg(Install))) << run.Errors.toStdString();

    WriteIni(QStringLiteral("http://127.0.0.1:%1/").arg(ClosedPort()));
    run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 4);
    EXPECT_TRUE(run.Errors.contains(QStringLiteral("Не удалось подключиться к серверу приложения.\r\r"))) << run.Errors.toStdString();
    // The settings dialog needs a person: shown as text and closed as Cancel.
    EXPECT_TRUE(run.Errors.contains(QStringLiteral("Настройки обновления"))) << run.Errors.toStdString();
    EXPECT_EQ(InstallSnapshot(), before);
    // The client ended for the update: in update mode it is started again after either failure.
    ASSERT_TRUE(WaitClientStarts(2)) << ClientStarts().join(u'\n').toStdString() << BootLog().toStdString();
    for (const QString& start : ClientStarts())
        EXPECT_TRUE(start.endsWith(QStringLiteral("[/AFTERUPDATE]"))) << start.toStdString();
}

// A home folder with no byte left: the registry store and the boot log cannot be written. Each is
// told as what it is, with the system's reason; the update from the share the server publishes
// still runs, and the client is started again.
TEST_F(UpdaterProgram, FullHomeFolderIsToldAndTheUpdateStillRuns)
{
    TSmallFileSystem home(256 * 1024);
    if (!home.Mounted())
        GTEST_SKIP() << "a full home folder needs a tmpfs mount, which only root may make here";
    Home = home.Path();
    ASSERT_TRUE(QDir().mkpath(Home + QStringLiteral("/runtime")));
    QFile::setPermissions(Home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(home.FillUp());
    const QString share = FRoot.filePath(QStringLiteral("share"));
    Write(share, QStringLiteral("ClientHost"), ClientHostBytes);
    QFile::setPermissions(share + QStringLiteral("/ClientHost"), QFile::permissions(Install + QStringLiteral("/ClientHost")));
    Write(share, QStringLiteral("core.bpl"), "core from the share");
    Write(share, QStringLiteral("srvlink.so"), "the share's marker");
    TAppServerProcess server(PublishArgs({QStringLiteral("--setting"), QStringLiteral("client_update_type_default=1"),
                                          QStringLiteral("--setting"), QStringLiteral("client_share_folder=") + share}));
    WriteIni(server.URL());

    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    EXPECT_TRUE(run.Errors.contains(QStringLiteral("Не удалось сохранить настройки обновления в хранилище реестра"))) << run.Errors.toStdString();
    EXPECT_TRUE(run.Errors.contains(QStringLiteral("Причина: На устройстве не осталось свободного места"))) << run.Errors.toStdString();
    EXPECT_TRUE(run.Errors.contains(QStringLiteral("Не удалось записать журнал загрузки: ") + Home)) << run.Errors.toStdString();
    EXPECT_FALSE(run.Errors.contains(QStringLiteral("Не удалось подключиться к серверу приложения."))) << run.Errors.toStdString();
    EXPECT_EQ(FileBytes(Install + QStringLiteral("/core.bpl")), "core from the share");
    EXPECT_EQ(FileBytes(Install + QStringLiteral("/ClientHost")), ClientHostBytes);
    ASSERT_TRUE(WaitClientStarts(1));
    EXPECT_TRUE(ClientStarts().constLast().endsWith(QStringLiteral("[/AFTERUPDATE]"))) << ClientStarts().constLast().toStdString();
}

// While the first copy waits for a living client, a second copy ends at once and silently; the
// first goes on when the client ends.
TEST_F(UpdaterProgram, SecondCopyEndsAtOnceWhileTheFirstWaitsForTheClient)
{
    Write(Image, QStringLiteral("core.bpl"), "core v2");
    TAppServerProcess server(PublishArgs());
    WriteIni(server.URL());
    QProcess client;
    client.start(QStringLiteral("cat"));
    ASSERT_TRUE(client.waitForStarted(10000));
    QProcess first;
    first.setProcessEnvironment(Environment());
    first.start(Install + QStringLiteral("/updater"), {QStringLiteral("/UPDATEMODE"), QStringLiteral("/ROOTPROCESS:%1").arg(client.processId())});
    ASSERT_TRUE(WaitFor([&] { return BootLines().contains(QStringLiteral("Controller stopping...")); }, 20000));

    const TRun second = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(second.Finished);
    EXPECT_EQ(second.ExitCode, 3);
    EXPECT_EQ(BootLines().count(QStringLiteral("Updater is starting..")), 1);
    EXPECT_EQ(FileBytes(Install + QStringLiteral("/core.bpl")), "<missing>");
    EXPECT_EQ(first.state(), QProcess::Running);

    client.closeWriteChannel();
    ASSERT_TRUE(client.waitForFinished(10000));
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_EQ(FileBytes(Install + QStringLiteral("/core.bpl")), "core v2");
    EXPECT_TRUE(WaitClientStarts(1));
}

// The CORBA client library: a new one arrives beside the one in use as "_SRVLINK.SO", which the
// client moves into place when it starts; the one in use (when the component is built) is run
// from a private copy that is gone after the run.
TEST_F(UpdaterProgram, ClientLibraryArrivesBesideAndRunsFromAPrivateCopy)
{
    Write(Image, QStringLiteral("srvlink.so"), "the new client library");
    const QString built = BinaryDir + QStringLiteral("/srvlink/srvlink.so");
    const bool component = QFile::exists(built);
    if (component) {
        ASSERT_TRUE(QFile::copy(built, Install + QStringLiteral("/srvlink.so")));
    }
    TAppServerProcess server(PublishArgs());
    WriteIni(server.URL());
    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    EXPECT_FALSE(QFile::exists(Home + QStringLiteral("/runtime/ksclient-tmp/srvlink.so.!!!")));
    // The client started after the run moves the arrival into place before it loads anything.
    ASSERT_TRUE(WaitClientStarts(1));
    EXPECT_EQ(FileBytes(Install + QStringLiteral("/srvlink.so")), "the new client library");
    EXPECT_FALSE(QFile::exists(Install + QStringLiteral("/_SRVLINK.SO")));
}

namespace {

bool IsCompanionName(const QString& AName)
{
    return AName.endsWith(QLatin1String(".~new")) || AName.endsWith(QLatin1String(".~del")) || AName.contains(QLatin1String("update.~txn"));
}

} // namespace

// The server update killed at random moments (downloading, committing, and again while the
// next run recovers): between a kill and the next run every file the update keeps is there, old
// or new and never torn; the next complete run brings the image over and leaves no companion.
// KS_CRASH_SEED repeats a run; KS_SERVER_KILLS sets the number of kills (default 10).
TEST_F(UpdaterProgram, KilledServerUpdateNeverLacksOrTearsAFile)
{
    const unsigned seed = qEnvironmentVariableIsSet("KS_CRASH_SEED") ? qEnvironmentVariable("KS_CRASH_SEED").toUInt() : std::random_device{}();
    const int kills = qEnvironmentVariableIsSet("KS_SERVER_KILLS") ? qEnvironmentVariableIntValue("KS_SERVER_KILLS") : 10;
    SCOPED_TRACE("KS_CRASH_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);

    // Changed, new and deleted files, one of several MB, some in a sub-folder, the client program.
    QMap<QString, QByteArray> oldFiles, newFiles;
    oldFiles[QStringLiteral("ClientHost")] = ClientHostBytes + QByteArray("older build");
    newFiles[QStringLiteral("ClientHost")] = ClientHostBytes;
    for (int i = 0; i < 12; ++i) {
        const QString name = (i % 3 == 0 ? QStringLiteral("MODULES/m%1.bpl") : QStringLiteral("f%1.bpl")).arg(i);
        oldFiles[name] = Pattern(2000 + int(random() % 60000), int(i));
        if (i % 4 != 3)
            newFiles[name] = Pattern(2000 + int(random() % 60000), int(i + 100));
        else
            newFiles[name] = oldFiles[name];
    }
    oldFiles[QStringLiteral("big.dat")] = Pattern(3 << 20, 7);
    newFiles[QStringLiteral("big.dat")] = Pattern((3 << 20) + 12345, 8);
    for (int i = 0; i < 3; ++i) {
        oldFiles[QStringLiteral("gone%1.ocx").arg(i)] = Pattern(3000, 50 + i);
        newFiles[QStringLiteral("MODULES/added%1.bpl").arg(i)] = Pattern(5000, 60 + i);
    }
    QDir(Image).removeRecursively();
    for (auto it = newFiles.cbegin(); it != newFiles.cend(); ++it)
        Write(Image, it.key(), it.value());
    const QFileDevice::Permissions clientMode = QFile::permissions(Install + QStringLiteral("/ClientHost"));
    auto layOut = [&] {
        for (const QString& entry : InstallSnapshot()) {
            const QString name = entry.section(u'=', 0, 0);
            if (name != QLatin1String("updater"))
                QFile::remove(Install + u'/' + name);
        }
        QDir(Install + QStringLiteral("/MODULES")).removeRecursively();
        for (auto it = oldFiles.cbegin(); it != oldFiles.cend(); ++it)
            Write(Install, it.key(), it.value());
        QFile::setPermissions(Install + QStringLiteral("/ClientHost"), clientMode);
    };
    // Between a kill and the next run: a file both images hold is there, whole, old or new; a
    // file only one of them holds is absent or whole.
    auto checkNothingLackingOrTorn = [&](const char* AMoment) {
        QStringList names = oldFiles.keys() + newFiles.keys();
        names.removeDuplicates();
        for (const QString& name : names) {
            const QString path = Install + u'/' + name;
            const bool kept = oldFiles.contains(name) && newFiles.contains(name);
            if (!QFileInfo::exists(path)) {
                ASSERT_FALSE(kept) << AMoment << ": missing " << name.toStdString();
                continue;
            }
            const QByteArray content = FileBytes(path);
            ASSERT_TRUE(content == oldFiles.value(name, "<none>") || content == newFiles.value(name, "<none>"))
                << AMoment << ": torn " << name.toStdString() << " (" << content.size() << " bytes)";
        }
    };
    auto checkComplete = [&] {
        ExpectInStep(Install, Image);
        for (const QString& entry : InstallSnapshot()) {
            const QString name = entry.section(u'=', 0, 0);
            ASSERT_FALSE(IsCompanionName(name)) << "left behind: " << name.toStdString();
            ASSERT_FALSE(oldFiles.contains(name) && !newFiles.contains(name)) << "not deleted: " << name.toStdString();
        }
    };

    TAppServerProcess server(PublishArgs());
    WriteIni(server.URL());
    QFile::remove(LogFile()); // the request log would grow with every run
    const QStringList args{QStringLiteral("/UPDATEMODE")};
    // How long a whole run takes here: the kills are spread over it.
    qint64 fullRunNs = 0;
    for (int i = 0; i < 2; ++i) {
        layOut();
        QElapsedTimer timer;
        timer.start();
        const TRun run = RunUpdater(args);
        fullRunNs = std::max(fullRunNs, timer.nsecsElapsed());
        ASSERT_TRUE(run.Finished);
        ASSERT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
        checkComplete();
    }

    // Starts the updater and kills it after ADelayNs; true when it was killed before it ended.
    auto killedRun = [&](qint64 ADelayNs) {
        QProcess child;
        child.setProcessEnvironment(Environment());
        child.setWorkingDirectory(Install);
        QElapsedTimer timer;
        timer.start();
        child.start(Install + QStringLiteral("/updater"), args);
        EXPECT_TRUE(child.waitForStarted());
        // Not a wait for something: the moment of the kill is the random choice itself.
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<qint64>(0, ADelayNs - timer.nsecsElapsed())));
        const bool running = child.state() == QProcess::Running;
        child.kill();
        child.waitForFinished(30000);
        return running;
    };

    int killed = 0, inTransaction = 0, recoveryKills = 0;
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        layOut();
        const qint64 delayNs = qint64(std::uniform_real_distribution<double>(0.15, 1.05)(random) * double(fullRunNs));
        killed += killedRun(delayNs);
        inTransaction += QFileInfo::exists(Install + QStringLiteral("/update.~txn"));
        checkNothingLackingOrTorn("after the kill");
        // One time in three the next run is killed too, early, while it recovers.
        if (random() % 3 == 0) {
            ++recoveryKills;
            killedRun(qint64(std::uniform_real_distribution<double>(0.05, 0.5)(random) * double(fullRunNs)));
            checkNothingLackingOrTorn("after the kill while recovering");
        }
        const TRun run = RunUpdater(args);
        ASSERT_TRUE(run.Finished);
        ASSERT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
        checkComplete();
    }
    std::printf("server crash test: seed %u, %d kills (%d while running, %d with the journal present, %d more while recovering)\n",
                seed, kills, killed, inTransaction, recoveryKills);
}

// A server that takes a request and then says nothing, or stops in the middle of a chunk, is a
// lost connection on both back ends once the stall time-out passes: the unattended reconnect
// answers run out, the run ends rolled back and the client is started again.
TEST_F(UpdaterProgram, StalledServerIsALostConnectionOnBothBackEnds)
{
    struct TCase {
        const char* HttpLib;
        const char* Fault;
    };
    const TCase cases[] = {
        {"INDY", "get_file:silent"},
        {"INDY", "get_file:cut"},
        {"WINHTTP", "get_file:silent"},
        {"WINHTTP", "get_file:cut"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.HttpLib) + " " + c.Fault);
        QDir(Install).removeRecursively();
        QDir(Image).removeRecursively();
        SetUp();
        LayOutTypicalUpdate();
        const QStringList before = InstallSnapshot();
        TAppServerProcess server(PublishArgs({QStringLiteral("--fault"), QString::fromLatin1(c.Fault)}));
        Write(Install, QStringLiteral("Vkt2Clnt.ini"),
              QStringLiteral("[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=%1\r\nHttpLib=%2\r\nStallTimeout=2\r\n")
                  .arg(server.URL(), QString::fromLatin1(c.HttpLib))
                  .toUtf8());
        // Four attempts of two seconds each and the three reconnect pauses (2, 4 and 8 s), besides
        // the run itself: it ends, where it used to wait for ever.
        const TRun run = RunProgram(QStringLiteral("updater"), {QStringLiteral("/UPDATEMODE")}, nullptr, 120000);
        ASSERT_TRUE(run.Finished) << run.Errors.toStdString();
        EXPECT_EQ(run.ExitCode, 2) << run.Errors.toStdString();
        EXPECT_EQ(run.Errors.count(QStringLiteral("Попробовать восстановить?")), 3) << run.Errors.toStdString();
        EXPECT_TRUE(run.Errors.contains(QStringLiteral("Текст ошибки: Нет соединения с сервером приложений."))) << run.Errors.toStdString();
        QStringList after = InstallSnapshot();
        after.removeIf([](const QString& AEntry) { return AEntry.section(u'=', 0, 0).endsWith(QLatin1String(".~new")); });
        EXPECT_EQ(after, before);
        EXPECT_TRUE(WaitClientStarts(1));
    }
}

// A server that hangs in the middle of the download and answers nothing more: the chunk request
// goes out four times (the unattended reconnect answers), the log-out once more, bounded as a
// clean-up after a lost connection, and the client is started again.
TEST_F(UpdaterProgram, HungServerCostsFourChunkRequestsAndOneLogOut)
{
    LayOutTypicalUpdate();
    TAppServerProcess server(PublishArgs({QStringLiteral("--fault"), QStringLiteral("get_file:hang")}));
    Write(Install, QStringLiteral("Vkt2Clnt.ini"),
          QStringLiteral("[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=%1\r\nStallTimeout=1\r\n").arg(server.URL()).toUtf8());
    const TRun run = RunProgram(QStringLiteral("updater"), {QStringLiteral("/UPDATEMODE")}, nullptr, 120000);
    ASSERT_TRUE(run.Finished) << run.Errors.toStdString();
    EXPECT_EQ(run.ExitCode, 2) << run.Errors.toStdString();
    EXPECT_EQ(Requests(LogFile()).filter(QStringLiteral("action=\"get_file\"")).size(), 4);
    EXPECT_EQ(run.Errors.count(QStringLiteral("Попробовать восстановить?")), 3) << run.Errors.toStdString();
    const QStringList lines = BootLines();
    const qsizetype closing = lines.indexOf(QStringLiteral("Connection closing..."));
    ASSERT_GE(closing, 0) << BootLog().toStdString();
    ASSERT_GT(lines.size(), closing + 2) << BootLog().toStdString();
    EXPECT_TRUE(lines[closing + 1].startsWith(QStringLiteral("NServer logout error: Нет соединения с сервером приложений.")))
        << BootLog().toStdString();
    EXPECT_EQ(lines[closing + 2], QStringLiteral("Connection close: ok"));
    EXPECT_EQ(lines.filter(QStringLiteral("NServer logout error")).size(), 1);
    EXPECT_TRUE(WaitClientStarts(1));
}

// Polling a job that takes longer than the stall time-out (polls after 0.5 and 1 s against 1 s)
// is no stall; a stalled first chunk answer costs one reconnect and the run goes on.
TEST_F(UpdaterProgram, SlowJobIsNoStallAndOneStallIsReconnected)
{
    for (const char* httpLib : {"INDY", "WINHTTP"}) {
        SCOPED_TRACE(httpLib);
        QDir(Install).removeRecursively();
        QDir(Image).removeRecursively();
        SetUp();
        LayOutTypicalUpdate();
        TAppServerProcess server(PublishArgs({QStringLiteral("--fault"), QStringLiteral("compare_files:job"), QStringLiteral("--fault"),
                                              QStringLiteral("get_file:cut:1")}));
        Write(Install, QStringLiteral("Vkt2Clnt.ini"),
              QStringLiteral("[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=%1\r\nHttpLib=%2\r\nStallTimeout=1\r\n")
                  .arg(server.URL(), QString::fromLatin1(httpLib))
                  .toUtf8());
        const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
        ASSERT_TRUE(run.Finished) << run.Errors.toStdString();
        EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
        EXPECT_EQ(run.Errors.count(QStringLiteral("Попробовать восстановить?")), 1) << run.Errors.toStdString();
        ExpectInStep(Install, Image);
    }
}

// A server that computes the compare for longer than the stall time-out is at work, not stalled:
// the run waits for it and succeeds without a reconnect question; a TaskWaitTimeout shorter than
// that work ends the wait as a lost connection, with the unattended reconnect answers.
TEST_F(UpdaterProgram, ServerComputingTheCompareIsWaitedFor)
{
    const struct {
        const char* HttpLib;
        const char* Keys;
        int ExitCode;
        int Questions;
    } cases[] = {
        {"INDY", "", 0, 0},
        {"WINHTTP", "", 0, 0},
        {"INDY", "TaskWaitTimeout=1\r\n", 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.HttpLib) + " " + c.Keys);
        QDir(Install).removeRecursively();
        QDir(Image).removeRecursively();
        SetUp();
        LayOutTypicalUpdate();
        TAppServerProcess server(PublishArgs({QStringLiteral("--fault"), QStringLiteral("compare_files:busy"), QStringLiteral("--busy-ms"),
                                              QStringLiteral("3000")}));
        Write(Install, QStringLiteral("Vkt2Clnt.ini"),
              QStringLiteral("[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=%1\r\nHttpLib=%2\r\nStallTimeout=1\r\n%3")
                  .arg(server.URL(), QString::fromLatin1(c.HttpLib), QString::fromLatin1(c.Keys))
                  .toUtf8());
        const TRun run = RunProgram(QStringLiteral("updater"), {QStringLiteral("/UPDATEMODE")}, nullptr, 120000);
        ASSERT_TRUE(run.Finished) << run.Errors.toStdString();
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Errors.toStdString();
        EXPECT_EQ(run.Errors.count(QStringLiteral("Попробовать восстановить?")), c.Questions) << run.Errors.toStdString();
        if (c.ExitCode == 0)
            ExpectInStep(Install, Image);
        EXPECT_TRUE(WaitClientStarts(1));
    }
}

// A folder of the installation on a small disk. When the compare answer's sizes do not fit, the
// run says so before anything is touched; without sizes the download runs into the full disk,
// says why, and gives back the room of what it had begun: the disk is left as it was found. With
// a signed release the manifest's sizes, to which the downloads are held, are the ones counted.
TEST_F(UpdaterProgram, LackOfSpaceLeavesTheDiskUsable)
{
    const QString modules = Install + QStringLiteral("/MODULES");
    ASSERT_TRUE(QDir().mkpath(modules));
    TSmallFileSystem small(1024 * 1024);
    if (!small.Mounted())
        GTEST_SKIP() << "a small disk needs a tmpfs mount, which only root may make here";
    ASSERT_EQ(::mount(QFile::encodeName(small.Path()).constData(), QFile::encodeName(modules).constData(), nullptr, MS_BIND, nullptr), 0);
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(modules).constData(), MNT_DETACH); });
    Write(Install, QStringLiteral("MODULES/old.bpl"), "old module");
    Write(Image, QStringLiteral("core.bpl"), "core v2");
    Write(Image, QStringLiteral("MODULES/big.bpl"), Pattern(2 * 1024 * 1024, 3));
    const QStringList before = InstallSnapshot();
    const qint64 freeBefore = QStorageInfo(modules).bytesAvailable();

    const struct {
        const char* Name;
        QStringList Fault;
        QString Message;
        bool Signed = false;
    } cases[] = {
        {"sizes that do not fit", {},
         QStringLiteral("Недостаточно места на диске для обновления: требуется 2,0 МБ, свободно ")},
        {"no sizes: the disk fills", {QStringLiteral("--fault"), QStringLiteral("compare_files:nosize")},
         QStringLiteral("Не удалось обновить файл: MODULES\\big.bpl\r\rПричина: На устройстве не осталось свободного места\rФайл: ")
             + modules + QStringLiteral("/big.bpl.~new")},
        {"no sizes, but the signed manifest's do not fit", {QStringLiteral("--fault"), QStringLiteral("compare_files:nosize")},
         QStringLiteral("Недостаточно места на диске для обновления: требуется 2,0 МБ, свободно "), true},
    };
    const TEd25519Key publisher = TEd25519Key::Generate();
    const QString publicKey = FRoot.filePath(QStringLiteral("publisher.pub"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Signed) {
            publisher.SavePublic(publicKey);
            SignFolder(Image, publisher, 1);
        }
        TAppServerProcess server(PublishArgs(c.Fault));
        WriteIni(server.URL(), c.Signed ? publicKey : QString());
        const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
        ASSERT_TRUE(run.Finished);
        EXPECT_EQ(run.ExitCode, 2) << run.Errors.toStdString();
        EXPECT_TRUE(run.Errors.contains(c.Message)) << run.Errors.toStdString();
        // Nothing is left on the small disk; complete downloads elsewhere may stay for the next run.
        QStringList after = InstallSnapshot();
        after.removeIf([](const QString& AItem) {
            return AItem.section(u'=', 0, 0).endsWith(QLatin1String(".~new")) && !AItem.startsWith(QLatin1String("MODULES/"));
        });
        EXPECT_EQ(after, before);
        EXPECT_EQ(QStorageInfo(modules).bytesAvailable(), freeBefore);
    }
    ASSERT_TRUE(WaitClientStarts(2));
}
