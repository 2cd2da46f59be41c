// Form parameters, proxy settings, body text and the request object's redirect rules.
#include "server/http/HTTPClient.h"

#include <QBuffer>
#include <QDateTime>
#include <gtest/gtest.h>

// Letters, digits, "@" and the Cyrillic letter pass unchanged; the other characters in the table
// become percent codes, a space "%20" and not "+". A null value leaves out the "=", while an empty
// string keeps it.
TEST(TfxHttpParams, EncodeTable)
{
    struct Case { const char* Name; QVariant Value; QString Expected; };
    // A date value is written in three ways. Midnight gives the date alone, the day 1899-12-30
    // gives the time alone with a leading "T", and otherwise both are written with three digits of
    // milliseconds, so 45 becomes ".045".
    const Case cases[] = {
        {"space hyphen cyrillic", QStringLiteral("a b-Ж"), QStringLiteral("v=a%20b%2DЖ")},
        {"dot underscore tilde", QStringLiteral("._~"), QStringLiteral("v=%2E%5F%7E")},
        {"markup and form characters", QStringLiteral("<a x=\"1\"/>&%+"), QStringLiteral("v=%3Ca%20x%3D%221%22%2F%3E%26%25%2B")},
        {"letters and digits stay", QStringLiteral("Az09"), QStringLiteral("v=Az09")},
        {"brackets and braces", QStringLiteral("[]{}|@"), QStringLiteral("v=%5B%5D%7B%7D%7C@")},
        {"integer", QVariant(qint64(-4711)), QStringLiteral("v=%2D4711")},
        {"null value gives bare name", QVariant(), QStringLiteral("v")},
        {"date and time", QVariant(QDateTime(QDate(2026, 3, 5), QTime(7, 8, 9, 45))), QStringLiteral("v=2026-03-05T07:08:09.045")},
        {"date only", QVariant(QDateTime(QDate(2026, 3, 5), QTime(0, 0))), QStringLiteral("v=2026-03-05")},
        {"time only", QVariant(QDateTime(QDate(1899, 12, 30), QTime(13, 0))), QStringLiteral("v=T13:00:00.000")},
        {"empty string", QString(""), QStringLiteral("v=")},
    };
    for (const Case& c : cases) {
        TfxHttpParams params;
        params.Add(QStringLiteral("v"), c.Value);
        EXPECT_EQ(params.Encode(), c.Expected) << c.Name;
    }
}

// Names are compared without regard to case. Adding "SessionID" changes the value of "sessionid"
// but keeps its place and its first spelling, so the count stays 3.
TEST(TfxHttpParams, AddReplacesCaseInsensitivelyInPlaceAndKeepsOrder)
{
    TfxHttpParams params;
    params.Add(QStringLiteral("method"), QStringLiteral("job_process"));
    params.Add(QStringLiteral("sessionid"), 0);
    params.Add(QStringLiteral("task"), QStringLiteral("t"));
    params.Add(QStringLiteral("SessionID"), 42);
    EXPECT_EQ(params.FCount, 3);
    EXPECT_EQ(params.Encode(), QStringLiteral("method=job%5Fprocess&sessionid=42&task=t"));

    TfxHttpParams more;
    for (int i = 0; i < 20; ++i)
        more.Add(QStringLiteral("p%1").arg(i), i);
    more.Add(QStringLiteral("METHOD"), QStringLiteral("x"));
    // Merging follows the same rule as Add. The 21 entries bring 20 new names, and "METHOD",
    // though added last, replaces the value at the front: 3 + 20 = 23.
    params.AddParams(more);
    EXPECT_EQ(params.FCount, 23);
    EXPECT_TRUE(params.Encode().startsWith(QStringLiteral("method=x&sessionid=42&task=t&p0=0&p1=1")));
    params.Clear();
    EXPECT_EQ(params.Encode(), QString());
}

TEST(HttpHelpers, ProxySettingFromEnvironment)
{
    struct Case { const char* Name; const char* Var; const char* Value; const char* URL; const char* Host; const char* Port; };
    const Case cases[] = {
        {"http scheme", "http_proxy", "http://proxy.local:3128/", "http://srv/app", "proxy.local", "3128"},
        {"https scheme", "https_proxy", "secure.local:8443", "https://srv/app", "secure.local", "8443"},
        {"no colon", "http_proxy", "onlyhost", "http://srv", "onlyhost", ""},
        {"credentials dropped", "http_proxy", "http://u:pw@p.local:81", "http://srv", "p.local", "81"},
        {"all_proxy fallback", "all_proxy", "any.local:1", "http://srv", "any.local", "1"},
        {"blanks trimmed", "http_proxy", " h.local : 99 ", "http://srv", "h.local", "99"},
    };
    // All six spellings are cleared before each row; otherwise a setting of the machine or of the
    // row before could decide the result.
    const char* vars[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    for (const Case& c : cases) {
        for (const char* v : vars)
            qunsetenv(v);
        qputenv(c.Var, c.Value);
        QString host, port;
        SplitProxySetting(SystemProxySetting(QString::fromLatin1(c.URL)), host, port);
        EXPECT_EQ(host, QString::fromLatin1(c.Host)) << c.Name;
        EXPECT_EQ(port, QString::fromLatin1(c.Port)) << c.Name;
    }
    for (const char* v : vars)
        qunsetenv(v);
    // The same request object answers both ways, so the environment is read when UseSystemProxy is
    // called and not when the object is created. The call also stores the host and port it found.
    const IfxHttpRequestPtr request = TfxHttpRequest::Create(CreateHttpLibWinHttp());
    EXPECT_FALSE(request->UseSystemProxy(QStringLiteral("http://srv")));
    EXPECT_TRUE(request->GetProxyServer().isEmpty());
    qputenv("http_proxy", "http://proxy.local:3128");
    EXPECT_TRUE(request->UseSystemProxy(QStringLiteral("http://srv")));
    EXPECT_EQ(request->GetProxyServer(), QStringLiteral("proxy.local"));
    EXPECT_EQ(request->GetProxyPort(), QStringLiteral("3128"));
    qunsetenv("http_proxy");
}

TEST(HttpHelpers, BodyTextByByteOrderMark)
{
    const QString text = QStringLiteral("Ответ <ok/>");
    EXPECT_EQ(HttpBodyText("\xEF\xBB\xBF" + text.toUtf8()), text);
    QByteArray le("\xFF\xFE", 2), be("\xFE\xFF", 2);
    for (QChar c : text) {
        // Writes each UTF-16 unit in both byte orders: the first letter, U+041E, becomes 1E 04
        // after the mark FF FE and 04 1E after FE FF. The mark itself must not show up in the
        // decoded text.
        le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    EXPECT_EQ(HttpBodyText(le), text);
    EXPECT_EQ(HttpBodyText(be), text);
    // Without a mark: the client code page (windows-1251).
    EXPECT_EQ(HttpBodyText(QByteArray("\xCE\xF2\xE2\xE5\xF2")), QStringLiteral("Ответ"));
}

namespace {

// A scripted back end for what the request object hands each exchange, and for the redirect rule
// that a real https peer cannot show here.
class TScriptedLib : public TComObject<IfxHttpLib> {
public:
    // Document() hands out a pointer to the Body member, so the device lives only as long as the
    // response object.
    struct TResponse : TComObject<IfxHttpResponse> {
        QBuffer Body;
        QStringList HeaderLines;
        int Code = 200;
        QIODevice* Document() override { return &Body; }
        QStringList Headers() override { return HeaderLines; }
        QString Cookies() override { return QString(); }
        int StatusCode() override { return Code; }
        QString StatusText() override { return QString(); }
    };
    QStringList URLs;
    QList<TfxHttpPlan> Plans;
    // Every answer a redirect to it; empty: 200.
    QString Location;
    // Sends nothing: it records the URL and the plan and answers at once. The Location line is
    // there at status 200 as well, with no address, so it is the status that makes an answer a
    // redirect.
    void DoRequest(const TfxHttpRequestParams& AParams, IfxHttpResponsePtr& AResponse) override
    {
        URLs << AParams.URL;
        Plans << AParams.Plan;
        const ComPtr<TResponse> r(new TResponse);
        r->Code = Location.isEmpty() ? 200 : 302;
        r->HeaderLines << QStringLiteral("Location: ") + Location;
        // An unopened buffer could not be read by whoever takes the document.
        r->Body.open(QIODevice::ReadOnly);
        AResponse = r.Get();
    }
    bool SameError(const std::exception&, int) override { return false; }
};

} // namespace

TEST(TfxHttpRequest, RedirectFromHttpsToClearTextIsNotFollowed)
{
    const ComPtr<TScriptedLib> lib(new TScriptedLib);
    // The blanks around the address must not hide its clear-text scheme from the redirect rule.
    lib->Location = QStringLiteral(" http://srv/app ");
    const IfxHttpRequestPtr request = TfxHttpRequest::Create(lib.Get());
    IfxHttpResponsePtr response;
    // A refused redirect makes Post return false, yet the response handed back is still the 302,
    // so a caller can look at it. The single recorded URL shows that no second exchange took
    // place.
    EXPECT_FALSE(request->Post(QStringLiteral("https://srv/app"), QStringLiteral("task=x"), QString(), response));
    EXPECT_EQ(lib->URLs, QStringList{QStringLiteral("https://srv/app")});
    EXPECT_EQ(response->StatusCode(), 302);

    // The list keeps growing over the life of the back end, so it is emptied before the next
    // count.
    lib->URLs.clear();
    lib->Location = QStringLiteral("https://other/app");
    EXPECT_FALSE(request->Post(QStringLiteral("https://srv/app"), QStringLiteral("task=x"), QString(), response));
    // Each answer redirects again, so only the limit ends the chain; the first request counts as
    // one of the five.
    EXPECT_EQ(lib->URLs.size(), 5) << "https to https is followed, five exchanges at most";
}

// The request object's settings become one plan that each of its exchanges carries out: the one
// place where the header lines, the proxy port and the proxy credentials are read.
TEST(TfxHttpRequest, SettingsBecomeThePlanOfEveryExchange)
{
    struct Case {
        const char* Name;
        const char* Host;
        const char* Port;
        bool AutoAuth;
        quint16 PlannedPort;
        bool Credentials;
    };
    // The port is trimmed and must lie within 1 to 65535; anything else, such as 0, 70000 or
    // "http", falls back to 80. Without a host the port becomes 0 and the other proxy settings are
    // dropped too.
    const Case cases[] = {
        {"port", "p.local", "3128", false, 3128, true},
        {"port with blanks", "p.local", " 3128 ", false, 3128, true},
        {"no port: the HTTP port", "p.local", "", false, 80, true},
        {"port 0: the HTTP port", "p.local", "0", false, 80, true},
        {"port out of range: the HTTP port", "p.local", "70000", false, 80, true},
        {"port not a number: the HTTP port", "p.local", "http", false, 80, true},
        {"automatic logon sends no credentials", "p.local", "8080", true, 8080, false},
        {"no proxy host: no proxy at all", "", "3128", true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const ComPtr<TScriptedLib> lib(new TScriptedLib);
        const IfxHttpRequestPtr request = TfxHttpRequest::Create(lib.Get());
        request->SetProxyServer(QString::fromLatin1(c.Host));
        request->SetProxyPort(QString::fromLatin1(c.Port));
        request->SetProxyAutoAuth(c.AutoAuth);
        // Name and password are set in every row, so where the plan lacks them the request object
        // has left them out.
        request->SetProxyUserName(QStringLiteral("u"));
        request->SetProxyPassword(QStringLiteral("pw"));
        IfxHttpResponsePtr response;
        ASSERT_TRUE(request->Post(QStringLiteral("http://srv/app"), QStringLiteral("task=x"), QString(), response));
        // Fatal because the first plan is read next. A new back end for each row keeps the count
        // at one.
        ASSERT_EQ(lib->Plans.size(), 1);
        const TfxHttpPlan& plan = lib->Plans[0];
        EXPECT_EQ(plan.ProxyHost, QString::fromLatin1(c.Host));
        EXPECT_EQ(plan.ProxyPort, c.PlannedPort);
        // Automatic logon means something only with a proxy: the last row asks for it but has no
        // host, so the plan says false.
        EXPECT_EQ(plan.ProxyAutoAuth, c.AutoAuth && plan.ProxyPort != 0);
        EXPECT_EQ(plan.ProxyUserName, c.Credentials ? QStringLiteral("u") : QString());
        EXPECT_EQ(plan.ProxyPassword, c.Credentials ? QStringLiteral("pw") : QString());
    }

    // Header lines: a line with nothing before its first "=" is no header; the value keeps the rest.
    // Every exchange of a request, redirects included, carries the same plan.
    const ComPtr<TScriptedLib> lib(new TScriptedLib);
    // A redirect without end makes the request use all its five exchanges, which gives five plans
    // to compare.
    lib->Location = QStringLiteral("http://srv/next");
    const IfxHttpRequestPtr request = TfxHttpRequest::Create(lib.Get());
    // Five lines go in and three headers come out. "a=b=c" is split at its first "=", giving the
    // name "a" and the value "b=c". "X-Empty=" stays as a header with an empty value, while the
    // line without a name and the one without a separator are dropped.
    request->GetCustomHeaders() << QStringLiteral("method=job_process") << QStringLiteral("=nameless")
                                << QStringLiteral("no separator") << QStringLiteral("a=b=c") << QStringLiteral("X-Empty=");
    request->SetStallTimeout(1234);
    IfxHttpResponsePtr response;
    // The result is not checked, since only the recorded plans matter here.
    request->Post(QStringLiteral("http://srv/app"), QStringLiteral("task=x"), QString(), response);
    ASSERT_EQ(lib->Plans.size(), 5);
    for (const TfxHttpPlan& plan : lib->Plans) {
        QStringList headers;
        for (const TfxHttpPlan::THeader& header : plan.Headers)
            headers << header.Name + u'|' + header.Value;
        // The outer parentheses are needed: the preprocessor would otherwise take the commas
        // between the braces as separators of macro arguments.
        EXPECT_EQ(headers, (QStringList{QStringLiteral("method|job_process"), QStringLiteral("a|b=c"), QStringLiteral("X-Empty|")}));
        EXPECT_EQ(plan.StallTimeoutMs, 1234);
        // Not set by this test: the request object puts its own limit into the plan.
        EXPECT_EQ(plan.MaxBodySize, HttpMaxBodySize);
        EXPECT_TRUE(plan.ProxyHost.isEmpty());
    }
}
