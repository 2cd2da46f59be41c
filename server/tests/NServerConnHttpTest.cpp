// The HTTP server connection: configuration, both framings against the reference server, errors.
#include "AppServerProcess.h"
#include "common/IniFiles.h"
#include "common/NError.h"
#include "http/HTTPLib_Indy.h"
#include "http/HTTPLib_WinHttp.h"
#include "http/NServerConn.Http.h"

#include <QThread>
#include <QXmlStreamReader>

namespace {

TMemIniFile Ini(const QString& AHttpSection)
{
    TMemIniFile ini;
    ini.SetText(QStringLiteral("[HTTP]\n") + AHttpSection);
    return ini;
}

QMap<QString, QString> RootAttributes(const QString& AXml)
{
    QMap<QString, QString> result;
    QXmlStreamReader reader(AXml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            for (const auto& a : reader.attributes())
                result[a.name().toString()] = a.value().toString();
            break;
        }
    }
    return result;
}

} // namespace

TEST(TfxHTTPConnection, ProxyConfiguration)
{
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(v);
    struct Case { const char* Name; const char* Section; const char* Host; const char* Port; bool Auto; const char* User; };
    const Case cases[] = {
        {"no proxy keys", "", "", "", false, ""},
        {"server switches it on, auto auth", "ProxyServer=p.local\nProxyPort=3128\n", "p.local", "3128", true, ""},
        {"enable false", "ProxyEnable=false\nProxyServer=p.local\n", "", "", false, ""},
        {"manual in lower case", "ProxyServer=p.local\nProxyAuthentication=manual\nProxyUser=u\nProxyPassword=pw\n", "p.local", "", false, "u"},
        {"TRUE is manual", "ProxyServer=p.local\nProxyAuthentication=TRUE\nProxyUser=u2\n", "p.local", "", false, "u2"},
        {"other value leaves auth untouched", "ProxyServer=p.local\nProxyAuthentication=none\nProxyUser=u\n", "p.local", "", false, ""},
        {"enabled, no server, no system setting", "ProxyEnable=TRUE\n", "", "", true, ""},
    };
    for (const Case& c : cases) {
        const TMemIniFile ini = Ini(QString::fromLatin1(c.Section));
        const ComPtr<TfxHTTPConnection> connection(new TfxHTTPConnection(&ini));
        EXPECT_EQ(connection->HTTP()->GetProxyServer(), QString::fromLatin1(c.Host)) << c.Name;
        EXPECT_EQ(connection->HTTP()->GetProxyPort(), QString::fromLatin1(c.Port)) << c.Name;
        EXPECT_EQ(connection->HTTP()->GetProxyAutoAuth(), c.Auto) << c.Name;
        EXPECT_EQ(connection->HTTP()->GetProxyUserName(), QString::fromLatin1(c.User)) << c.Name;
    }

    // The system setting is read only when the proxy is switched on without a server.
    qputenv("http_proxy", "http://sys.local:8080");
    {
        const TMemIniFile off = Ini(QString());
        EXPECT_TRUE(ComPtr<TfxHTTPConnection>(new TfxHTTPConnection(&off))->HTTP()->GetProxyServer().isEmpty());
        const TMemIniFile on = Ini(QStringLiteral("ProxyEnable=true\nURL=http://srv/app\n"));
        const ComPtr<TfxHTTPConnection> connection(new TfxHTTPConnection(&on));
        EXPECT_EQ(connection->HTTP()->GetProxyServer(), QStringLiteral("sys.local"));
        EXPECT_EQ(connection->HTTP()->GetProxyPort(), QStringLiteral("8080"));
    }
    qunsetenv("http_proxy");
}

TEST(TfxHTTPConnection, BackEndChoice)
{
    struct Case { const char* Value; bool WinHttp; };
    for (const Case& c : {Case{"", false}, Case{"WinHttp", true}, Case{"INDY", false}, Case{"other", false}}) {
        const TMemIniFile ini = Ini(QStringLiteral("HttpLib=%1\n").arg(QLatin1String(c.Value)));
        const ComPtr<TfxHTTPConnection> connection(new TfxHTTPConnection(&ini));
        EXPECT_EQ(dynamic_cast<HTTPLib_WinHttp::TfxHttpLib*>(connection->Lib().Get()) != nullptr, c.WinHttp) << c.Value;
        QString mode;
        connection->GetConnectionMode(mode);
        EXPECT_EQ(mode, QStringLiteral("HTTP"));
    }
}

class HttpConnectionTest : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() { Server = new TAppServerProcess; }
    static void TearDownTestSuite() { delete Server; Server = nullptr; }
    ComPtr<TfxHTTPConnection> Connect(const QString& APath = QStringLiteral("/"))
    {
        const TMemIniFile ini = Ini(QStringLiteral("HttpLib=%1\nURL=%2\n")
                                        .arg(QString::fromStdString(GetParam()), Server->URL(APath)));
        return ComPtr<TfxHTTPConnection>(new TfxHTTPConnection(&ini));
    }
    static TAppServerProcess* Server;
};
TAppServerProcess* HttpConnectionTest::Server = nullptr;

TEST_P(HttpConnectionTest, ProcessJobInBothFramings)
{
    auto connection = Connect();
    QString answer;
    // Before log-in the session number is 0.
    connection->ProcessJob(QStringLiteral("<TEST action=\"echo\" tag=\"Пусто & <знаки>\"/>"), false, answer);
    auto echo = RootAttributes(answer);
    EXPECT_EQ(echo[QStringLiteral("framing")], QStringLiteral("form"));
    EXPECT_EQ(echo[QStringLiteral("method")], QStringLiteral("job_process"));
    EXPECT_EQ(echo[QStringLiteral("sessionid")], QStringLiteral("0"));
    EXPECT_EQ(echo[QStringLiteral("hdr_method")], QStringLiteral("0"));
    EXPECT_EQ(echo[QStringLiteral("tag")], QStringLiteral("Пусто & <знаки>"));

    connection->SetSessionID(4711);
    // Compression asked for: raw framing; a small task stays plain, a large one is compressed.
    connection->ProcessJob(QStringLiteral("<TEST action=\"echo\" tag=\"small\"/>"), true, answer);
    echo = RootAttributes(answer);
    EXPECT_EQ(echo[QStringLiteral("framing")], QStringLiteral("raw"));
    EXPECT_EQ(echo[QStringLiteral("hdr_method")], QStringLiteral("1"));
    EXPECT_EQ(echo[QStringLiteral("hdr_sessionid")], QStringLiteral("1"));
    EXPECT_EQ(echo[QStringLiteral("sessionid")], QStringLiteral("4711"));
    EXPECT_EQ(echo[QStringLiteral("compressed")], QStringLiteral("0"));
    EXPECT_EQ(echo[QStringLiteral("content_type")], QStringLiteral("application/octet-stream"));

    const QString big = QStringLiteral("<TEST action=\"echo\" tag=\"big\" pad=\"%1\"/>").arg(QString(9000, QLatin1Char('x')));
    connection->ProcessJob(big, true, answer);
    echo = RootAttributes(answer);
    EXPECT_EQ(echo[QStringLiteral("compressed")], QStringLiteral("1"));
    EXPECT_EQ(echo[QStringLiteral("tag")], QStringLiteral("big"));

    // A compressed answer (zip_result="1") comes back decompressed.
    connection->ProcessJob(QStringLiteral("<TEST action=\"chunk\" size=\"30000\" zip_result=\"1\"/>"), false, answer);
    EXPECT_TRUE(answer.startsWith(QStringLiteral("<CHUNK size=\"30000\">"))) << answer.left(40).toStdString();

    connection->Disconnect();
    connection->ProcessJob(QStringLiteral("<TEST action=\"echo\"/>"), true, answer);
    EXPECT_EQ(RootAttributes(answer)[QStringLiteral("sessionid")], QStringLiteral("0"));
}

TEST_P(HttpConnectionTest, JobsAndMetadata)
{
    auto connection = Connect();
    const int job = connection->StartJob(QStringLiteral("<TEST action=\"echo\" tag=\"job\" polls=\"1\"/>"));
    EXPECT_GT(job, 0);
    QVariant status;
    connection->GetJobStatus(job, status);
    EXPECT_TRUE(status.toString().contains(QStringLiteral("global_completion_status=\"0\"")));
    connection->GetJobStatus(job, status);
    EXPECT_TRUE(status.toString().contains(QStringLiteral("global_completion_status=\"1\"")));
    QString result;
    connection->FetchJob(job, result);
    EXPECT_EQ(RootAttributes(result)[QStringLiteral("tag")], QStringLiteral("job"));
    EXPECT_TRUE(connection->CancelJob(job));
    EXPECT_FALSE(connection->CancelJob(987654)) << "ok=\"0\"";

    QVariant metadata;
    connection->GetMetadata(QStringLiteral("PROVIDER"), metadata);
    EXPECT_TRUE(metadata.toString().startsWith(QStringLiteral("<METADATA>")));
}

TEST_P(HttpConnectionTest, UnreachableServerIsConnectionLost)
{
    const TMemIniFile ini = Ini(QStringLiteral("HttpLib=%1\nURL=http://127.0.0.1:%2/\n")
                                    .arg(QString::fromStdString(GetParam())).arg(ClosedPort()));
    const ComPtr<TfxHTTPConnection> connection(new TfxHTTPConnection(&ini));
    QString answer;
    try {
        connection->ProcessJob(QStringLiteral("<TEST action=\"echo\"/>"), false, answer);
        FAIL() << "no exception";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Code(), E_ABORT);
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Нет соединения с сервером приложений.\r\r"))) << e.what();
        EXPECT_GT(e.Message().size(), 40);
    }
    // A reset connection is the same error.
    auto dropped = Connect(QStringLiteral("/drop"));
    try {
        dropped->FetchJob(1, answer);
        FAIL() << "no exception";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Code(), E_ABORT);
    }
}

TEST_P(HttpConnectionTest, ErrorStatusRaisesWithStatusText)
{
    auto connection = Connect(QStringLiteral("/status/500"));
    QString answer;
    try {
        connection->ProcessJob(QStringLiteral("<TEST action=\"echo\"/>"), false, answer);
        FAIL() << "no exception";
    } catch (const ENError&) {
        FAIL() << "not a connection loss";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("Internal Server Error"))) << e.what();
    }
}

TEST_P(HttpConnectionTest, ConcurrentFormAndRawRequestsKeepTheirOwnHeaders)
{
    auto connection = Connect();
    connection->SetSessionID(9);
    std::atomic<int> good{0}, bad{0};
    QList<QThread*> threads;
    for (int i = 0; i < 6; ++i) {
        threads << QThread::create([&, i] {
            const bool raw = i % 2 == 1;
            for (int k = 0; k < 15; ++k) {
                QString answer;
                const QString tag = QStringLiteral("%1-%2").arg(i).arg(k);
                connection->ProcessJob(QStringLiteral("<TEST action=\"echo\" tag=\"%1\"/>").arg(tag), raw, answer);
                const auto echo = RootAttributes(answer);
                const QString headers = raw ? QStringLiteral("1") : QStringLiteral("0");
                const bool ok = echo[QStringLiteral("tag")] == tag
                    && echo[QStringLiteral("framing")] == (raw ? QStringLiteral("raw") : QStringLiteral("form"))
                    && echo[QStringLiteral("hdr_method")] == headers && echo[QStringLiteral("hdr_sessionid")] == headers
                    && echo[QStringLiteral("sessionid")] == QStringLiteral("9");
                ++(ok ? good : bad);
            }
        });
    }
    for (QThread* t : threads)
        t->start();
    for (QThread* t : threads) {
        EXPECT_TRUE(t->wait(120000));
        delete t;
    }
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(good.load(), 90);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, HttpConnectionTest, ::testing::Values("INDY", "WINHTTP"),
                         [](const auto& AInfo) { return AInfo.param; });
