// Both HTTP back ends against real peers on loopback: the reference server and tinyproxy.
#include "server/tests/AppServerProcess.h"
#include "server/http/HTTPClient.h"
#include "server/http/HTTPLib_Indy.h"
#include "server/http/HTTPLib_WinHttp.h"

#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>
#include <cerrno>
#include <sys/socket.h>
#include <netinet/in.h>
#include <thread>
#include <unistd.h>

namespace {

// Every name but "INDY" gives the WinHttp back end. The two names in use are the values given to
// INSTANTIATE_TEST_SUITE_P below, and tests that expect different behaviour compare GetParam()
// with the same strings.
IfxHttpLibPtr MakeLib(const std::string& AName)
{
    return AName == "INDY" ? CreateHttpLibIndy() : CreateHttpLibWinHttp();
}

// Rewinds first, so the whole body comes back wherever an earlier read left the position. The
// bytes are decoded as UTF-8 without a look at the answer's Content-Type.
QString Body(const IfxHttpResponsePtr& AResponse)
{
    QIODevice* doc = AResponse->Document();
    doc->seek(0);
    return QString::fromUtf8(doc->readAll());
}

// Builds the form whose task asks the server to echo. The tag goes into the XML attribute
// unescaped, so it must hold no double quote, "<" or "&"; the encoding that follows protects the
// form, not the XML.
QString EchoForm(const QString& ATag)
{
    TfxHttpParams form;
    form.Add(QStringLiteral("method"), QStringLiteral("job_process"));
    form.Add(QStringLiteral("sessionid"), 77);
    form.Add(QStringLiteral("task"), QStringLiteral("<TEST action=\"echo\" tag=\"%1\"/>").arg(ATag));
    return form.Encode();
}

// Runs AFn on ACount threads at once (Qt threads, so the per-exchange back end has its event loop).
void RunThreads(int ACount, const std::function<void(int)>& AFn)
{
    // Three separate loops: the threads are all created, then all started, then waited for.
    // Starting and waiting in one loop would run them one after another, and a call that needs two
    // requests at the same time, such as the barrier in the pool test, could not be met. Each
    // thread holds its own copy of AFn and of its index.
    QList<QThread*> threads;
    for (int i = 0; i < ACount; ++i)
        threads << QThread::create([=] { AFn(i); });
    for (QThread* t : threads)
        t->start();
    for (QThread* t : threads) {
        // The callers' lambdas refer to their local variables, so the threads are waited for
        // before this returns. The limit of 60 seconds turns a hang into a failed expectation.
        EXPECT_TRUE(t->wait(60000));
        delete t;
    }
}

// One server process serves the tests of both back ends: googletest sets the suite up once for all
// its parameters. A test may therefore compare what the server reports within itself, such as
// client ports, but must not count on a server nobody has talked to.
class HttpLibTest : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() { Server = new TAppServerProcess; }
    static void TearDownTestSuite() { delete Server; Server = nullptr; }
    static TAppServerProcess* Server;
};
TAppServerProcess* HttpLibTest::Server = nullptr;

} // namespace

TEST_P(HttpLibTest, FormPostReachesServerAsUtf8)
{
    const IfxHttpRequestPtr request = TfxHttpRequest::Create(MakeLib(GetParam()));
    IfxHttpResponsePtr response;
    // The Cyrillic letters take two bytes each in UTF-8, so the tag compares equal below only if
    // the form encoding, the server's decoding and the decoding of the answer all agree.
    ASSERT_TRUE(request->Post(Server->URL(), EchoForm(QStringLiteral("Проверка связи")), QString(), response));
    EXPECT_EQ(response->StatusCode(), 200);
    const auto echo = RootAttributes(Body(response));
    EXPECT_EQ(echo[QStringLiteral("framing")], QStringLiteral("form"));
    EXPECT_EQ(echo[QStringLiteral("sessionid")], QStringLiteral("77"));
    EXPECT_EQ(echo[QStringLiteral("tag")], QStringLiteral("Проверка связи"));
    EXPECT_EQ(echo[QStringLiteral("content_type")], QStringLiteral("application/x-www-form-urlencoded;charset=utf-8"));
    EXPECT_FALSE(HttpHeaderValue(response->Headers(), QStringLiteral("content-length")).isEmpty());

    QString text;
    // The overload that hands out the text instead of a response, used on the same request object:
    // the tag must be that of the second form and not of the first.
    ASSERT_TRUE(request->Post(Server->URL(), EchoForm(QStringLiteral("t2")), text));
    EXPECT_EQ(RootAttributes(text)[QStringLiteral("tag")], QStringLiteral("t2"));
}

// A form body as curl and browsers write it: "+" stands for a blank, "%2B" for a plus sign.
TEST_P(HttpLibTest, FormBodyPlusIsABlank)
{
    const IfxHttpRequestPtr request = TfxHttpRequest::Create(MakeLib(GetParam()));
    IfxHttpResponsePtr response;
    // The body is written out by hand because EchoForm would choose the encoding itself. Decoded,
    // the task is <TEST action="echo" tag="a b+c"/>. The plus signs between the attributes matter
    // too: left as they are, they would spoil the XML.
    ASSERT_TRUE(request->Post(Server->URL(),
                              QStringLiteral("method=job_process&sessionid=7&task=%3CTEST+action%3D%22echo%22+tag%3D%22a+b%2Bc%22%2F%3E"),
                              QString(), response));
    const auto echo = RootAttributes(Body(response));
    EXPECT_EQ(echo[QStringLiteral("tag")], QStringLiteral("a b+c"));
}

// Exchanges of one back end that follow each other on one thread, each with a fresh request
// object, go over one kept-alive connection: the server sees them come from one client port.
TEST_P(HttpLibTest, BackToBackExchangesShareOneConnection)
{
    // Created once, outside the loop: the kept connection belongs to the back end and outlives the
    // request objects, which are new in each round.
    const IfxHttpLibPtr lib = MakeLib(GetParam());
    QStringList ports;
    for (int i = 0; i < 3; ++i) {
        const IfxHttpRequestPtr request = TfxHttpRequest::Create(lib);
        IfxHttpResponsePtr response;
        ASSERT_TRUE(request->Post(Server->URL(), EchoForm(QStringLiteral("k%1").arg(i)), QString(), response));
        ports << RootAttributes(Body(response))[QStringLiteral("port")];
    }
    // All three ports must equal the first one. On failure the list is printed, so that it shows
    // where a new connection was opened.
    EXPECT_EQ(ports.count(ports.first()), 3) << ports.join(u' ').toStdString();
}

TEST_P(HttpLibTest, RawPostCarriesCustomHeaders)
{
    const IfxHttpRequestPtr request = TfxHttpRequest::Create(MakeLib(GetParam()));
    // A raw body has no form fields, so method and session id travel as headers. They are entered
    // as name=value; the echo then shows session id 5 just as it would for a form.
    request->GetCustomHeaders() << QStringLiteral("method=job_process") << QStringLiteral("sessionid=5");
    IfxHttpResponsePtr response;
    // The type of the body argument picks the framing: a QString goes out as a form, a QByteArray
    // as raw bytes with application/octet-stream unless the request object names another type.
    ASSERT_TRUE(request->Post(Server->URL(), QByteArray("<TEST action=\"echo\" tag=\"raw\"/>"), QString(), response));
    const auto echo = RootAttributes(Body(response));
    EXPECT_EQ(echo[QStringLiteral("framing")], QStringLiteral("raw"));
    EXPECT_EQ(echo[QStringLiteral("hdr_method")], QStringLiteral("1"));
    EXPECT_EQ(echo[QStringLiteral("sessionid")], QStringLiteral("5"));
    EXPECT_EQ(echo[QStringLiteral("content_type")], QStringLiteral("application/octet-stream"));
    EXPECT_EQ(echo[QStringLiteral("tag")], QStringLiteral("raw"));

    // A content type of the request object replaces that of every request.
    request->SetContentType(QStringLiteral("text/xml"));
    ASSERT_TRUE(request->Post(Server->URL(), QByteArray("<TEST action=\"echo\"/>"), QString(), response));
    EXPECT_EQ(RootAttributes(Body(response))[QStringLiteral("content_type")], QStringLiteral("text/xml"));
}

TEST_P(HttpLibTest, RedirectsAreFollowedToTheTrimmedLocationFiveExchangesAtMost)
{
    const IfxHttpRequestPtr request = TfxHttpRequest::Create(MakeLib(GetParam()));
    for (const char* code : {"301", "302"}) {
        IfxHttpResponsePtr response;
        // Four redirects, then the answer: five exchanges.
        ASSERT_TRUE(request->Post(Server->URL(QStringLiteral("/redirect/4/%1/").arg(QLatin1String(code))),
                                 EchoForm(QStringLiteral("after")), QString(), response)) << code;
        const auto echo = RootAttributes(Body(response));
        // Many clients turn a POST into a GET after a 301 or 302. Here the method and the form
        // must be sent again; without them the final answer could not carry the tag.
        EXPECT_EQ(echo[QStringLiteral("tag")], QStringLiteral("after")) << "same method and body after the redirect";
        EXPECT_EQ(echo[QStringLiteral("framing")], QStringLiteral("form"));

        // A fifth redirect is not followed: the last redirect answer stands.
        EXPECT_FALSE(request->Post(Server->URL(QStringLiteral("/redirect/5/%1/").arg(QLatin1String(code))),
                                  EchoForm(QStringLiteral("x")), QString(), response)) << code;
        // The caller gets false together with the answer of the fifth exchange, so its status is
        // still the redirect code itself, 301 or 302.
        EXPECT_EQ(response->StatusCode(), QByteArray(code).toInt());
        // The counts requested are 5, 4, 3, 2 and 1, and the answer to the last of them points to
        // count 0. That address was handed out but not asked for.
        EXPECT_TRUE(HttpHeaderValue(response->Headers(), QStringLiteral("Location")).endsWith(QStringLiteral("/redirect/0/%1").arg(QLatin1String(code))));
    }
}

TEST_P(HttpLibTest, ErrorStatus)
{
    const IfxHttpRequestPtr request = TfxHttpRequest::Create(MakeLib(GetParam()));
    IfxHttpResponsePtr response;
    // The two back ends differ by contract: INDY throws on an error status, WINHTTP returns false
    // and leaves status code and text in the response. Code that uses either one has to handle
    // both ways.
    if (GetParam() == "INDY") {
        // The pooled back end reports error statuses as protocol exceptions.
        try {
            request->Post(Server->URL(QStringLiteral("/status/503")), QStringLiteral("a=1"), QString(), response);
            FAIL() << "no exception";
        } catch (const EIdHTTPProtocolException& e) {
            EXPECT_EQ(e.ErrorCode(), 503);
            EXPECT_EQ(e.Message(), QStringLiteral("HTTP/1.1 503 Service Unavailable"));
            // An error status proves that the server was reached, so it must not be taken for an
            // unreachable one.
            EXPECT_FALSE(request->SameError(e, HttpErrServerUnreachable));
        }
    } else {
        EXPECT_FALSE(request->Post(Server->URL(QStringLiteral("/status/503")), QStringLiteral("a=1"), QString(), response));
        EXPECT_EQ(response->StatusCode(), 503);
        EXPECT_EQ(response->StatusText(), QStringLiteral("Service Unavailable"));
    }
}

// The size bound of the plan: an answer body of exactly the bound is taken, one byte more fails
// the exchange with the system's message, which is no lost connection.
TEST_P(HttpLibTest, AnswerOverThePlansSizeBoundFails)
{
    const IfxHttpLibPtr lib = MakeLib(GetParam());
    TfxHttpRequestParams params;
    params.Method = QStringLiteral("POST");
    params.URL = Server->URL();
    // DoRequest is called without a request object here, so the content type and the encoded bytes
    // of the form are supplied by hand.
    params.ContentType = QStringLiteral("application/x-www-form-urlencoded;charset=utf-8");
    TfxHttpParams form;
    form.Add(QStringLiteral("method"), QStringLiteral("job_process"));
    form.Add(QStringLiteral("task"), QStringLiteral("<TEST action=\"chunk\" size=\"1000\"/>"));
    params.URLData = form.Encode().toUtf8();
    IfxHttpResponsePtr response;
    // The first exchange runs with the plan's default bound just to measure the answer. The size
    // is measured and not written down because the server wraps the chunk in a CHUNK element,
    // whose length counts as well.
    lib->DoRequest(params, response);
    const qint64 size = response->Document()->size();
    ASSERT_GT(size, 0);

    params.Plan.MaxBodySize = size;
    lib->DoRequest(params, response);
    EXPECT_EQ(response->Document()->size(), size);
    // With a measured size of, say, 1024 bytes, a bound of 1024 has just passed and 1023 must
    // fail. The same params object is reused, so nothing but the bound differs.
    params.Plan.MaxBodySize = size - 1;
    try {
        lib->DoRequest(params, response);
        FAIL() << "taken";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), HttpBodyTooLargeMessage());
        EXPECT_FALSE(lib->SameError(e, HttpErrServerUnreachable));
    }
    // The connection it leaves behind serves the next exchange.
    params.Plan.MaxBodySize = size;
    lib->DoRequest(params, response);
    // Read without rewinding, unlike Body: the back end has to hand out the document positioned at
    // its start.
    EXPECT_TRUE(response->Document()->readAll().startsWith("<CHUNK size=\"1000\">"));
}

TEST_P(HttpLibTest, RefusedAndResetConnectionsAreServerUnreachable)
{
    const IfxHttpRequestPtr request = TfxHttpRequest::Create(MakeLib(GetParam()));
    IfxHttpResponsePtr response;
    // Two kinds of failure: nothing listens on the first port, so no connection comes about, while
    // the second URL reaches the server and loses the connection before an answer.
    const QString urls[] = {QStringLiteral("http://127.0.0.1:%1/").arg(ClosedPort()), Server->URL(QStringLiteral("/drop"))};
    for (const QString& url : urls) {
        try {
            request->Post(url, QStringLiteral("a=1"), QString(), response);
            // Records the failure without leaving the test, so the second URL is tried even when
            // the first one does not throw.
            ADD_FAILURE() << "no exception for " << url.toStdString();
        } catch (const Exception& e) {
            EXPECT_TRUE(request->SameError(e, HttpErrServerUnreachable)) << url.toStdString() << ": " << e.what();
            // The same exception must not match a different code; otherwise a SameError that
            // accepts every connection failure would pass.
            EXPECT_FALSE(request->SameError(e, 902));
        }
    }
    // The back end recovers: the next request works.
    EXPECT_TRUE(request->Post(Server->URL(), EchoForm(QStringLiteral("again")), QString(), response));

    // An exception that does not come from the back end must not match either, whatever the last
    // exchange ended with.
    const Exception other(QStringLiteral("x"));
    EXPECT_FALSE(request->SameError(other, HttpErrServerUnreachable));
}

TEST_P(HttpLibTest, GetAndGetToFile)
{
    const IfxHttpRequestPtr request = TfxHttpRequest::Create(MakeLib(GetParam()));
    QString text;
    // The server reports the absent task in the body of a successful answer, so Get returns true
    // and the text has to be looked at.
    EXPECT_TRUE(request->Get(Server->URL(), text));
    EXPECT_TRUE(text.startsWith(QStringLiteral("error:"))) << "a GET carries no task";

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("answer.txt"));
    ASSERT_TRUE(request->GetToFile(Server->URL(), file));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Both GETs are the same request, so the file must hold what the text overload returned.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), text);
    if (GetParam() == "WINHTTP") {
        // Asked of WINHTTP alone, because INDY reports an error status by an exception and not by
        // a false result.
        EXPECT_FALSE(request->GetToFile(Server->URL(QStringLiteral("/status/404")), file));
    }
}

TEST_P(HttpLibTest, ConcurrentRequestsOnOneBackEnd)
{
    // The back end is the one object the threads share; each thread makes its own request object.
    IfxHttpLibPtr lib = MakeLib(GetParam());
    std::atomic<int> good{0};
    RunThreads(8, [&](int i) {
        const IfxHttpRequestPtr request = TfxHttpRequest::Create(lib);
        for (int k = 0; k < 5; ++k) {
            IfxHttpResponsePtr response;
            // The tag is unique to thread and round, t3-2 for instance, so an answer handed to the
            // wrong thread is not counted as good. 8 threads with 5 rounds make the 40 expected
            // below.
            const QString tag = QStringLiteral("t%1-%2").arg(i).arg(k);
            if (request->Post(Server->URL(), EchoForm(tag), QString(), response)
                && RootAttributes(Body(response))[QStringLiteral("tag")] == tag)
                ++good;
        }
    });
    EXPECT_EQ(good.load(), 40);
}

TEST_P(HttpLibTest, ProxyWithBasicAuthentication)
{
    TTinyProxyProcess proxy;
    ASSERT_TRUE(proxy.Started()) << "tinyproxy did not start";
    const IfxHttpRequestPtr request = TfxHttpRequest::Create(MakeLib(GetParam()));
    request->SetProxyServer(QStringLiteral("127.0.0.1"));
    request->SetProxyPort(QString::number(proxy.Port()));
    // With automatic logon off, the user name and password set next are the ones that count.
    request->SetProxyAutoAuth(false);
    request->SetProxyUserName(QStringLiteral("proxyuser"));
    request->SetProxyPassword(QStringLiteral("proxy-secret"));
    IfxHttpResponsePtr response;
    ASSERT_TRUE(request->Post(Server->URL(), EchoForm(QStringLiteral("via proxy")), QString(), response));
    EXPECT_EQ(RootAttributes(Body(response))[QStringLiteral("tag")], QStringLiteral("via proxy"));

    // Wrong credentials, and the logged-on user's (no Basic offered): the proxy refuses with its
    // authentication status (tinyproxy answers 401 and may reset the connection meanwhile).
    auto refused = [&](const char* ACase) {
        try {
            // Drops the answer of the previous call, so that a status checked below belongs to
            // this exchange. If the connection is reset before an answer arrives, the pointer
            // stays empty and the check is skipped.
            response.Reset();
            const bool ok = request->Post(Server->URL(), EchoForm(QStringLiteral("no")), QString(), response);
            EXPECT_FALSE(ok) << ACase;
            if (response) {
                EXPECT_TRUE(response->StatusCode() == 401 || response->StatusCode() == 407) << ACase;
            }
        } catch (const EIdHTTPProtocolException& e) {
            EXPECT_TRUE(e.ErrorCode() == 401 || e.ErrorCode() == 407) << ACase;
        } catch (const Exception& e) {
            // Both passwords used in this test contain "secret", so this one check finds either of
            // them leaking into a message.
            EXPECT_FALSE(e.Message().contains(QStringLiteral("secret"))) << ACase;
        }
    };
    request->SetProxyPassword(QStringLiteral("wrong-secret"));
    refused("wrong password");
    request->SetProxyAutoAuth(true);
    refused("automatic logon");
}

// The parameter becomes the last part of the test name, as in
// BackEnds/HttpLibTest.ErrorStatus/INDY. googletest accepts only letters, digits and underscores
// there, and each value must be unique.
INSTANTIATE_TEST_SUITE_P(BackEnds, HttpLibTest, ::testing::Values("INDY", "WINHTTP"),
                         [](const auto& AInfo) { return AInfo.param; });

TEST(HttpLibIndy, PoolGivesSimultaneousRequestsTheirOwnConnectionsAndReusesTheNewest)
{
    TAppServerProcess server;
    // The concrete class and not the factory's interface, because the test reads ConnectionCount.
    const ComPtr<HTTPLib_Indy::TfxHttpLib> lib(new HTTPLib_Indy::TfxHttpLib);
    auto port = [&](const QString& APath) {
        const IfxHttpRequestPtr request = TfxHttpRequest::Create(lib.Get());
        IfxHttpResponsePtr response;
        // EXPECT and not ASSERT: googletest's fatal checks return without a value, which a lambda
        // returning a port cannot do.
        EXPECT_TRUE(request->Post(server.URL(APath), EchoForm(QStringLiteral("p")), QString(), response));
        return RootAttributes(Body(response))[QStringLiteral("port")].toInt();
    };
    // One request alone: one connection, kept alive for the next.
    const int first = port(QStringLiteral("/"));
    EXPECT_EQ(port(QStringLiteral("/")), first);
    EXPECT_EQ(lib->ConnectionCount(), 1);

    // Two at once, held together by the server until both arrived: the free one and a new one.
    int ports[2] = {};
    // Without the barrier one request could finish before the other starts, and both would go over
    // the single free connection.
    RunThreads(2, [&](int i) { ports[i] = port(QStringLiteral("/barrier/pool/2")); });
    EXPECT_NE(ports[0], ports[1]);
    EXPECT_TRUE(ports[0] == first || ports[1] == first);
    EXPECT_EQ(lib->ConnectionCount(), 2);

    // Afterwards the most recently added free connection serves.
    const int newest = ports[0] == first ? ports[1] : ports[0];
    EXPECT_EQ(port(QStringLiteral("/")), newest);
    EXPECT_EQ(lib->ConnectionCount(), 2);
}

TEST(HttpLibIndy, InvalidMethodAndGetWithBody)
{
    auto lib = CreateHttpLibIndy();
    TfxHttpRequestParams params;
    params.URL = QStringLiteral("http://127.0.0.1:1/");
    params.Method = QStringLiteral("PUT");
    IfxHttpResponsePtr response;
    try {
        lib->DoRequest(params, response);
        FAIL();
    } catch (const Exception& e) {
        // The exact text shows that the method itself was refused, and not that the connection to
        // port 1 failed.
        EXPECT_EQ(e.Message(), QStringLiteral("HTTP (INDY): invalid request method \"PUT\""));
    }
    params.Method = QStringLiteral("GET");
    params.URLData = "x";
    EXPECT_THROW(lib->DoRequest(params, response), Exception);
}
