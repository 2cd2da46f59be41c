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
    // A resource description whose client component has the masks AClientMasks (the answers'
    // masks, which the release's signed scope overrules), as the server's --resources argument.
    QStringList Resources(const QStringList& AClientMasks) const
    {
        QString items;
        for (const QString& mask : AClientMasks)
            items += QStringLiteral("<ITEM PATH=\"%1\"/>").arg(mask);
        Write(FRoot.path(), "resources.xml",
              QStringLiteral("<RESOURCELIST><RESOURCE><RESOURCE NAME=\"UPDATER\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"UPDATER\"/></ITEM></RESOURCE>"
                             "<RESOURCE NAME=\"CLIENT\" REQUIRED=\"1\"><ITEM>%1</ITEM></RESOURCE></RESOURCE></RESOURCELIST>")
                  .arg(items)
                  .toUtf8());
        return {"--resources", FRoot.filePath("resources.xml")};
    }
    // The INI file moved to AFolder and linked from the installation, as a package lays it out.
    void MoveIniTo(const QString& AFolder)
    {
        ASSERT_TRUE(QDir().mkpath(AFolder));
        QFile::remove(AFolder + "/Vkt2Clnt.ini");
        ASSERT_TRUE(QFile::rename(Install + "/Vkt2Clnt.ini", AFolder + "/Vkt2Clnt.ini"));
        ASSERT_TRUE(QFile::link(AFolder + "/Vkt2Clnt.ini", Install + "/Vkt2Clnt.ini"));
    }
    void AppendToIni(const QByteArray& ALines)
    {
        Write(Install, "Vkt2Clnt.ini", Read(Install + "/Vkt2Clnt.ini").replace("[HTTP]", ALines + "[HTTP]").replace("[CORBA]", ALines + "[CORBA]"));
    }
    // Whether AName in the installation may be executed by anyone.
    bool Executable(const QString& AName) const
    {
        struct stat st {};
        return ::stat(QFile::encodeName(Install + u'/' + AName).constData(), &st) == 0 && (st.st_mode & 0111) != 0;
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
        EXPECT_TRUE(ARun.Errors.contains("Текст ошибки: ")) << ARun.Errors.toStdString();
        EXPECT_TRUE(ARun.Errors.contains(ARefusal)) << ARun.Errors.toStdString();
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
    ASSERT_EQ(runTool({"sign", "--key", privateKey, "--release", "7", "--scope", "ClientHost", "--scope", "*.bpl", "--scope", "*.dat", "--scope",
                       "MODULES\\*.*", Image}),
              0);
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
    // The floor is the installation's, written by the commit that brought the release.
    EXPECT_EQ(Read(Install + "/ksclient.release"), "7\n");
    EXPECT_TRUE(WaitFor([&] { return ClientStarts() == 1; }, 20000));
}

// The signing tool believes only what its key signed: a planted or foreign manifest never sets
// the next release, the release stays within what every reader takes, an expiry is written by
// default and never in the past, what becomes of an earlier expiry is told, and an exact file
// list refuses a planted file.
TEST_F(SignedUpdate, SigningToolBelievesOnlyWhatItsKeySigned)
{
    const QString tool = BinaryDir + "/tools/ksclient-sign/ksclient-sign";
    struct TOut {
        int Code;
        QString Text;
    };
    const auto runTool = [&](const QStringList& AArgs, const QByteArray& AInput = {}) {
        QProcess p;
        p.start(tool, AArgs);
        p.write(AInput);
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(30000));
        return TOut{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())};
    };
    const QString key = KeyFile("tool.key"), pub = KeyFile("tool.pub");
    ASSERT_EQ(runTool({"keygen", key, pub}).Code, 0);
    const auto manifest = [&] { return TReleaseManifest::Parse(Read(Image + "/" + TReleaseManifest::FileName)); };
    const QString max = QString::number(TReleaseManifest::MaxRelease);

    // The image holds a manifest another key signed, with a release near the largest.
    const TEd25519Key stranger = TEd25519Key::Generate();
    SignFolder(Image, stranger, TReleaseManifest::MaxRelease - 1);
    TOut out = runTool({"sign", "--key", key, Image});
    EXPECT_EQ(out.Code, 1);
    EXPECT_TRUE(out.Text.contains("is not signed by key") && out.Text.contains("--release")) << out.Text.toStdString();
    // Release out of range, in any spelling.
    for (const char* bad : {"1000000000000000000", "+5", "5x", "-1"})
        EXPECT_EQ(runTool({"sign", "--key", key, "--release", bad, Image}).Code, 2) << bad;

    // Signed with the key, the default expiry is written and told.
    out = runTool({"sign", "--key", key, "--release", "3", Image});
    ASSERT_EQ(out.Code, 0) << out.Text.toStdString();
    EXPECT_TRUE(out.Text.contains("the default, 90 days")) << out.Text.toStdString();
    EXPECT_TRUE(out.Text.contains(QStringLiteral(" core.bpl\n"))) << out.Text.toStdString(); // what it signs, listed
    EXPECT_EQ(manifest().Release, 3);
    EXPECT_NEAR(double(QDateTime::currentDateTimeUtc().secsTo(manifest().Expires)), 90.0 * 86400, 120);
    // Now the number is the key's own: one more by default, never lower.
    EXPECT_EQ(runTool({"sign", "--key", key, "--release", "2", Image}).Code, 1);
    out = runTool({"sign", "--key", key, "--expires", "never", Image});
    ASSERT_EQ(out.Code, 0) << out.Text.toStdString();
    EXPECT_TRUE(out.Text.contains("never expires (the earlier expiry") && out.Text.contains("is dropped")) << out.Text.toStdString();
    EXPECT_EQ(manifest().Release, 4);
    EXPECT_FALSE(manifest().Expires.isValid());
    out = runTool({"sign", "--key", key, "--expires", "2020-01-01", Image});
    EXPECT_EQ(out.Code, 1);
    EXPECT_TRUE(out.Text.contains("has passed")) << out.Text.toStdString();
    out = runTool({"sign", "--key", key, "--expires", "30d", Image});
    ASSERT_EQ(out.Code, 0) << out.Text.toStdString();
    const QDateTime thirty = manifest().Expires;
    out = runTool({"sign", "--key", key, "--expires", "keep", Image});
    ASSERT_EQ(out.Code, 0) << out.Text.toStdString();
    EXPECT_TRUE(out.Text.contains("(the earlier expiry, kept)")) << out.Text.toStdString();
    EXPECT_EQ(manifest().Expires, thirty);
    out = runTool({"sign", "--key", key, Image});
    EXPECT_TRUE(out.Text.contains("is replaced")) << out.Text.toStdString();

    // The largest release is signed and verified; nothing can follow it.
    ASSERT_EQ(runTool({"sign", "--key", key, "--release", max, Image}).Code, 0);
    out = runTool({"verify", "--key", pub, Image});
    EXPECT_EQ(out.Code, 0) << out.Text.toStdString();
    out = runTool({"sign", "--key", key, Image});
    EXPECT_EQ(out.Code, 1);
    EXPECT_TRUE(out.Text.contains("the largest clients read")) << out.Text.toStdString();

    // The exact list: a planted file is named and nothing is signed.
    const QByteArray before = Read(Image + "/" + TReleaseManifest::FileName);
    Write(Image, "planted.bpl", "planted");
    const QByteArray list = "ClientHost\ncore.bpl\nMODULES/forms.bpl\nbig.dat\n";
    out = runTool({"sign", "--key", key, "--release", max, "--files", "-", Image}, list);
    EXPECT_EQ(out.Code, 1);
    EXPECT_TRUE(out.Text.contains("planted.bpl: in")) << out.Text.toStdString();
    EXPECT_EQ(Read(Image + "/" + TReleaseManifest::FileName), before);
    QFile::remove(Image + "/planted.bpl");
    out = runTool({"sign", "--key", key, "--release", max, "--scope", "*.bpl", "--files", "-", Image}, list);
    EXPECT_EQ(out.Code, 0) << out.Text.toStdString();
    EXPECT_EQ(manifest().Scope, QStringList{"*.bpl"});
    // A name that differs only by case is a problem for verify too.
    ASSERT_TRUE(QFile::rename(Image + "/core.bpl", Image + "/Core.bpl"));
    out = runTool({"verify", "--key", pub, Image});
    EXPECT_EQ(out.Code, 1);
    EXPECT_TRUE(out.Text.contains("Core.bpl: listed in the manifest as core.bpl")) << out.Text.toStdString();
}

// The attacks on an update from the server: each refused before the commit, on both HTTP back
// ends and over CORBA where the bytes pass through them; a left-over copy that cannot be the
// release's is fetched again instead of failing the run.
TEST_F(SignedUpdate, AttacksOnTheServerUpdateAreRefused)
{
    const TEd25519Key stranger = TEd25519Key::Generate();
    using TStep = std::function<void(SignedUpdate&)>;
    const struct {
        const char* Case;
        TStep Attack;
        std::function<QStringList(SignedUpdate&)> ServerArgs;
        const char* Refusal; // null: the run goes through and brings the release
        bool EveryTransport; // else INDY only
        TStep AfterIni = {};
    } cases[] = {
        {"file and CRC changed together on the way", {}, [](SignedUpdate&) { return QStringList{"--tamper", "core.bpl"}; },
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
        // The scope is the signed one, not the answers' masks.
        {"masks narrowed by the answers", {}, [](SignedUpdate& T) { return T.Resources({"CLIENTHOST"}); },
         "Файл core.bpl установки не совпадает с подписанным манифестом выпуска", false},
        {"masks that match nothing", {}, [](SignedUpdate& T) { return T.Resources({"NOTHING.XYZ"}); },
         "Файл MODULES\\forms.bpl из подписанного манифеста выпуска отсутствует в установке", false},
        {"mask * takes the updater, the INI file and a key file", [](SignedUpdate& T) { T.Key.SavePublic(T.Install + "/publisher.pub"); },
         [](SignedUpdate& T) { return T.Resources({"*"}); }, "вне состава подписанного выпуска: удалять его нельзя", false},
        {"delete of a file outside the scope", {}, [](SignedUpdate& T) { return T.Resources({"CLIENTHOST", "*.BPL", "*.DAT", "MODULES\\*.*", "*.TXT"}); },
         "Файл notes.txt вне состава подписанного выпуска: удалять его нельзя", false},
        // The floor is the installation's.
        {"release below the installation's floor", [](SignedUpdate& T) { Write(T.Install, "ksclient.release", "6\n"); }, {},
         "Манифест выпуска ksclient.manifest устарел: выпуск 5 старше принятого ранее выпуска 6", false},
        {"floor that cannot be read", [](SignedUpdate& T) { Write(T.Install, "ksclient.release", "six\n"); }, {},
         "Не удалось прочитать принятый выпуск установки", false},
        // Names match exactly.
        {"name that differs by case",
         [](SignedUpdate& T) { ASSERT_TRUE(QFile::rename(T.Image + "/core.bpl", T.Image + "/CORE.BPL")); }, {},
         "Файл CORE.BPL не указан в подписанном манифесте выпуска: там он записан как core.bpl", false},
        {"name that differs by Unicode folding",
         [](SignedUpdate& T) { ASSERT_TRUE(QFile::rename(T.Image + "/MODULES/forms.bpl", T.Image + QStringLiteral("/MODULES/form\u017F.bpl"))); }, {},
         "не указан в подписанном манифесте выпуска: там он записан как MODULES\\forms.bpl", false},
        // The CORBA library arrives under its own name and is checked as the library.
        {"CORBA library changed on the way",
         [](SignedUpdate& T) {
             Write(T.Image, "srvlink.so", "corba v2");
             SignFolder(T.Image, T.Key, 5);
         },
         [](SignedUpdate&) { return QStringList{"--tamper", "srvlink.so"}; }, "Файл srvlink.so не совпадает с подписанным манифестом выпуска: другая сумма SHA-256",
         false},
        // A tampered copy left by an earlier run, whose CRC-32 matches the tampered answer, is
        // hashed again and fetched anew; the tampered bytes are refused and never left executable.
        {"tampered ClientHost.~new left over",
         [](SignedUpdate& T) {
             QByteArray bytes = Read(T.Image + "/ClientHost");
             bytes[0] = char(bytes[0] ^ 0x20);
             Write(T.Install, "ClientHost.~new", bytes);
         },
         [](SignedUpdate&) { return QStringList{"--tamper", "ClientHost"}; }, "Файл ClientHost не совпадает с подписанным манифестом выпуска: другая сумма SHA-256",
         false},
        {"left-over copy longer than the manifest says", [](SignedUpdate& T) { Write(T.Install, "core.bpl.~new", Pattern(5000, 3)); }, {}, nullptr, false},
        {"left-over copy of the right size, other bytes", [](SignedUpdate& T) { Write(T.Install, "core.bpl.~new", "core v9"); }, {}, nullptr, false},
        // The check cannot be switched off, and key files are read where the INI file lies.
        {"empty trusted-key line added", [&](SignedUpdate& T) { SignFolder(T.Image, stranger, 5); }, {},
         "Подпись манифеста выпуска ksclient.manifest не подтверждается ни одним доверенным ключом", false,
         [](SignedUpdate& T) { T.AppendToIni("UpdateTrustedKeys=\r\n"); }},
        {"trusted-key value that names no key", {}, {}, "Параметр UpdateTrustedKeys=; файла", false,
         [](SignedUpdate& T) { Write(T.Install, "Vkt2Clnt.ini", Read(T.Install + "/Vkt2Clnt.ini").replace(QFile::encodeName(T.KeyFile("publisher.pub")), ";")); }},
        {"relative key read beside the INI file's link",
         [&](SignedUpdate& T) {
             SignFolder(T.Image, stranger, 5);
             stranger.SavePublic(T.Install + "/publisher.pub");
             ASSERT_TRUE(QDir().mkpath(T.Home + "/etc"));
             T.Key.SavePublic(T.Home + "/etc/publisher.pub");
         },
         {}, "Подпись манифеста выпуска ksclient.manifest не подтверждается ни одним доверенным ключом", false,
         [](SignedUpdate& T) {
             Write(T.Install, "Vkt2Clnt.ini", Read(T.Install + "/Vkt2Clnt.ini").replace(QFile::encodeName(T.KeyFile("publisher.pub")), "publisher.pub"));
             T.MoveIniTo(T.Home + "/etc");
         }},
        {"key file that cannot be read", {}, {}, "Не удалось прочитать файл ключа: ", false,
         [](SignedUpdate& T) {
             ASSERT_TRUE(QDir().mkpath(T.Home + "/keys/dir.pub"));
             T.AppendToIni(("UpdateTrustedKeys=" + T.Home + "/keys/dir.pub\r\n").toUtf8());
         }},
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
            const QStringList extra = c.ServerArgs ? c.ServerArgs(*this) : QStringList();
            TAppServerProcess server(PublishArgs(extra + (corba ? QStringList{"--corba-port", "0"} : QStringList())));
            if (corba)
                WriteCorbaIni(server.CorbaPort(), KeyFile("publisher.pub"));
            else
                WriteIni(server.URL(), KeyFile("publisher.pub"), transport);
            if (c.AfterIni)
                c.AfterIni(*this);
            const QStringList before = Installed();
            const TRun run = RunUpdater();
            if (!c.Refusal) {
                EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
                ExpectInStep();
                EXPECT_FALSE(QFile::exists(Install + "/core.bpl.~new"));
                continue;
            }
            ExpectRefused(run, before, QString::fromUtf8(c.Refusal));
            if (QByteArrayView(c.Case) == "file larger than the manifest says") {
                // The download stops at the stated size: three chunks of the file, not ten.
                EXPECT_LE(ChunkRequestsFor("big.dat").size(), 5);
            }
            EXPECT_FALSE(Executable("ClientHost.~new"));
            for (const char* kept : {"updater", "Vkt2Clnt.ini", "notes.txt"})
                EXPECT_TRUE(QFile::exists(Install + "/" + kept)) << kept;
        }
}

// The CORBA library from the server arrives under its arrival name, is checked as the library,
// and the client moves it into place when it starts again.
TEST_F(SignedUpdate, CorbaLibraryArrivesCheckedAndTakesItsPlace)
{
    Write(Image, "srvlink.so", "corba v2");
    SignFolder(Image, Key, 5);
    TAppServerProcess server(PublishArgs());
    WriteIni(server.URL(), KeyFile("publisher.pub"));
    const TRun run = RunUpdater();
    ASSERT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    ASSERT_TRUE(WaitFor([&] { return ClientStarts() == 1; }, 20000));
    EXPECT_EQ(Read(Install + "/srvlink.so"), "corba v2");
    EXPECT_FALSE(QFile::exists(Install + "/_SRVLINK.SO"));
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

// The same from a shared folder of kind 4: a file added to the share or changed on it, a share
// without the signature, answers that narrow or widen the masks, look-alike names, a FIFO in
// place of the manifest and a floor above the release are refused; left-over copies that cannot
// be the release's are copied again; the signed share updates.
TEST_F(SignedUpdate, AttacksOnTheShareUpdateAreRefused)
{
    const struct {
        const char* Case;
        std::function<void(SignedUpdate&)> Attack;
        const char* Refusal; // empty: the update goes through
        QStringList ClientMasks = {};  // the answers' masks; empty: the server's own
    } cases[] = {
        {"untampered", {}, ""},
        {"file added to the share", [](SignedUpdate& T) { Write(T.Image, "planted.bpl", "planted"); },
         "Файл planted.bpl не указан в подписанном манифесте выпуска"},
        {"file changed on the share", [](SignedUpdate& T) { Write(T.Image, "core.bpl", "core v9"); },
         "Файл core.bpl не совпадает с подписанным манифестом выпуска: другая сумма SHA-256"},
        {"signature missing", [](SignedUpdate& T) { QFile::remove(T.Image + "/" + TReleaseManifest::SignatureName); },
         "Источник обновления не содержит подписи манифеста выпуска ksclient.manifest.sig"},
        {"masks narrowed by the answers", {}, "Файл core.bpl установки не совпадает с подписанным манифестом выпуска", {"CLIENTHOST", "*.SO"}},
        // Masks that take nothing but the share's marker (with none, the share is no copy).
        {"masks that match next to nothing", {}, "Файл MODULES\\forms.bpl из подписанного манифеста выпуска отсутствует в установке", {"SRVLINK.SO"}},
        {"mask * takes the updater and the INI file", {}, "вне состава подписанного выпуска: удалять его нельзя", {"*"}},
        {"name that differs by case", [](SignedUpdate& T) { ASSERT_TRUE(QFile::rename(T.Image + "/core.bpl", T.Image + "/CORE.BPL")); },
         "Файл CORE.BPL не указан в подписанном манифесте выпуска: там он записан как core.bpl"},
        {"FIFO in place of the manifest",
         [](SignedUpdate& T) {
             QFile::remove(T.Image + "/" + TReleaseManifest::FileName);
             ASSERT_EQ(::mkfifo(QFile::encodeName(T.Image + "/" + TReleaseManifest::FileName).constData(), 0644), 0);
         },
         "(это не обычный файл)"},
        {"link in place of the manifest",
         [](SignedUpdate& T) {
             ASSERT_TRUE(QFile::rename(T.Image + "/" + TReleaseManifest::FileName, T.Home + "/elsewhere"));
             ASSERT_TRUE(QFile::link(T.Home + "/elsewhere", T.Image + "/" + TReleaseManifest::FileName));
         },
         "(это ссылка, а не файл)"},
        {"release below the installation's floor", [](SignedUpdate& T) { Write(T.Install, "ksclient.release", "9\n"); },
         "Манифест выпуска ksclient.manifest устарел: выпуск 5 старше принятого ранее выпуска 9"},
        {"link in place of a file on the share",
         [](SignedUpdate& T) {
             ASSERT_TRUE(QFile::rename(T.Image + "/core.bpl", T.Home + "/core.bpl"));
             ASSERT_TRUE(QFile::link(T.Home + "/core.bpl", T.Image + "/core.bpl"));
         },
         "Не удалось обновить файл: core.bpl"},
        // The share's modes are not the installation's: 0777 on the share, 0644 installed.
        {"modes set by the share", [](SignedUpdate& T) { ::chmod(QFile::encodeName(T.Image + "/core.bpl").constData(), 0777); }, ""},
        {"left-over copy longer than the manifest says", [](SignedUpdate& T) { Write(T.Install, "core.bpl.~new", Pattern(5000, 3)); }, ""},
        {"left-over copy of the right size, other bytes", [](SignedUpdate& T) { Write(T.Install, "core.bpl.~new", "core v9"); }, ""},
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
        QStringList args{"--publish", Image, "--setting", "client_update_type_default=4"};
        if (!c.ClientMasks.isEmpty())
            args += Resources(c.ClientMasks);
        TAppServerProcess server(args);
        WriteIni(server.URL(), KeyFile("publisher.pub"));
        const TRun run = RunUpdater({"/UPDATEMODE", "/UPDATESHAREPATH:" + Image});
        if (*c.Refusal) {
            ExpectRefused(run, before, QString::fromUtf8(c.Refusal));
            for (const char* kept : {"updater", "Vkt2Clnt.ini", "notes.txt"})
                EXPECT_TRUE(QFile::exists(Install + "/" + kept)) << kept;
        } else {
            EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
            EXPECT_EQ(Read(Install + "/core.bpl"), "core v2");
            EXPECT_FALSE(QFile::exists(Install + "/old.bpl"));
            EXPECT_FALSE(QFile::exists(Install + "/core.bpl.~new"));
            EXPECT_EQ(Read(Install + "/ksclient.release"), "5\n");
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(Install + "/core.bpl").constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
        }
    }
}
