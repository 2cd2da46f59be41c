// The HTTP server connection: configuration, both framings against the reference server, errors.
#include "server/tests/AppServerProcess.h"
#include "server/tests/ScriptedPeer.h"
#include "common/IniFiles.h"
#include "common/NError.h"
#include "server/http/HTTPLib_Indy.h"
#include "server/http/HTTPLib_WinHttp.h"
#include "server/http/NServerConn.Http.h"
#include "server/connection/NServerTransfer.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QXmlStreamReader>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

// Builds a settings file in memory with a single [HTTP] section. AHttpSection holds whole
// "Key=value" lines, each ended by \n; an empty string leaves the section without keys, which is
// how a test asks for the defaults.
TMemIniFile Ini(const QString& AHttpSection)
{
    TMemIniFile ini;
    ini.SetText(QStringLiteral("[HTTP]\n") + AHttpSection);
    return ini;
}

// A loopback peer that records every request byte for byte and answers each with "ok" on a
// connection it then closes. Also serves as a proxy: it records the absolute request line.
class TWireCapture {
public:
    // One request as parsed from the received bytes. The body stays undecoded, so a test can
    // compare percent escapes and UTF-8 exactly.
    struct TRequest {
        QString RequestLine;
        QList<QPair<QString, QString>> Headers; // names in lower case, in the order sent
        QByteArray Body;
        // Returns the first value sent under the name, or a null string when there is none. AName
        // must be in lower case, as the stored names are. A null string compares equal to an empty
        // one, so Has() is needed to tell a missing header from an empty one.
        QString Header(const char* AName) const
        {
            for (const auto& h : Headers)
                if (h.first == QLatin1String(AName))
                    return h.second;
            return QString();
        }
        bool Has(const char* AName) const
        {
            for (const auto& h : Headers)
                if (h.first == QLatin1String(AName))
                    return true;
            return false;
        }
    };

    // APort 0: any free port. Listening() is false when the port cannot be had.
    explicit TWireCapture(int APort = 0)
    {
        // ListenOnLoopback takes the wanted port from FPort. With 0 the tests rely on Port()
        // giving the port actually bound, since they put it into the URL.
        FPort = APort;
        FSocket = ListenOnLoopback(FPort);
        FListening = FSocket >= 0;
        // Started last, when the socket and all members are ready. If listening failed, accept
        // fails at once and Serve returns, so the destructor can join the thread in that case too.
        FThread = std::thread([this] { Serve(); });
    }
    ~TWireCapture()
    {
        // The shutdown makes a blocked accept fail, which ends Serve. The descriptor is closed
        // only after the join, because the thread uses it until then and its number could be
        // reused.
        shutdown(FSocket, SHUT_RDWR);
        FThread.join();
        close(FSocket);
    }
    int Port() const { return FPort; }
    bool Listening() const { return FListening; }
    QList<TRequest> Requests()
    {
        // The list is returned as a copy taken under the lock, so the caller can read it while the
        // thread appends further requests.
        QMutexLocker lock(&FLock);
        return FRequests;
    }

private:
    // Takes one connection at a time, reads one request from it, records it, then answers and
    // closes. A second client waits in the socket's queue meanwhile.
    void Serve()
    {
        for (;;) {
            const int client = accept(FSocket, nullptr, nullptr);
            if (client < 0)
                return;
            QByteArray data;
            char buf[4096];
            // headerEnd stays -1 until the blank line has arrived. length stays 0 for a request
            // without Content-Length, which is then complete as soon as its headers are.
            qsizetype headerEnd = -1, length = 0;
            for (;;) {
                // The search covers all data read so far, because the four bytes of the blank line
                // may be split between two reads. Once found, headerEnd is no longer negative and
                // the length is not parsed again.
                if (headerEnd < 0 && (headerEnd = data.indexOf("\r\n\r\n")) >= 0) {
                    const qsizetype at = data.toLower().indexOf("\r\ncontent-length:");
                    // A match behind headerEnd would be text in the body, not a header. The
                    // searched string is 17 bytes long: with at = 30 and the line "Content-Length:
                    // 5", the value starts at 47 and the line ends at 49, so two bytes are taken
                    // and trimmed to "5".
                    if (at >= 0 && at < headerEnd)
                        length = data.mid(at + 17, data.indexOf("\r\n", at + 2) - at - 17).trimmed().toLongLong();
                }
                // The 4 is the blank line itself. This test stands before recv, since a client
                // that has sent its whole request waits for the answer and a further read would
                // block.
                if (headerEnd >= 0 && data.size() >= headerEnd + 4 + length)
                    break;
                const ssize_t n = recv(client, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                data.append(buf, n);
            }
            // A connection closed before the end of its headers is not recorded. One closed in the
            // middle of its body is, with the part that came.
            if (headerEnd >= 0) {
                TRequest r;
                const QList<QByteArray> lines = data.left(headerEnd).split('\n');
                r.RequestLine = QString::fromLatin1(lines.value(0)).trimmed();
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    r.Headers.append({QString::fromLatin1(lines[i].left(colon)).trimmed().toLower(),
                                      QString::fromUtf8(lines[i].mid(colon + 1)).trimmed()});
                }
                r.Body = data.mid(headerEnd + 4, length);
                // The request is recorded before the answer is sent. A test whose ProcessJob has
                // returned therefore finds its request in Requests() without waiting.
                QMutexLocker lock(&FLock);
                FRequests.append(r);
            }
            const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            // The terminating zero is left out of the count, so the body matches Content-Length:
            // 2. MSG_NOSIGNAL turns a client that has already gone into a failed send instead of a
            // SIGPIPE that would end the test program.
            send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
            close(client);
        }
    }

    int FSocket = -1;
    int FPort = 0;
    bool FListening = false;
    std::thread FThread;
    // Guards FRequests, which both threads use while the server runs. FSocket and FPort are set
    // before the thread starts and do not change afterwards.
    QMutex FLock;
    QList<TRequest> FRequests;
};

} // namespace

TEST(TfxHTTPConnection, ProxyConfiguration)
{
    // A proxy set in the environment of the machine would reach the last case below, which
    // switches the proxy on without naming a server and expects an empty result.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(v);
    struct Case { const char* Name; const char* Section; const char* Host; const char* Port; bool Auto; const char* User; };
    // A server name alone switches the proxy on, and a missing ProxyAuthentication then means
    // automatic logon. Both "manual" and "TRUE" select the given user; with "none" neither
    // automatic logon nor the user is set. ProxyEnable=false wins over a given server.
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
        // Without proxy keys the variable is set but must not be used. With ProxyEnable=true it
        // is, and its URL is split into host "sys.local" and port "8080".
        const TMemIniFile off = Ini(QString());
        EXPECT_TRUE(ComPtr<TfxHTTPConnection>(new TfxHTTPConnection(&off))->HTTP()->GetProxyServer().isEmpty());
        const TMemIniFile on = Ini(QStringLiteral("ProxyEnable=true\nURL=http://srv/app\n"));
        const ComPtr<TfxHTTPConnection> connection(new TfxHTTPConnection(&on));
        EXPECT_EQ(connection->HTTP()->GetProxyServer(), QStringLiteral("sys.local"));
        EXPECT_EQ(connection->HTTP()->GetProxyPort(), QStringLiteral("8080"));
    }
    // The variable belongs to the whole process, so leaving it set would carry this proxy over to
    // later tests.
    qunsetenv("http_proxy");
}

TEST(TfxHTTPConnection, BackEndChoice)
{
    struct Case { const char* Value; bool WinHttp; };
    // An empty or unknown value must not select WinHttp. The cast below tells only whether the
    // library is the WinHttp one; for the other values it does not show which class was chosen.
    for (const Case& c : {Case{"", false}, Case{"WinHttp", true}, Case{"INDY", false}, Case{"other", false}}) {
        const TMemIniFile ini = Ini(QStringLiteral("HttpLib=%1\n").arg(QLatin1String(c.Value)));
        const ComPtr<TfxHTTPConnection> connection(new TfxHTTPConnection(&ini));
        EXPECT_EQ(dynamic_cast<HTTPLib_WinHttp::TfxHttpLib*>(connection->Lib().Get()) != nullptr, c.WinHttp) << c.Value;
        QString mode;
        connection->GetConnectionMode(mode);
        EXPECT_EQ(mode, QStringLiteral("HTTP"));
    }
}

// Runs each test once per back end, with the parameter used as the HttpLib value. The server
// process is shared by the whole suite, while each test makes its own connections, so a session
// number set in one test does not reach another.
class HttpConnectionTest : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() { Server = new TAppServerProcess; }
    static void TearDownTestSuite() { delete Server; Server = nullptr; }
    ComPtr<TfxHTTPConnection> Connect(const QString& APath = QStringLiteral("/"))
    {
        // The settings are gone when this method returns, while the connection lives on, so the
        // constructor has to take everything it needs from them.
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
    // The test server answers "echo" with a document whose root attributes describe the request as
    // it arrived. With form framing the method and session number travel in the body, hence
    // hdr_method "0"; raw framing puts both into HTTP headers and leaves the body to the task.
    auto echo = RootAttributes(answer);
    EXPECT_EQ(echo[QStringLiteral("framing")], QStringLiteral("form"));
    EXPECT_EQ(echo[QStringLiteral("method")], QStringLiteral("job_process"));
    EXPECT_EQ(echo[QStringLiteral("sessionid")], QStringLiteral("0"));
    EXPECT_EQ(echo[QStringLiteral("hdr_method")], QStringLiteral("0"));
    EXPECT_EQ(echo[QStringLiteral("tag")], QStringLiteral("Пусто & <знаки>"));

    // Set once, the number goes with every following request until Disconnect. Before this call
    // the echo showed 0.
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

    // The padding matters only by its length. The size at which compression begins lies somewhere
    // between the 33 characters of the small task and the 9000 and more of this one.
    const QString big = QStringLiteral("<TEST action=\"echo\" tag=\"big\" pad=\"%1\"/>").arg(QString(9000, QLatin1Char('x')));
    connection->ProcessJob(big, true, answer);
    echo = RootAttributes(answer);
    EXPECT_EQ(echo[QStringLiteral("compressed")], QStringLiteral("1"));
    EXPECT_EQ(echo[QStringLiteral("tag")], QStringLiteral("big"));

    // A compressed answer (zip_result="1") comes back decompressed.
    connection->ProcessJob(QStringLiteral("<TEST action=\"chunk\" size=\"30000\" zip_result=\"1\"/>"), false, answer);
    // The request was sent with compression off, so the packing of the answer depends on the
    // task's zip_result and not on the argument that selects the framing.
    EXPECT_TRUE(answer.startsWith(QStringLiteral("<CHUNK size=\"30000\">"))) << answer.left(40).toStdString();

    // Disconnect sets the session number back to 0 but leaves the object usable: the next
    // ProcessJob goes out with no step in between.
    connection->Disconnect();
    connection->ProcessJob(QStringLiteral("<TEST action=\"echo\"/>"), true, answer);
    EXPECT_EQ(RootAttributes(answer)[QStringLiteral("sessionid")], QStringLiteral("0"));
}

// The start of an answer is told on the requesting thread before the answer is returned, decoded
// when it came compressed; an exchange that brings no answer tells nothing.
TEST_P(HttpConnectionTest, AnswerStartIsToldBeforeTheAnswerReturns)
{
    auto connection = Connect();
    // The three tasks bring a compressed answer, a plain one and an error document. ProcessJob
    // returns the error document like any other answer, so its start is told as well.
    for (const char* task : {"<TEST action=\"chunk\" size=\"30000\" zip_result=\"1\"/>", "<TEST action=\"echo\" tag=\"plain\"/>",
                             "<TEST action=\"error\"/>"}) {
        QStringList told;
        QString answer;
        connection->ProcessJob(QString::fromUtf8(task), false, answer, [&](const QString& AStart) {
            // The answer is captured by reference and is new for each task, so finding it empty
            // here shows that ProcessJob has not filled it yet.
            EXPECT_TRUE(answer.isEmpty()) << task << ": told after the answer was returned";
            told << AStart;
        });
        // Exactly one call is expected, even for the 30000-character chunk. An answer shorter than
        // NServerAnswerStartLength is told whole, because left() then returns all of it.
        ASSERT_EQ(told.size(), 1) << task;
        EXPECT_EQ(told.first(), answer.left(NServerAnswerStartLength)) << task;
    }

    auto dropped = Connect(QStringLiteral("/drop"));
    bool told = false;
    QString answer;
    EXPECT_THROW(dropped->ProcessJob(QStringLiteral("<TEST action=\"echo\"/>"), false, answer, [&](const QString&) { told = true; }),
                 ENError);
    EXPECT_FALSE(told);
}

TEST_P(HttpConnectionTest, JobsAndMetadata)
{
    auto connection = Connect();
    // With polls="1" the job reports itself unfinished to one status request and finished to the
    // next. The two GetJobStatus calls below therefore differ, and one more call before them would
    // break the first check.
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
    // The number is still accepted after the result has been fetched. An unknown number makes
    // CancelJob return false and raises nothing.
    EXPECT_TRUE(connection->CancelJob(job));
    EXPECT_FALSE(connection->CancelJob(987654)) << "ok=\"0\"";

    QVariant metadata;
    connection->GetMetadata(QStringLiteral("PROVIDER"), metadata);
    EXPECT_TRUE(metadata.toString().startsWith(QStringLiteral("<METADATA>")));
}

TEST_P(HttpConnectionTest, UnreachableServerIsConnectionLost)
{
    // Nothing listens on the port ClosedPort returns, so the connection attempt itself fails
    // before any request is sent.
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
        // The fixed sentence has 37 characters and the two \r make 39, so a size above 40 shows
        // that a description of the cause follows.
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

// The server computing a task the client waits for is no stall: that wait has TaskWaitTimeout.
// A transfer's answer (a chunk), a job's fetch and a server silent for longer than the bound in
// effect are lost connections; one that answers within it, however slowly overall, is not.
TEST_P(HttpConnectionTest, StallBoundsTransfersAndTaskWaitTimeoutBoundsTheServersWork)
{
    // AKeys comes last in the section, so each case can add any number of lines or none.
    auto connect = [&](const QString& APath, const QString& AKeys) {
        const TMemIniFile ini = Ini(QStringLiteral("HttpLib=%1\nURL=%2\n%3").arg(QString::fromStdString(GetParam()), Server->URL(APath), AKeys));
        return ComPtr<TfxHTTPConnection>(new TfxHTTPConnection(&ini));
    };
    const QString echo = QStringLiteral("<TEST action=\"echo\"/>");
    struct TCase {
        const char* Keys;
        bool Transfer;
        bool Fetch; // FetchJob in place of ProcessJob
        bool Lost;
    };
    // The server answers these cases after 3000 ms. A limit of 1 second that applies to the
    // exchange must run out first, and a limit of 0 must not end it.
    const TCase cases[] = {
        {"StallTimeout=1\n", false, false, false},                    // the server's work
        {"StallTimeout=1\n", true, false, true},                      // a chunk that does not come
        {"StallTimeout=1\n", false, true, true},                      // not a task the server computes
        {"StallTimeout=0\nTaskWaitTimeout=1\n", false, false, true}, // the wait's own bound
        {"StallTimeout=1\nTaskWaitTimeout=0\n", false, false, false}, // 0: no limit
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Keys) + (c.Transfer ? " transfer" : "") + (c.Fetch ? " fetch" : ""));
        auto connection = connect(QStringLiteral("/delay/3000"), QString::fromLatin1(c.Keys));
        QString answer;
        try {
            // The scope is not handed to the connection; its mere existence marks the exchange as
            // a transfer. The optional opens it only for the cases that ask for it, and leaving
            // the try block closes it, by an exception too.
            std::optional<TNServerTransferScope> transfer;
            if (c.Transfer)
                transfer.emplace();
            if (c.Fetch)
                connection->FetchJob(1, answer);
            else
                connection->ProcessJob(echo, false, answer);
            // Reached only when the call returned an answer, so a case that expects a lost
            // connection fails here instead of passing unnoticed.
            EXPECT_FALSE(c.Lost) << "answered: " << answer.left(60).toStdString();
        } catch (const ENError& e) {
            EXPECT_TRUE(c.Lost) << e.what();
            EXPECT_EQ(e.Code(), E_ABORT);
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Нет соединения с сервером приложений.\r\r"))) << e.what();
        }
    }
    EXPECT_EQ(connect(QStringLiteral("/"), QString())->TaskWaitTimeoutMs(), HttpDefaultTaskWaitTimeoutMs);
    QString answer;
    TNServerTransferScope transfer;
    // The 500 ms delay lies below the stall limit of 2 seconds, so a transfer of the kind that is
    // lost above arrives here. The scope declared before it lasts to the end of the test.
    connect(QStringLiteral("/delay/500"), QStringLiteral("StallTimeout=2\n"))->ProcessJob(QStringLiteral("<TEST action=\"chunk\" size=\"300000\"/>"), false, answer);
    EXPECT_TRUE(answer.startsWith(QStringLiteral("<CHUNK size=\"300000\">"))) << answer.left(40).toStdString();
}

// After a lost connection the clean-up exchanges (a job's cancel, the log-out between BeforeClose
// and Disconnect) wait for a server that has stopped answering only as long as their own bound,
// even with the stall limit off.
TEST_P(HttpConnectionTest, CleanUpAfterALostConnectionHasABoundOfItsOwn)
{
    // The first request's connection is reset; every later request is read and never answered.
    TScriptedPeer peer({{"", TScriptedPeer::Reset}, {"", TScriptedPeer::Hold}, {"", TScriptedPeer::Hold}});
    // StallTimeout=0 takes the ordinary stall limit away, so it cannot be what ends the waits for
    // the silent peer.
    const TMemIniFile ini = Ini(QStringLiteral("HttpLib=%1\nURL=http://127.0.0.1:%2/\nStallTimeout=0\n")
                                    .arg(QString::fromStdString(GetParam())).arg(peer.Port()));
    const ComPtr<TfxHTTPConnection> connection(new TfxHTTPConnection(&ini));
    EXPECT_EQ(connection->CleanUpStallTimeoutMs(), HttpCleanUpStallTimeoutMs);
    // Each exchange runs on a thread of its own, so that one left waiting without a bound fails the
    // test (the peer then lets it go) instead of hanging it.
    auto lostConnection = [&](const char* AStep, const std::function<void()>& AExchange) {
        SCOPED_TRACE(AStep);
        std::atomic<bool> lost{false};
        QThread* thread = QThread::create([&] {
            try {
                AExchange();
            } catch (const ENError& e) {
                lost = e.Code() == E_ABORT;
            }
        });
        thread->start();
        // The minute is a limit of the test's own and has to stay above HttpCleanUpStallTimeoutMs,
        // or an exchange that ends as it should would count as hanging.
        const bool ended = thread->wait(60000);
        // Stopping the peer releases an exchange that hangs, so the second wait can do without a
        // limit. The thread must have ended before this function returns, since it uses local
        // variables by reference.
        if (!ended)
            peer.Stop();
        thread->wait();
        delete thread;
        EXPECT_TRUE(ended) << "the exchange waits without a bound";
        EXPECT_TRUE(lost);
        // Returns whether the exchange ended by itself, so that the ASSERT at the call stops the
        // test once the peer has been stopped. The kind of error is checked above and does not
        // stop it.
        return ended;
    };
    QString answer;
    // This must come first: the script resets its first connection, and the loss is what puts the
    // cancel and the log-out after it under the clean-up limit.
    ASSERT_TRUE(lostConnection("reset", [&] { connection->ProcessJob(QStringLiteral("<TEST action=\"echo\"/>"), false, answer); }));
    ASSERT_TRUE(lostConnection("cancel", [&] { connection->CancelJob(7); }));
    // From here on ProcessJob counts as part of the log-out. Without this call it would be an
    // ordinary task, with TaskWaitTimeout as its limit.
    connection->BeforeClose();
    ASSERT_TRUE(lostConnection("log-out", [&] { connection->ProcessJob(QStringLiteral("<SESSIONPROVIDER action=\"logout\"/>"), false, answer); }));
    connection->Disconnect();
    // Three exchanges make three requests: none is sent again after its failure, and neither
    // BeforeClose nor Disconnect sends one of its own.
    EXPECT_EQ(peer.Served(), 3);
}

TEST_P(HttpConnectionTest, ErrorStatusRaisesWithStatusText)
{
    auto connection = Connect(QStringLiteral("/status/500"));
    QString answer;
    try {
        connection->ProcessJob(QStringLiteral("<TEST action=\"echo\"/>"), false, answer);
        FAIL() << "no exception";
    } catch (const ENError&) {
        // An HTTP error status means that the server was reached and answered, so it must not come
        // as the ENError with which a lost connection is reported.
        FAIL() << "not a connection loss";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("Internal Server Error"))) << e.what();
    }
}

TEST_P(HttpConnectionTest, ConcurrentFormAndRawRequestsKeepTheirOwnHeaders)
{
    auto connection = Connect();
    // Set before the threads start, since all six share this connection and expect the same number
    // in each answer.
    connection->SetSessionID(9);
    std::atomic<int> good{0}, bad{0};
    QList<QThread*> threads;
    for (int i = 0; i < 6; ++i) {
        threads << QThread::create([&, i] {
            // Odd threads use raw framing and even ones form framing, so both kinds overlap. If a
            // header set for a raw request leaked into a form request, the echo would show "1"
            // where "0" is expected.
            const bool raw = i % 2 == 1;
            for (int k = 0; k < 15; ++k) {
                QString answer;
                // The tag, such as "3-14", is unique to one request, so an answer delivered to the
                // wrong thread is noticed.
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
    // Six threads with 15 requests each make 90. The count is checked besides bad, because a
    // request that did not finish is counted in neither.
    EXPECT_EQ(good.load(), 90);
}

// What goes on the wire for each framing: exactly the headers, content types and bodies listed.
TEST_P(HttpConnectionTest, WireCaptureOfBothFramings)
{
    TWireCapture wire;
    const TMemIniFile ini = Ini(QStringLiteral("HttpLib=%1\nURL=http://127.0.0.1:%2/app\n")
                                    .arg(QString::fromStdString(GetParam())).arg(wire.Port()));
    const ComPtr<TfxHTTPConnection> connection(new TfxHTTPConnection(&ini));
    // The task mixes a two-byte letter, a space and the marks - _ . ~ to show how the form encodes
    // each of them.
    const QString task = QStringLiteral("<T a=\"б-1 2\" b=\"x_y.z~\"/>");
    QString answer;
    connection->ProcessJob(task, false, answer);
    EXPECT_EQ(answer, QStringLiteral("ok"));
    // A negative number shows that the sign survives both ways: "-4711" in the raw header and
    // "%2D4711" in the form.
    connection->SetSessionID(-4711);
    connection->ProcessJob(task, true, answer);
    QVariant status;
    connection->GetJobStatus(12, status);

    const auto requests = wire.Requests();
    ASSERT_EQ(requests.size(), 3);
    const QString formType = QStringLiteral("application/x-www-form-urlencoded;charset=utf-8");
    struct Case { const char* Name; QString ContentType; bool Raw; QByteArray Body; const char* SessionHeader; };
    // In form values the ASCII marks are escaped, even - _ . and ~, a space becomes %20 and not +,
    // and the letter б stays as plain UTF-8. Field names are written as they are: job_id keeps its
    // underscore, while the value job_process becomes job%5Fprocess.
    const Case cases[] = {
        {"form, before log-in", formType, false,
         QStringLiteral("method=job%5Fprocess&sessionid=0&task=%3CT%20a%3D%22б%2D1%202%22%20b%3D%22x%5Fy%2Ez%7E%22%2F%3E").toUtf8(), ""},
        {"raw", QStringLiteral("application/octet-stream"), true, task.toUtf8(), "-4711"},
        {"form, status", formType, false, QByteArray("method=job%5Fget%5Fstatus&sessionid=%2D4711&job_id=12"), ""},
    };
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        const auto& r = requests[i];
        EXPECT_EQ(r.RequestLine, QStringLiteral("POST /app HTTP/1.1")) << c.Name;
        EXPECT_EQ(r.Header("content-type"), c.ContentType) << c.Name;
        EXPECT_EQ(r.Body, c.Body) << c.Name;
        // The length counts bytes, so the letter б adds two to it.
        EXPECT_EQ(r.Header("content-length"), QString::number(c.Body.size())) << c.Name;
        EXPECT_EQ(r.Has("method"), c.Raw) << c.Name;
        EXPECT_EQ(r.Has("sessionid"), c.Raw) << c.Name;
        if (c.Raw) {
            EXPECT_EQ(r.Header("method"), QStringLiteral("job_process"));
            EXPECT_EQ(r.Header("sessionid"), QLatin1String(c.SessionHeader));
        }
        EXPECT_FALSE(r.Has("cookie")) << c.Name;
        EXPECT_FALSE(r.Has("transfer-encoding")) << c.Name;
        EXPECT_FALSE(r.Has("expect")) << c.Name;
        // Offering gzip here would let a server encode the answer at the HTTP level, apart from
        // the packing that zip_result asks for.
        EXPECT_TRUE(!r.Has("accept-encoding") || r.Header("accept-encoding") == QLatin1String("identity")) << c.Name;
    }
}

// Through a proxy the request goes to the proxy with the absolute URL. Manual authentication
// offers Basic at once (so that the body goes out once); automatic logon offers nothing before a
// challenge.
// A proxy given without a port, or with port 0, is reached on port 80.
TEST_P(HttpConnectionTest, RequestsGoThroughTheConfiguredProxy)
{
    // Port is where the capture listens, 0 meaning any free port. PortText is what the settings
    // say when Port is fixed. Offered is the expected Proxy-Authorization value, empty when the
    // header must be absent.
    struct Case { const char* Name; const char* Auth; const char* Offered; int Port; const char* PortText = ""; };
    const Case cases[] = {
        {"manual", "ProxyAuthentication=manual\nProxyUser=u\nProxyPassword=pw\n", "Basic dTpwdw==", 0},
        {"manual without a user", "ProxyAuthentication=manual\n", "", 0},
        {"automatic", "", "", 0},
        {"no port", "", "", 80},
        {"port 0", "ProxyAuthentication=manual\n", "", 80, "0"},
    };
    for (const Case& c : cases) {
        TWireCapture proxy(c.Port);
        if (!proxy.Listening()) {
            // Port 80 may be in use or need rights the user lacks. That is recorded as a failure,
            // but the loop goes on, so the remaining cases still run.
            ADD_FAILURE_AT(__FILE__, __LINE__) << c.Name << ": port " << c.Port << " is taken";
            continue;
        }
        // For the port 80 cases the settings get only "" or "0", so the connection has to supply
        // 80 itself. The other cases name the port the capture received.
        const QString port = c.Port ? QString::fromLatin1(c.PortText) : QString::number(proxy.Port());
        // Names under .invalid do not resolve, so an answer can come only if the client leaves the
        // host name to the proxy.
        const TMemIniFile ini = Ini(QStringLiteral("HttpLib=%1\nURL=http://app.invalid:8080/app\nProxyServer=127.0.0.1\nProxyPort=%2\n%3")
                                        .arg(QString::fromStdString(GetParam()), port, QLatin1String(c.Auth)));
        const ComPtr<TfxHTTPConnection> connection(new TfxHTTPConnection(&ini));
        QString answer;
        connection->ProcessJob(QStringLiteral("<T/>"), true, answer);
        EXPECT_EQ(answer, QStringLiteral("ok")) << c.Name;
        const auto requests = proxy.Requests();
        // A single request also shows that the client did not begin with a trial request and
        // repeat it with credentials.
        ASSERT_EQ(requests.size(), 1) << c.Name;
        EXPECT_EQ(requests[0].RequestLine, QStringLiteral("POST http://app.invalid:8080/app HTTP/1.1")) << c.Name;
        EXPECT_EQ(requests[0].Header("method"), QStringLiteral("job_process")) << c.Name;
        EXPECT_EQ(requests[0].Header("proxy-authorization"), QLatin1String(c.Offered)) << c.Name;
    }
}

// The parameter doubles as the suffix of the test name, so a value added here may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BackEnds, HttpConnectionTest, ::testing::Values("INDY", "WINHTTP"),
                         [](const auto& AInfo) { return AInfo.param; });
