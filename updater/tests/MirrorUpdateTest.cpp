// The update from mirrors end to end: the real updater (update mode, no display) opens its session
// at the reference server and takes the files from nginx serving the signed image, on both HTTP
// back ends; a partial download resumed by Range, a tampered file and a dead mirror left for the
// next one and for the server, and a caching proxy in front of the origin serving many clients.
// Also the pieces: mirror lists, file addresses, and the comparison with the manifest.
#include "updater/engines/MirrorSource.h"
#include "updater/tests/SignedImage.h"

#include "server/tests/AppServerProcess.h"
#include "server/tests/NginxProcess.h"

#include "common/NError.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <gtest/gtest.h>

using namespace TestFiles;

namespace {

const QString BinaryDir = QStringLiteral(KS_BINARY_DIR);

// One installation and its user's home, updated by the real updater.
struct TClient {
    QString Install, Home;

    TClient(const QString& ARoot)
        : Install(ARoot + "/install"), Home(ARoot + "/home")
    {
        for (const QString& dir : {Install, Home + "/runtime"})
            EXPECT_TRUE(QDir().mkpath(dir));
        QFile::setPermissions(Home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_TRUE(QFile::copy(BinaryDir + "/updater/updater", Install + "/updater"));
        EXPECT_TRUE(QFile::copy(BinaryDir + "/tools/clienthost/ClientHost", Install + "/ClientHost"));
    }
    void WriteIni(const QString& AURL, const QString& AKeys, const QString& AMirrors, const char* AHttpLib = "INDY") const
    {
        Write(Install, "Vkt2Clnt.ini",
              QStringLiteral("[SERVER]\r\nServerMode=HTTP\r\nUpdateTrustedKeys=%1\r\nUpdateMirror=%2\r\n[HTTP]\r\nURL=%3\r\n"
                             "HttpLib=%4\r\nStallTimeout=10\r\n")
                  .arg(AKeys, AMirrors, AURL, QString::fromLatin1(AHttpLib))
                  .toUtf8());
    }
    QProcess* Start() const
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
        auto* p = new QProcess;
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(Install);
        p->start(Install + "/updater", {"/UPDATEMODE"});
        return p;
    }
    // Runs the updater to its end: its exit code, and standard error in AErrors.
    int Run(QString* AErrors = nullptr) const
    {
        std::unique_ptr<QProcess> p(Start());
        if (!p->waitForFinished(120000)) {
            p->kill();
            p->waitForFinished(5000);
            ADD_FAILURE() << "the updater did not end";
        }
        const QString errors = QString::fromUtf8(p->readAllStandardError());
        if (AErrors)
            *AErrors = errors;
        return p->exitCode();
    }
    QString BootLog() const { return QString::fromUtf8(Read(Home + "/data/ClientUpdater/ClientLog/VktBoot.log")); }
    // Every file of AImage (the manifest's own two aside) is in the installation byte for byte.
    void ExpectInStep(const QString& AImage) const
    {
        QDirIterator it(AImage, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString rel = QDir(AImage).relativeFilePath(it.next());
            if (!TReleaseManifest::IsOwnFile(rel)) {
                EXPECT_TRUE(Read(Install + u'/' + rel) == Read(AImage + u'/' + rel)) << rel.toStdString();
            }
        }
    }
};

// The GET lines of an nginx access log for the file whose URI is AURI.
QStringList Gets(const QStringList& ALog, const QString& AURI)
{
    QStringList result;
    for (const QString& line : ALog)
        if (line.section(u' ', 0, 0) == QLatin1String("GET") && line.section(u' ', 1, 1) == AURI)
            result << line;
    return result;
}

} // namespace

class MirrorUpdate : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (!TNginxProcess::Available())
            GTEST_SKIP() << "nginx is not installed";
        ASSERT_TRUE(FRoot.isValid());
        Image = FRoot.filePath("image");
        Keys = FRoot.filePath("keys");
        ASSERT_TRUE(QDir().mkpath(Image) && QDir().mkpath(Keys));
        ASSERT_TRUE(QFile::copy(BinaryDir + "/tools/clienthost/ClientHost", Image + "/ClientHost"));
        Write(Image, "core.bpl", "core v2");
        Write(Image, "MODULES/forms.bpl", "forms");
        Write(Image, "MODULES/Отчеты и формы.bpl", "reports");
        Write(Image, "big.dat", Pattern(3000000, 1));
        Key.SavePublic(KeyFile());
        SignFolder(Image, Key, 5);
    }
    QString KeyFile() const { return Keys + "/publisher.pub"; }
    // A client whose installation is the older release.
    TClient OldClient(const QString& AName)
    {
        TClient client(FRoot.filePath(AName));
        Write(client.Install, "core.bpl", "core v1");
        Write(client.Install, "old.bpl", "no longer published");
        Write(client.Install, "notes.txt", "not the client's");
        return client;
    }
    QStringList PublishArgs() const { return {"--publish", Image, "--request-log", FRoot.filePath("requests.log")}; }
    int ChunkRequests() const { return int(QString::fromUtf8(Read(FRoot.filePath("requests.log"))).count("action=\"get_file\"")); }

    QTemporaryDir FRoot;
    QString Image, Keys;
    TEd25519Key Key = TEd25519Key::Generate();
};

// The files come from nginx, each once over one kept connection; the server only opens the
// session and gives the settings. A second run finds nothing to fetch.
TEST_P(MirrorUpdate, FromNginxServingTheSignedImage)
{
    TAppServerProcess server(PublishArgs());
    TNginxProcess nginx({Image, {}, {}, {}, {}});
    ASSERT_TRUE(nginx.Started());
    const TClient client = OldClient("client");
    client.WriteIni(server.URL(), KeyFile(), nginx.URL("/"), GetParam());
    QString errors;
    ASSERT_EQ(client.Run(&errors), 0) << errors.toStdString() << client.BootLog().toStdString();
    client.ExpectInStep(Image);
    EXPECT_FALSE(QFile::exists(client.Install + "/old.bpl"));
    EXPECT_EQ(Read(client.Install + "/notes.txt"), "not the client's");
    EXPECT_EQ(ChunkRequests(), 0);
    const QStringList log = nginx.AccessLog();
    for (const char* uri : {"/ksclient.manifest", "/ksclient.manifest.sig", "/core.bpl", "/big.dat", "/MODULES/forms.bpl",
                            "/MODULES/%D0%9E%D1%82%D1%87%D0%B5%D1%82%D1%8B%20%D0%B8%20%D1%84%D0%BE%D1%80%D0%BC%D1%8B.bpl"})
        EXPECT_EQ(Gets(log, QString::fromLatin1(uri)).size(), 1) << uri << "\n" << log.join(u'\n').toStdString();
    // One connection carried them all.
    for (const QString& line : log)
        EXPECT_EQ(line.section(u' ', 6, 6), log[0].section(u' ', 6, 6)) << line.toStdString();
    EXPECT_TRUE(client.BootLog().contains("Update from mirrors: " + nginx.URL("/"))) << client.BootLog().toStdString();

    ASSERT_EQ(client.Run(&errors), 0) << errors.toStdString();
    const QStringList second = nginx.AccessLog().mid(log.size());
    EXPECT_EQ(second.size(), 2) << second.join(u'\n').toStdString(); // the manifest and its signature only
}

// A download cut short by an earlier run goes on at its byte with Range; a file of the right size
// whose bytes are not the manifest's is fetched again whole.
TEST_P(MirrorUpdate, PartialDownloadResumesByRange)
{
    TAppServerProcess server(PublishArgs());
    TNginxProcess nginx({Image, {}, {}, {}, {}});
    ASSERT_TRUE(nginx.Started());
    const TClient client = OldClient("client");
    const QByteArray big = Read(Image + "/big.dat");
    Write(client.Install, "big.dat.~new", big.left(1234567));
    Write(client.Install, "MODULES/forms.bpl.~new", "FORMS");
    client.WriteIni(server.URL(), KeyFile(), nginx.URL("/"), GetParam());
    QString errors;
    ASSERT_EQ(client.Run(&errors), 0) << errors.toStdString() << client.BootLog().toStdString();
    client.ExpectInStep(Image);
    const QStringList log = nginx.AccessLog();
    const QStringList bigGets = Gets(log, "/big.dat");
    ASSERT_EQ(bigGets.size(), 1) << log.join(u'\n').toStdString();
    EXPECT_EQ(bigGets[0].section(u' ', 2, 4), QStringLiteral("206 %1 \"bytes=1234567-\"").arg(big.size() - 1234567));
    // "FORMS" has the size of "forms" but not its digest: fetched again from the start.
    const QStringList formsGets = Gets(log, "/MODULES/forms.bpl");
    ASSERT_EQ(formsGets.size(), 1);
    EXPECT_EQ(formsGets[0].section(u' ', 2, 4), QStringLiteral("200 5 \"-\""));
    EXPECT_EQ(ChunkRequests(), 0);
}

// A mirror that cannot be reached and one that serves a changed file are left; the good mirror
// after them serves the rest. With no good mirror, the application server serves the update.
TEST_P(MirrorUpdate, DeadAndTamperedMirrorsAreLeftForTheNextAndTheServer)
{
    const QString tampered = FRoot.filePath("tampered");
    ASSERT_TRUE(QDir().mkpath(tampered));
    for (const char* name : {"ClientHost", "core.bpl", "MODULES/forms.bpl", "MODULES/Отчеты и формы.bpl", "big.dat",
                                "ksclient.manifest", "ksclient.manifest.sig"})
        Write(tampered, QString::fromUtf8(name), Read(Image + "/" + QString::fromUtf8(name)));
    QByteArray changed = Read(Image + "/big.dat");
    changed[2000000] = char(changed[2000000] ^ 1);
    Write(tampered, "big.dat", changed);

    TAppServerProcess server(PublishArgs());
    TNginxProcess bad({tampered, {}, {}, {}, {}});
    TNginxProcess good({Image, {}, {}, {}, {}});
    ASSERT_TRUE(bad.Started() && good.Started());
    const QString dead = QStringLiteral("http://127.0.0.1:%1/").arg(ClosedPort());
    {
        const TClient client = OldClient("client1");
        client.WriteIni(server.URL(), KeyFile(), dead + ";" + bad.URL("/") + " " + good.URL("/"), GetParam());
        QString errors;
        ASSERT_EQ(client.Run(&errors), 0) << errors.toStdString() << client.BootLog().toStdString();
        client.ExpectInStep(Image);
        EXPECT_EQ(ChunkRequests(), 0);
        EXPECT_EQ(Gets(bad.AccessLog(), "/big.dat").size(), 1);
        EXPECT_EQ(Gets(good.AccessLog(), "/big.dat").size(), 1);
        EXPECT_TRUE(client.BootLog().contains("Mirror left: " + dead)) << client.BootLog().toStdString();
        EXPECT_TRUE(client.BootLog().contains("Mirror left: " + bad.URL("/") + ": big.dat does not match the signed manifest"))
            << client.BootLog().toStdString();
    }
    {
        const TClient client = OldClient("client2");
        client.WriteIni(server.URL(), KeyFile(), dead + ";" + bad.URL("/"), GetParam());
        QString errors;
        ASSERT_EQ(client.Run(&errors), 0) << errors.toStdString() << client.BootLog().toStdString();
        client.ExpectInStep(Image);
        EXPECT_TRUE(client.BootLog().contains("the application server serves the update")) << client.BootLog().toStdString();
        // The files the bad mirror served right before big.dat (the manifest's order) stayed as
        // checked ".~new" files and were taken as they were; big.dat and the ones after it came
        // from the server.
        const QString requests = QString::fromUtf8(Read(FRoot.filePath("requests.log")));
        EXPECT_TRUE(requests.contains("file_name=\"big.dat\"")) << requests.toStdString();
        EXPECT_TRUE(requests.contains("file_name=\"core.bpl\"")) << requests.toStdString();
        EXPECT_FALSE(requests.contains("forms.bpl")) << requests.toStdString();
        EXPECT_EQ(Gets(bad.AccessLog(), "/MODULES/forms.bpl").size(), 2); // once for each client
    }
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, MirrorUpdate, ::testing::Values("INDY", "WINHTTP"),
                         [](const ::testing::TestParamInfo<const char*>& AInfo) { return std::string(AInfo.param); });

class MirrorSetup : public MirrorUpdate {};

// Mirrors without a trusted key to check them by are not used, and the user is told; the server
// serves the update as it always did.
TEST_F(MirrorSetup, MirrorWithoutTrustedKeyIsRefusedAndTold)
{
    TAppServerProcess server(PublishArgs());
    TNginxProcess nginx({Image, {}, {}, {}, {}});
    ASSERT_TRUE(nginx.Started());
    const TClient client = OldClient("client");
    client.WriteIni(server.URL(), QString(), nginx.URL("/"));
    QString errors;
    ASSERT_EQ(client.Run(&errors), 0) << errors.toStdString();
    EXPECT_TRUE(errors.contains("Зеркала обновления не используются: в файле параметров не указаны доверенные ключи")) << errors.toStdString();
    EXPECT_TRUE(nginx.AccessLog().isEmpty());
    EXPECT_GT(ChunkRequests(), 0);
    client.ExpectInStep(Image);
}

// Several clients at once through a caching proxy in front of the origin: the origin serves each
// file once, the cache serves the rest.
TEST_F(MirrorSetup, CachingProxyServesEachFileOnceForManyClients)
{
    TAppServerProcess server(PublishArgs());
    TNginxProcess origin({Image, {}, {}, {}, {}});
    ASSERT_TRUE(origin.Started());
    TNginxProcess cache({{}, origin.URL(""), {}, {}, {}});
    ASSERT_TRUE(cache.Started());
    constexpr int Clients = 4;
    std::vector<TClient> clients;
    for (int i = 0; i < Clients; ++i) {
        clients.push_back(OldClient(QStringLiteral("client%1").arg(i)));
        // One client has a partial download: its Range is served from the cache too.
        if (i == 1)
            Write(clients.back().Install, "big.dat.~new", Read(Image + "/big.dat").left(1000000));
        clients.back().WriteIni(server.URL(), KeyFile(), cache.URL("/"), i % 2 ? "WINHTTP" : "INDY");
    }
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const TClient& client : clients)
        runs.emplace_back(client.Start());
    for (int i = 0; i < Clients; ++i) {
        EXPECT_TRUE(runs[i]->waitForFinished(120000));
        EXPECT_EQ(runs[i]->exitCode(), 0) << runs[i]->readAllStandardError().constData() << clients[i].BootLog().toStdString();
        clients[i].ExpectInStep(Image);
    }
    const QStringList originLog = origin.AccessLog();
    for (const char* uri : {"/core.bpl", "/big.dat", "/MODULES/forms.bpl", "/ksclient.manifest", "/ksclient.manifest.sig"})
        EXPECT_EQ(Gets(originLog, QString::fromLatin1(uri)).size(), 1) << uri << "\n" << originLog.join(u'\n').toStdString();
    const QStringList cacheLog = cache.AccessLog();
    EXPECT_EQ(Gets(cacheLog, "/big.dat").size(), Clients);
    EXPECT_EQ(ChunkRequests(), 0);
}

// The pieces: the INI value, the addresses of files, the comparison with the manifest.
TEST(MirrorSource, ListsAndAddresses)
{
    EXPECT_EQ(ParseMirrorList(" http://a/x ; https://b:8443/img/  http://c"),
              QStringList({"http://a/x/", "https://b:8443/img/", "http://c/"}));
    EXPECT_TRUE(ParseMirrorList("  ").isEmpty());
    for (const char* bad : {"ftp://a/", "a/b", "http:///x"})
        EXPECT_THROW(ParseMirrorList(QString::fromLatin1(bad)), ENError) << bad;
    EXPECT_EQ(MirrorFileURL("http://m/img/", "MODULES\\Отчет 1#.bpl"), "http://m/img/MODULES/%D0%9E%D1%82%D1%87%D0%B5%D1%82%201%23.bpl");
    EXPECT_EQ(MirrorFileURL("http://m/", "a%b?c.dll"), "http://m/a%25b%3Fc.dll");
}

TEST(MirrorSource, ComparisonWithTheManifest)
{
    QTemporaryDir root;
    const QString image = root.filePath("image"), install = root.filePath("install");
    Write(image, "same.bpl", "same");
    Write(image, "changed.bpl", "new!");  // same size as the installed one, other bytes
    Write(image, "longer.bpl", "longer now");
    Write(image, "SUB/new.bpl", "new");
    Write(image, "Case.bpl", "case");
    Write(image, "other.txt", "no mask takes it");
    Write(install, "same.bpl", "same");
    Write(install, "changed.bpl", "old!");
    Write(install, "longer.bpl", "short");
    Write(install, "gone.bpl", "gone");
    Write(install, "case.bpl", "case");
    Write(install, "kept.txt", "no mask takes it");
    Write(install, "same.bpl.~new", "a copy kept by a run");
    Write(install, "ksclient.manifest", "the manifest's own");
    // As the client reads it: the signed text's order.
    const TReleaseManifest manifest = TReleaseManifest::Parse(TReleaseManifest::OfFolder(image).Text());
    QStringList result;
    for (const TManifestChange& c : CompareWithManifest(manifest, install, {"*.bpl", "SUB\\*.*", "ksclient.*"}))
        result << (c.Action == actCopy ? "copy " : "delete ") + c.Name;
    EXPECT_EQ(result, QStringList({"copy Case.bpl", "copy SUB\\new.bpl", "copy changed.bpl", "copy longer.bpl", "delete case.bpl",
                                   "delete gone.bpl"}));
}
