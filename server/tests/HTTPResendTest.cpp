// A task is sent once per attempt: a server that reads the whole request and then resets the
// connection gives the lost-connection error, on a fresh and on a reused connection, for both
// back ends, and the server sees the request once.
#include "server/tests/AppServerProcess.h"
#include "common/IniFiles.h"
#include "common/NError.h"
#include "server/http/HTTPClient.h"
#include "server/http/HTTPLib_Indy.h"
#include "server/http/HTTPLib_WinHttp.h"
#include "server/http/NServerConn.Http.h"

namespace {

// One server process serves the whole suite, so what it counted for a key lives on from one test
// to the next, and the tests have to use different keys. The parameter is the name of the back
// end.
class HttpResendTest : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() { Server = new TAppServerProcess; }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }

    IfxHttpLibPtr Lib() const { return GetParam() == "INDY" ? CreateHttpLibIndy() : CreateHttpLibWinHttp(); }

    // How many requests marked AKey the server has read.
    static int Arrivals(const QString& AKey)
    {
        // Asks on a connection of its own and at the plain server URL, not a /drop one, so that
        // the question gets an answer. A missing or non-numeric count reads as 0 through toInt and
        // fails the caller's comparison.
        TMemIniFile ini;
        ini.SetText(QStringLiteral("[HTTP]\nURL=") + Server->URL() + QStringLiteral("\n"));
        const ComPtr<TfxHTTPConnection> connection(new TfxHTTPConnection(&ini));
        QString answer;
        connection->ProcessJob(QStringLiteral("<TEST action=\"tally\" key=\"%1\"/>").arg(AKey), false, answer);
        return RootAttributes(answer).value(QStringLiteral("count")).toInt();
    }

    // Puts the back end into the key: "fresh" becomes "freshINDY" or "freshWINHTTP", which keeps
    // the counts of the two runs apart on the shared server.
    QString Key(const char* ACase) const { return QString::fromLatin1(ACase) + QString::fromStdString(GetParam()); }

    static TAppServerProcess* Server;
};
TAppServerProcess* HttpResendTest::Server = nullptr;

TEST_P(HttpResendTest, ResetAfterReadOnFreshConnection)
{
    const QString key = Key("fresh");
    TMemIniFile ini;
    ini.SetText(QStringLiteral("[HTTP]\nHttpLib=") + QString::fromStdString(GetParam()) + QStringLiteral("\nURL=")
                + Server->URL(QStringLiteral("/tally/%1/drop").arg(key)) + QStringLiteral("\n"));
    const ComPtr<TfxHTTPConnection> connection(new TfxHTTPConnection(&ini));
    for (const bool compress : {false, true}) {
        QString answer;
        try {
            connection->ProcessJob(QStringLiteral("<SESSIONPROVIDER action=\"login\"/>"), compress, answer);
            // Records the failure without leaving the test, so the count below is still checked.
            ADD_FAILURE() << "answered: " << answer.toStdString();
        } catch (const ENError& e) {
            EXPECT_EQ(e.Code(), E_ABORT) << e.what();
        }
    }
    // Two passes with one attempt apiece make 2; a silent resend in either would raise the count.
    EXPECT_EQ(Arrivals(key), 2);
}

TEST_P(HttpResendTest, ResetAfterReadOnReusedConnection)
{
    const QString key = Key("reused");
    const IfxHttpRequestPtr http = TfxHttpRequest::Create(Lib());
    http->SetContentType(QStringLiteral("application/x-www-form-urlencoded"));
    const QString form = QStringLiteral("method=job_process&sessionid=0&task=%3CTEST%20action%3D%22echo%22%2F%3E");
    QString text;
    // ASSERT, since the third post can meet a reused connection only after these two have
    // succeeded.
    ASSERT_TRUE(http->Post(Server->URL(), form, text));
    ASSERT_TRUE(http->Post(Server->URL(), form, text));
    try {
        http->Post(Server->URL(QStringLiteral("/tally/%1/drop").arg(key)), form, text);
        ADD_FAILURE() << "answered: " << text.toStdString();
    } catch (const std::exception& e) {
        EXPECT_TRUE(http->SameError(e, HttpErrServerUnreachable)) << e.what();
    }
    // The first two posts went to the URL without the key, so just the dropped one counts.
    EXPECT_EQ(Arrivals(key), 1);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, HttpResendTest, ::testing::Values("INDY", "WINHTTP"),
                         [](const auto& AInfo) { return AInfo.param; });

} // namespace
