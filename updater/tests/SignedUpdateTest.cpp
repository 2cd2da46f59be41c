// The signed release end to end: the real updater (update mode, no display) against the reference
// server and a shared folder, with the image signed by ksclient-sign or in the test, and every
// attack on the way refused with the installation as it was and the client started again.
#include "updater/tests/SignedImage.h"

#include "server/tests/AppServerProcess.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace TestFiles;

namespace {

const QString BinaryDir = QStringLiteral(KS_BINARY_DIR);

} // namespace

// The cases of a table reach into the fixture, so it is open.
class SignedUpdate : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(FRoot.isValid());
        Install = FRoot.filePath("install");
        Image = FRoot.filePath("image");
        Home = FRoot.filePath("home");
        for (const QString& dir : {Install, Image, Home + "/runtime", Home + "/keys"})
            ASSERT_TRUE(QDir().mkpath(dir));
        QFile::setPermissions(Home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QFile::copy(BinaryDir + "/updater/updater", Install + "/updater"));
        const QString client = BinaryDir + "/tools/clienthost/ClientHost";
        ASSERT_TRUE(QFile::copy(client, Install + "/ClientHost"));
        ASSERT_TRUE(QFile::copy(client, Image + "/ClientHost"));
        Write(Image, "core.bpl", "core v2");
        Write(Install, "core.bpl", "core v1");
        Write(Install, "old.bpl", "no longer published");
        Write(Image, "MODULES/forms.bpl", "forms");
        Write(Image, "big.dat", Pattern(250000, 1));
        Write(Install, "notes.txt", "not the client's");
        Key.SavePublic(KeyFile("publisher.pub"));
        SignFolder(Image, Key, 5);
    }
    // Starts over with a fresh installation, image and home.
    void Renew()
    {
        FRoot.remove();
        FRoot = QTemporaryDir();
        SetUp();
    }

    QString KeyFile(const QString& AName) const { return Home + "/keys/" + AName; }
    void WriteIni(const QString& AURL, const QString& AKeys, const char* AHttpLib = "INDY", int AStall = 60)
    {
        Write(Install, "Vkt2Clnt.ini",
              QStringLiteral("[SERVER]\r\nServerMode=HTTP\r\nUpdateTrustedKeys=%1\r\n[HTTP]\r\nURL=%2\r\nHttpLib=%3\r\nStallTimeout=%4\r\n")
                  .arg(AKeys, AURL, QString::fromLatin1(AHttpLib))
                  .arg(AStall)
                  .toUtf8());
    }
    // The same over CORBA, at the reference server's CORBA endpoint, with the installation's own
    // CORBA client library.
    void WriteCorbaIni(int APort, const QString& AKeys)
    {
        ASSERT_TRUE(QFile::exists(Install + "/srvlink.so") || QFile::copy(BinaryDir + "/srvlink/srvlink.so", Install + "/srvlink.so"));
        Write(Install, "Vkt2Clnt.ini",
              QStringLiteral("[SERVER]\r\nServerMode=CORBA\r\nUpdateTrustedKeys=%1\r\n[CORBA]\r\nServer=127.0.0.1:%2\r\n").arg(AKeys).arg(APort).toUtf8());
    }
    QStringList PublishArgs(const QStringList& AExtra = {}) const
    {
        return QStringList{"--publish", Image, "--request-log", FRoot.filePath("requests.log")} + AExtra;
    }

    struct TRun {
        int ExitCode = -1;
        QString Errors;
    };
    TRun RunUpdater(const QStringList& AArgs = {"/UPDATEMODE"}, int ATimeoutMs = 60000)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY",
                                 "HTTPS_PROXY", "ALL_PROXY"})
            env.remove(QString::fromLatin1(name));
        env.insert("HOME", Home);
        env.insert("XDG_DATA_HOME", Home + "/data");
        env.insert("XDG_CONFIG_HOME", Home + "/config");
        env.insert("XDG_CACHE_HOME", Home + "/cache");
        env.insert("XDG_RUNTIME_DIR", Home + "/runtime");
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(Install);
        p.start(Install + "/updater", AArgs);
        TRun run;
        if (!p.waitForFinished(ATimeoutMs)) {
            p.kill();
            p.waitForFinished(5000);
            ADD_FAILURE() << "the updater did not end";
        }
        run.ExitCode = p.exitCode();
        run.Errors = QString::fromUtf8(p.readAllStandardError());
        return run;
    }
    QString BootLog() const { return QString::fromUtf8(Read(Home + "/data/ClientUpdater/ClientLog/VktBoot.log")); }
    int ClientStarts() const { return int(QString::fromUtf8(Read(Install + "/ClientHost.log")).count("/AFTERUPDATE")); }
    QStringList ChunkRequestsFor(const QString& AName) const
    {
        return QString::fromUtf8(Read(FRoot.filePath("requests.log"))).split(u'\n').filter(QStringLiteral("file_name=\"%1\"").arg(AName));
    }
    // The installation as "path=digest", without the client's record of its starts, its INI file
    // and the copies a rolled-back run keeps for the next.
    QStringList Installed() const
    {
        QStringList files;
        QDirIterator it(Install, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString rel = QDir(Install).relativeFilePath(it.next());
            if (rel != "ClientHost.log" && rel != "Vkt2Clnt.ini" && rel != "update.~txn.lock" && !rel.endsWith(".~new"))
                files << rel + u'=' + QCryptographicHash::hash(Read(Install + u'/' + rel), QCryptographicHash::Md5).toHex();
        }
        files.sort();
        return files;
    }
    // Every file of the image (the manifest's own two aside: no mask takes them) is in the
    // installation byte for byte.
    void ExpectInStep() const
    {
        QDirIterator it(Image, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString rel = QDir(Image).relativeFilePath(it.next());
            if (TReleaseManifest::IsOwnFile(rel))
                continue;
            EXPECT_TRUE(Read(Install + u'/' + rel) == Read(Image + u'/' + rel)) << rel.toStdString();
        }
    }
    // A refused run: exit code 2, ARefusal on standard error and in the boot log, the
    // installation as it was and the client started again.
    void ExpectRefused(const TRun& ARun, const QStringList& ABefore, const QString& ARefusal)
    {
        EXPECT_EQ(ARun.ExitCode, 2) << ARun.Errors.toStdString();
        EXPECT_TRUE(ARun.Errors.contains("Текст ошибки: " + ARefusal)) << ARun.Errors.toStdString();
        EXPECT_TRUE(BootLog().contains(ARefusal)) << BootLog().toStdString();
        EXPECT_EQ(Installed(), ABefore);
        EXPECT_TRUE(WaitFor([&] { return ClientStarts() == 1; }, 20000));
    }

    QTemporaryDir FRoot;
    QString Install, Image, Home;
    TEd25519Key Key = TEd25519Key::Generate();
};

// The publisher's tool makes the key pair and signs the image; the client that trusts the public
// key takes the release, and keeps its number.
TEST_F(SignedUpdate, ImageSignedByTheToolUpdatesTheClient)
{
    const QString tool = BinaryDir + "/tools/ksclient-sign/ksclient-sign";
    const auto runTool = [&](const QStringList& AArgs) {
        QProcess p;
        p.start(tool, AArgs);
        EXPECT_TRUE(p.waitForFinished(30000));
        return p.exitCode();
    };
    const QString privateKey = KeyFile("tool.key"), publicKey = KeyFile("tool.pub");
    ASSERT_EQ(runTool({"keygen", privateKey, publicKey}), 0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(privateKey).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(runTool({"keygen", privateKey, KeyFile("other.pub")}), 1); // never over a key
    ASSERT_EQ(runTool({"sign", "--key", privateKey, "--release", "7", Image}), 0);
    EXPECT_EQ(runTool({"sign", "--key", privateKey, "--release", "6", Image}), 1); // the release only grows
    EXPECT_EQ(runTool({"verify", "--key", publicKey, Image}), 0);
    EXPECT_EQ(runTool({"verify", "--key", KeyFile("publisher.pub"), Image}), 1);

    TAppServerProcess server(PublishArgs());
    // A key file relative to the INI file's folder, and one that is not the signer's.
    ASSERT_TRUE(QFile::copy(publicKey, Install + "/tool.pub"));
    WriteIni(server.URL(), "tool.pub;\"" + KeyFile("publisher.pub") + "\"");
    const TRun run = RunUpdater();
    EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    ExpectInStep();
    EXPECT_FALSE(QFile::exists(Install + "/old.bpl"));
    EXPECT_TRUE(BootLog().contains("Release manifest: release 7, 4 files, signed by key")) << BootLog().toStdString();
    EXPECT_TRUE(Read(Home + "/config/ksclient/user.reg").contains("\"AcceptedRelease\"=\"7\"")) << Read(Home + "/config/ksclient/user.reg").constData();
    EXPECT_TRUE(WaitFor([&] { return ClientStarts() == 1; }, 20000));
}

// The attacks on an update from the server: each refused before the commit, on both HTTP back
// ends and over CORBA where the bytes pass through them.
TEST_F(SignedUpdate, AttacksOnTheServerUpdateAreRefused)
{
    const TEd25519Key stranger = TEd25519Key::Generate();
    const struct {
        const char* Case;
        std::function<void(SignedUpdate&)> Attack;
        QStringList ServerArgs;
        const char* Refusal;
        bool EveryTransport; // else INDY only
    } cases[] = {
        {"file and CRC changed together on the way", {}, {"--tamper", "core.bpl"},
         "Файл core.bpl не совпадает с подписанным манифестом выпуска: другая сумма SHA-256", true},
        {"manifest missing", [](SignedUpdate& T) { QFile::remove(T.Image + "/" + TReleaseManifest::FileName); }, {},
         "Источник обновления не содержит подписанного манифеста выпуска ksclient.manifest", false},
        {"signature missing", [](SignedUpdate& T) { QFile::remove(T.Image + "/" + TReleaseManifest::SignatureName); }, {},
         "Источник обновления не содержит подписи манифеста выпуска ksclient.manifest.sig", false},
        {"signed by an unknown key", [&](SignedUpdate& T) { SignFolder(T.Image, stranger, 5); }, {},
         "Подпись манифеста выпуска ksclient.manifest не подтверждается ни одним доверенным ключом", false},
        {"manifest expired", [](SignedUpdate& T) { SignFolder(T.Image, T.Key, 5, QDateTime::currentDateTimeUtc().addDays(-1)); }, {},
         "Манифест выпуска ksclient.manifest устарел: срок его действия истек", false},
        {"files of two releases mixed", [](SignedUpdate& T) { MixReleases(T.Image, T.Key, "core.bpl", "core v6", 6); }, {}, "Файл core.bpl не совпадает с подписанным манифестом выпуска: другая сумма SHA-256", false},
        {"file no manifest lists", [](SignedUpdate& T) { Write(T.Image, "planted.bpl", "planted"); }, {},
         "Файл planted.bpl не указан в подписанном манифесте выпуска", false},
        {"file larger than the manifest says", [](SignedUpdate& T) { Write(T.Image, "big.dat", Pattern(1000000, 1)); }, {},
         "Файл big.dat не совпадает с подписанным манифестом выпуска: он длиннее 250000 байт", true},
    };
    for (const auto& c : cases)
        for (const char* transport : {"INDY", "WINHTTP", "CORBA"}) {
            const bool corba = QByteArrayView(transport) == "CORBA";
            if (!c.EveryTransport && QByteArrayView(transport) != "INDY")
                continue;
            SCOPED_TRACE(std::string(c.Case) + ", " + transport);
            Renew();
            if (c.Attack)
                c.Attack(*this);
            TAppServerProcess server(PublishArgs(c.ServerArgs + (corba ? QStringList{"--corba-port", "0"} : QStringList())));
            if (corba)
                WriteCorbaIni(server.CorbaPort(), KeyFile("publisher.pub"));
            else
                WriteIni(server.URL(), KeyFile("publisher.pub"), transport);
            const QStringList before = Installed();
            ExpectRefused(RunUpdater(), before, QString::fromUtf8(c.Refusal));
            if (QByteArrayView(c.Case) == "file larger than the manifest says") {
                // The download stops at the stated size: three chunks of the file, not ten.
                EXPECT_LE(ChunkRequestsFor("big.dat").size(), 5);
            }
        }
}

// A release once accepted is the floor: the older one replayed later is refused. A publisher's
// key rolled over (old and new trusted, then only the new) goes on updating.
TEST_F(SignedUpdate, RollbackIsRefusedAndARolledKeyPasses)
{
    TAppServerProcess server(PublishArgs());
    WriteIni(server.URL(), KeyFile("publisher.pub"));
    TRun run = RunUpdater();
    ASSERT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    ExpectInStep();
    ASSERT_TRUE(WaitFor([&] { return ClientStarts() == 1; }, 20000));
    QFile::remove(Install + "/ClientHost.log");

    // Release 4, properly signed, with an older core.bpl.
    Write(Image, "core.bpl", "core v1");
    SignFolder(Image, Key, 4);
    ExpectRefused(RunUpdater(), Installed(), "Манифест выпуска ksclient.manifest устарел: выпуск 4 старше принятого ранее выпуска 5");
    QFile::remove(Install + "/ClientHost.log");

    const TEd25519Key next = TEd25519Key::Generate();
    next.SavePublic(KeyFile("next.pub"));
    Write(Image, "core.bpl", "core v6");
    SignFolder(Image, next, 6);
    WriteIni(server.URL(), KeyFile("publisher.pub") + ";" + KeyFile("next.pub"));
    run = RunUpdater();
    EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    Write(Image, "core.bpl", "core v7");
    SignFolder(Image, next, 7);
    WriteIni(server.URL(), KeyFile("next.pub"));
    run = RunUpdater();
    EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    ExpectInStep();
}

// A stalled answer ends at the existing bound while the manifest is fetched, as while a file is.
TEST_F(SignedUpdate, StalledAnswerIsALostConnection)
{
    const QStringList before = Installed();
    TAppServerProcess server(PublishArgs({"--fault", "get_file:silent"}));
    WriteIni(server.URL(), KeyFile("publisher.pub"), "INDY", 1);
    ExpectRefused(RunUpdater({"/UPDATEMODE"}, 120000), before, "Нет соединения с сервером приложений.");
}

// The same from a shared folder of kind 4: a file added to the share or changed on it, or a
// share without the signature, is refused; the signed share updates.
TEST_F(SignedUpdate, AttacksOnTheShareUpdateAreRefused)
{
    const struct {
        const char* Case;
        std::function<void(SignedUpdate&)> Attack;
        const char* Refusal; // empty: the update goes through
    } cases[] = {
        {"untampered", {}, ""},
        {"file added to the share", [](SignedUpdate& T) { Write(T.Image, "planted.bpl", "planted"); },
         "Файл planted.bpl не указан в подписанном манифесте выпуска"},
        {"file changed on the share", [](SignedUpdate& T) { Write(T.Image, "core.bpl", "core v9"); },
         "Файл core.bpl не совпадает с подписанным манифестом выпуска: другая сумма SHA-256"},
        {"signature missing", [](SignedUpdate& T) { QFile::remove(T.Image + "/" + TReleaseManifest::SignatureName); },
         "Источник обновления не содержит подписи манифеста выпуска ksclient.manifest.sig"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        Renew();
        // The share marks a complete copy with the CORBA library; it is part of the release. Size
        // and time decide what a share update copies: the old module's time is apart.
        Write(Image, "srvlink.so", "corba");
        SetTime(Install + "/core.bpl", Time(1, 1));
        SignFolder(Image, Key, 5);
        if (c.Attack)
            c.Attack(*this);
        const QStringList before = Installed();
        TAppServerProcess server({"--publish", Image, "--setting", "client_update_type_default=4"});
        WriteIni(server.URL(), KeyFile("publisher.pub"));
        const TRun run = RunUpdater({"/UPDATEMODE", "/UPDATESHAREPATH:" + Image});
        if (*c.Refusal) {
            ExpectRefused(run, before, QString::fromUtf8(c.Refusal));
        } else {
            EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
            EXPECT_EQ(Read(Install + "/core.bpl"), "core v2");
            EXPECT_FALSE(QFile::exists(Install + "/old.bpl"));
        }
    }
}
