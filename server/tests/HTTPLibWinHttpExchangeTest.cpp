// The per-exchange back end's own HTTP exchange against a scripted loopback peer: answer framings
// the reference server does not send, connections that end or go quiet at the wrong moment.
#include "server/http/HTTPClient.h"
#include "server/http/HTTPLib_WinHttp.h"
#include "server/tests/ScriptedPeer.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The plainest answer that leaves its connection usable: HTTP/1.1 keeps it open by default, and
// the length of 2 tells where the body "ok" ends.
const QByteArray Ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Answered is the default of a case. Three of the failures arrive as EOleSysError with a code of
// their own; TooLarge arrives as another Exception and is told apart by its message.
enum TOutcome { Answered, ConnectionLost, TimedOut, TooLarge, SecureFailure };

// Steps[i] is the peer's script for exchange i and belongs to Bodies[i], so there must be a step
// for each body, plus one more when a failure is expected.
struct TCase {
    const char* Name;
    QList<TScriptedPeer::TStep> Steps;
    // The bodies of the exchanges that are answered, in order; one more exchange follows them when
    // the outcome is a failure.
    QList<QByteArray> Bodies;
    // How many connections the peer must have accepted by the end of the case: 1 when the
    // exchanges share one, 2 when the second had to open its own.
    int Connections;
    TOutcome Outcome = Answered;
    bool Secure = false;
};

// In the chunked case "6;name=value" means six bytes, " world", with the extension ignored. The
// trailer X-Sum must be read away too, or it would be taken for the start of the next answer on
// the kept connection. Chunk sizes are hexadecimal, so the "10" of the cut answer promises 16
// bytes where 3 arrive. The answer over the limit sends no body at all: it must be refused by its
// declared length, before the stall timeout ends the exchange.
const TCase Cases[] = {
    {"chunked answer, connection kept",
     {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;name=value\r\n world\r\n0\r\nX-Sum: 1\r\n\r\n"}, {Ok}},
     {"hello world", "ok"}, 1},
    {"interim answer skipped, no body with 204",
     {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n"}, {Ok}}, {"", "ok"}, 1},
    {"answer read to the end of the connection",
     {{"HTTP/1.1 200 OK\r\n\r\nto the end", TScriptedPeer::Close}, {Ok}}, {"to the end", "ok"}, 2},
    {"HTTP/1.0 answer without keep-alive is not reused",
     {{"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nold"}, {Ok}}, {"old", "ok"}, 2},
    {"Connection: close is not reused",
     {{"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\nbye"}, {Ok}}, {"bye", "ok"}, 2},
    {"kept connection closed by the server while idle",
     {{Ok, TScriptedPeer::Close}, {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfresh"}}, {"ok", "fresh"}, 2},
    {"answer cut short in the body",
     {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", TScriptedPeer::Close}}, {}, 1, ConnectionLost},
    {"chunked answer cut short",
     {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", TScriptedPeer::Close}}, {}, 1, ConnectionLost},
    {"stall in the body",
     {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", TScriptedPeer::Hold}}, {}, 1, TimedOut},
    {"answer over the size limit",
     {{"HTTP/1.1 200 OK\r\nContent-Length: 300000000\r\n\r\n", TScriptedPeer::Hold}}, {}, 1, TooLarge},
    {"https to a peer that speaks no TLS",
     {{Ok, TScriptedPeer::Hold, true}}, {}, 1, SecureFailure, true},
};

// Runs every case through the back end on the calling thread.
void RunCases()
{
    // One back end serves all the cases, while each case has a peer of its own, so the number of
    // accepted connections belongs to that case alone.
    const IfxHttpLibPtr lib = CreateHttpLibWinHttp();
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        TScriptedPeer peer(c.Steps);
        TfxHttpRequestParams params;
        params.Method = QStringLiteral("POST");
        params.URL = c.Secure ? QStringLiteral("https://127.0.0.1:%1/app").arg(peer.Port()) : peer.URL();
        params.URLData = "task";
        // Short, so that the case that stalls ends quickly. It holds for every exchange of every
        // case, so a peer must not take this long to answer.
        params.Plan.StallTimeoutMs = 300;
        int closed = 0;
        for (qsizetype i = 0; i < c.Bodies.size(); ++i) {
            IfxHttpResponsePtr response;
            // A failure here leaves RunCases and skips the cases after it, since the bodies that
            // follow would no longer match their steps.
            ASSERT_NO_THROW(lib->DoRequest(params, response));
            EXPECT_EQ(response->Document()->readAll(), c.Bodies[i]);
            // An empty body in the table stands for a 204 answer, so a 200 with an empty body
            // cannot be written as a case without changing this line.
            EXPECT_EQ(response->StatusCode(), c.Bodies[i].isEmpty() ? 204 : 200);
            // Where the peer closes a connection, the next exchange starts once it has.
            if (c.Steps[i].After == TScriptedPeer::Close) {
                // Without the wait the next request could go out while the connection is still
                // closing, and the result would depend on timing. The argument is the running
                // total of closed connections: 1 after the first.
                ASSERT_TRUE(peer.WaitClosed(++closed));
            }
        }
        if (c.Outcome != Answered) {
            IfxHttpResponsePtr response;
            try {
                lib->DoRequest(params, response);
                ADD_FAILURE() << "answered";
            } catch (const EOleSysError& e) {
                // Everything but a lost connection and a timeout falls through to the secure
                // failure, so a new outcome that arrives as EOleSysError needs its own branch
                // here.
                const HRESULT expected = c.Outcome == ConnectionLost ? HTTPLib_WinHttp::E_WINHTTP_CONNECTION_ERROR
                    : c.Outcome == TimedOut                          ? HTTPLib_WinHttp::E_WINHTTP_TIMEOUT
                                                                     : HTTPLib_WinHttp::E_WINHTTP_SECURE_FAILURE;
                EXPECT_EQ(e.ErrorCode(), expected) << e.what();
                // The code is printed as a signed decimal number: the HRESULT 0x80072EE2 of a
                // timeout reads -2147012894.
                EXPECT_TRUE(e.Message().endsWith(QStringLiteral("\rError code: %1").arg(expected))) << e.what();
                if (c.Outcome == TimedOut) {
                    EXPECT_EQ(e.Message(), QStringLiteral("The operation timed out\rError code: -2147012894"));
                }
                // Lost connections and timeouts count as an unreachable server. A failed TLS
                // handshake does not, because something did answer at that address.
                EXPECT_EQ(lib->SameError(e, HttpErrServerUnreachable), c.Outcome != SecureFailure);
            } catch (const Exception& e) {
                // Reached by whatever is not an EOleSysError, which is right for the size limit
                // alone; for other outcomes this expectation fails and prints the message.
                EXPECT_EQ(c.Outcome, TooLarge) << e.what();
                EXPECT_EQ(e.Message(), HttpBodyTooLargeMessage());
                EXPECT_FALSE(lib->SameError(e, HttpErrServerUnreachable));
            }
        }
        EXPECT_EQ(peer.Accepted(), c.Connections);
    }
}

} // namespace

// On the application object's thread the waits process events between slices; elsewhere they block.
TEST(HttpLibWinHttpExchange, AnswerFramingsAndConnectionEndsOnTheApplicationThread)
{
    RunCases();
}

TEST(HttpLibWinHttpExchange, AnswerFramingsAndConnectionEndsOnAWorkerThread)
{
    // A fatal check inside RunCases ends just that function, so the thread still finishes and the
    // wait below succeeds; the failure itself is recorded by googletest from any thread.
    QThread* thread = QThread::create(RunCases);
    thread->start();
    EXPECT_TRUE(thread->wait(60000));
    delete thread;
}

// While the application object's thread waits for an answer its events are processed (the windows
// repaint), as they were in the event loop of Qt's own requests: here the answer comes only once a
// timer of that thread has run.
TEST(HttpLibWinHttpExchange, EventsAreProcessedWhileTheApplicationThreadWaits)
{
    // The first step opens the connection. The last flag of the second step makes the peer hold
    // its answer back until Release is called.
    TScriptedPeer peer({{Ok}, {Ok, TScriptedPeer::Keep, false, true}});
    const IfxHttpRequestPtr request = TfxHttpRequest::Create(CreateHttpLibWinHttp());
    // If events were not processed during the wait, the timer could not run and the second Get
    // would fail after ten seconds instead of hanging.
    request->SetStallTimeout(10000);
    QString text;
    ASSERT_TRUE(request->Get(peer.URL(), text)); // the connection is open
    // This only queues the call. It runs when the second Get processes events, by which time the
    // thread is already waiting; calling Release directly would prove nothing.
    QTimer::singleShot(0, [&] { peer.Release(); });
    EXPECT_TRUE(request->Get(peer.URL(), text));
    EXPECT_EQ(text, QStringLiteral("ok"));
}

namespace {

// An https peer on loopback with the certificate and key given, on a thread of its own:
// answers every request with "ok" and keeps the connection; counts the connections it accepted.
class THttpsPeer {
public:
    THttpsPeer(const QString& ACertificate, const QString& AKey)
    {
        // Holds the constructor back until the peer listens and FPort is set, so URL() is valid as
        // soon as the object exists. The semaphore is a local variable the thread refers to,
        // another reason not to return earlier.
        QSemaphore listening;
        FThread = QThread::create([&, ACertificate, AKey] {
            // Created inside the thread, so that the server and its sockets belong to it and their
            // signals are handled by the loop below. It lives on this function's stack and closes
            // when the loop ends.
            QSslServer server;
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            QFile cert(ACertificate), key(AKey);
            cert.open(QIODevice::ReadOnly);
            key.open(QIODevice::ReadOnly);
            config.setLocalCertificate(QSslCertificate(&cert));
            // The key type is fixed, so the key files must hold elliptic curve keys, as newKey
            // below asks openssl to make.
            config.setPrivateKey(QSslKey(&key, QSsl::Ec));
            server.setSslConfiguration(config);
            QObject::connect(&server, &QSslServer::pendingConnectionAvailable, &server, [&] {
                // One signal may stand for several waiting connections, so they are taken until
                // none is left.
                while (QTcpSocket* socket = server.nextPendingConnection()) {
                    ++FAccepted;
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                        // Each request is small and arrives whole: its headers and body "task".
                        if (socket->readAll().endsWith("task"))
                            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                    });
                }
            });
            // Without a port number the system picks a free one, which is read back on the next
            // line.
            server.listen(QHostAddress::LocalHost);
            FPort = server.serverPort();
            listening.release();
            // A thread made by QThread::create runs the given function in place of its own event
            // loop, so the loop is run here; quit() in the destructor ends it.
            QEventLoop loop; // until the thread is told to quit
            loop.exec();
        });
        FThread->start();
        listening.acquire();
    }
    ~THttpsPeer()
    {
        // The thread uses members of this object, so it must have ended before they go away; a
        // QThread must not be deleted while it runs either.
        FThread->quit();
        FThread->wait();
        delete FThread;
    }
    QString URL() const { return QStringLiteral("https://127.0.0.1:%1/app").arg(FPort); }
    int Accepted() const { return FAccepted; }

private:
    QThread* FThread = nullptr;
    // Written on the peer's thread and read on the test's, hence atomic, like the counter below.
    std::atomic<int> FPort{0};
    std::atomic<int> FAccepted{0};
};

// Runs in AFolder, so the arguments can name files without a path. A program that does not start,
// one that runs for over 60 seconds, a crash and a non-zero exit code all count as failure, and
// what openssl wrote goes into the message.
bool RunOpenSsl(const QString& AFolder, const QStringList& AArgs)
{
    QProcess openssl;
    openssl.setWorkingDirectory(AFolder);
    openssl.start(QStringLiteral("openssl"), AArgs);
    const bool ok = openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
    if (!ok)
        ADD_FAILURE() << "openssl " << AArgs.join(u' ').toStdString() << ": " << openssl.readAllStandardError().constData();
    return ok;
}

} // namespace

// https: the peer's certificate is verified (here against a throwaway CA added to Qt's default
// configuration), a verified connection is kept for the next exchange, one that fails to verify
// is a secure failure.
TEST(HttpLibWinHttpExchange, HttpsPeerIsVerifiedAndItsConnectionKept)
{
    QTemporaryDir dir;
    const QString key = QStringLiteral("ec_paramgen_curve:P-256");
    // The arguments for a new P-256 key written to the named file. -nodes leaves it without a
    // passphrase, since the peer loads it without giving one.
    auto newKey = [&](const char* AName) {
        return QStringList{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"), key, QStringLiteral("-nodes"),
                           QStringLiteral("-keyout"), QString::fromLatin1(AName)};
    };
    QFile ext(dir.filePath(QStringLiteral("ext.cnf")));
    ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    const QString path = dir.path();
    ASSERT_TRUE(RunOpenSsl(path, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + newKey("ca.key")
                                     + QStringList{QStringLiteral("-out"), QStringLiteral("ca.crt"), QStringLiteral("-days"), QStringLiteral("2"),
                                                   QStringLiteral("-subj"), QStringLiteral("/CN=test-ca")}));
    ASSERT_TRUE(RunOpenSsl(path, QStringList{QStringLiteral("req")} + newKey("server.key")
                                     + QStringList{QStringLiteral("-out"), QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")}));
    // The CA signs the request made above. The address is added in this step through the extension
    // file, because the request does not carry it.
    ASSERT_TRUE(RunOpenSsl(path, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                                  QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                                  QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                                  QStringLiteral("ext.cnf"), QStringLiteral("-out"), QStringLiteral("server.crt")}));
    // Same subject and same address as the good certificate, but signed by itself. What sets it
    // apart for the client is the absent trust, so a refusal cannot be put down to a wrong
    // address.
    ASSERT_TRUE(RunOpenSsl(path, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + newKey("rogue.key")
                                     + QStringList{QStringLiteral("-out"), QStringLiteral("rogue.crt"), QStringLiteral("-days"), QStringLiteral("2"),
                                                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                                                   QStringLiteral("subjectAltName=IP:127.0.0.1")}));
    // The default configuration is shared by the whole process. It is kept here and put back at
    // the end, so that later tests do not trust the throwaway CA.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = original;
    trusting.addCaCertificates(dir.filePath(QStringLiteral("ca.crt")));
    QSslConfiguration::setDefaultConfiguration(trusting);

    const IfxHttpLibPtr lib = CreateHttpLibWinHttp();
    TfxHttpRequestParams params;
    params.Method = QStringLiteral("POST");
    params.URLData = "task";
    params.Plan.StallTimeoutMs = 5000;
    {
        THttpsPeer peer(dir.filePath(QStringLiteral("server.crt")), dir.filePath(QStringLiteral("server.key")));
        params.URL = peer.URL();
        for (int i = 0; i < 2; ++i) {
            IfxHttpResponsePtr response;
            // EXPECT and not ASSERT: leaving the test at this point would skip the line that
            // restores the configuration. That is why the response is checked for null before it
            // is read.
            EXPECT_NO_THROW(lib->DoRequest(params, response));
            if (response) {
                EXPECT_EQ(response->Document()->readAll(), QByteArray("ok"));
            }
        }
        // Two exchanges over one accepted connection: the second did not need a new handshake.
        EXPECT_EQ(peer.Accepted(), 1);
    }
    {
        // The first peer has ended with its block, so this exchange needs a new connection and its
        // certificate is checked afresh.
        THttpsPeer peer(dir.filePath(QStringLiteral("rogue.crt")), dir.filePath(QStringLiteral("rogue.key")));
        params.URL = peer.URL();
        IfxHttpResponsePtr response;
        try {
            lib->DoRequest(params, response);
            ADD_FAILURE() << "a peer that does not verify answered";
        } catch (const EOleSysError& e) {
            EXPECT_EQ(e.ErrorCode(), HTTPLib_WinHttp::E_WINHTTP_SECURE_FAILURE) << e.what();
        }
    }
    QSslConfiguration::setDefaultConfiguration(original);
}
