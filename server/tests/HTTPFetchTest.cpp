// The fetch of a file over both back ends against nginx and scripted peers on loopback: whole and
// resumed by Range, kept alive, through a proxy, within the stall bound, https refused when the
// certificate does not verify, and answers that are not the file.
#include "server/http/HTTPFetch.h"

#include "server/tests/NginxProcess.h"
#include "server/tests/ScriptedPeer.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Collects what a fetch delivers. Begins is counted apart from the body because an empty file and
// a fetch that never reached the sink both leave Body empty.
struct TMemorySink : IfxFetchSink {
    void Begin(const TfxFetchHead& AHead) override
    {
        ++Begins;
        Head = AHead;
    }
    void Write(const char* AData, qint64 ASize) override
    {
        Body.append(AData, qsizetype(ASize));
        // The bytes are appended before the check, so Body ends up longer than the limit when the
        // exception leaves. A negative limit turns this off.
        if (ThrowAfter >= 0 && Body.size() > ThrowAfter)
            throw Exception(QStringLiteral("enough"));
    }
    int Begins = 0;
    TfxFetchHead Head;
    QByteArray Body;
    qint64 ThrowAfter = -1;
};

// The fixed seed makes the content the same on each run. Unlike a repeating pattern, a piece taken
// from the wrong offset will not match.
QByteArray RandomBytes(qsizetype ASize)
{
    QByteArray bytes(ASize, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (qsizetype i = 0; i < ASize; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

// A failed ASSERT returns from this function only, not from the test that called it. The file is
// flushed and closed when the QFile goes out of scope.
void WriteFile(const QString& APath, const QByteArray& ABytes)
{
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ABytes);
}

// A plan without a proxy. Tests that wait for a stall pass a short bound; the others get ten
// seconds.
TfxHttpPlan Plan(int AStallMs = 10000)
{
    TfxHttpPlan plan;
    plan.StallTimeoutMs = AStallMs;
    return plan;
}

// Each test runs once per back end, named by the parameter. One fetch object serves a whole test,
// so connections can be reused between its calls.
class HTTPFetch : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // Checked first, so a machine without nginx skips these tests instead of failing them.
        if (!TNginxProcess::Available())
            GTEST_SKIP() << "nginx is not installed";
        FFetch = QLatin1String(GetParam()) == QLatin1String("INDY") ? CreateHttpFetchIndy() : CreateHttpFetchWinHttp();
        ASSERT_TRUE(FRoot.isValid());
        // 3 * 1048576 + 17 = 3145745 bytes: many reads long, and the odd end leaves a last piece
        // that fills no round block size.
        FFile = RandomBytes(3 * 1024 * 1024 + 17);
        WriteFile(FRoot.filePath(QStringLiteral("big.bin")), FFile);
        // Cyrillic letters and blanks in the path, which the test requests in percent-encoded
        // form.
        QDir(FRoot.path()).mkpath(QStringLiteral("Папка с именем"));
        WriteFile(FRoot.filePath(QStringLiteral("Папка с именем/файл 1.txt")), "small");
        WriteFile(FRoot.filePath(QStringLiteral("empty")), QByteArray());
    }

    std::unique_ptr<IfxHttpFetch> FFetch;
    QTemporaryDir FRoot;
    QByteArray FFile;
};

TEST_P(HTTPFetch, WholeRangedAndKeptAliveFromNginx)
{
    TNginxProcess nginx({FRoot.path(), {}, {}, {}, QStringLiteral("    location = /moved { return 302 /big.bin; }\n")});
    ASSERT_TRUE(nginx.Started());
    struct TCase {
        const char* Path;
        qint64 Offset;
        int Status;
        qint64 Start;
        QByteArray Body;
    };
    // Offset 0 asks for the whole file and expects 200; an offset above 0 expects 206 and the rest
    // of the file. The third row asks for the last byte alone. The redirect has to deliver the
    // file with a single Begin, so the 302 itself never reaches the sink.
    const QList<TCase> cases = {
        {"/big.bin", 0, 200, 0, FFile},
        {"/big.bin", 1000001, 206, 1000001, FFile.mid(1000001)},
        {"/big.bin", FFile.size() - 1, 206, FFile.size() - 1, FFile.right(1)},
        {"/%D0%9F%D0%B0%D0%BF%D0%BA%D0%B0%20%D1%81%20%D0%B8%D0%BC%D0%B5%D0%BD%D0%B5%D0%BC/%D1%84%D0%B0%D0%B9%D0%BB%201.txt", 0, 200, 0, "small"},
        {"/empty", 0, 200, 0, QByteArray()},
        {"/moved", 0, 200, 0, FFile},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Path) + " at " + std::to_string(c.Offset));
        TMemorySink sink;
        const TfxFetchHead head = FFetch->Get(nginx.URL(QString::fromLatin1(c.Path)), c.Offset, Plan(), sink);
        EXPECT_EQ(head.StatusCode, c.Status);
        EXPECT_EQ(sink.Begins, 1);
        EXPECT_EQ(sink.Head.Start, c.Start);
        // Length is the size of the whole file, not of the part sent: from offset 1000001 the body
        // has 2145744 bytes, and the sum is 3145745 again.
        EXPECT_EQ(sink.Head.Length, c.Body.size() + c.Start);
        // Compared inside EXPECT_TRUE so that a mismatch prints the size and not megabytes of
        // bytes.
        EXPECT_TRUE(sink.Body == c.Body) << sink.Body.size();
    }
    // Every fetch went over the one connection, and so did the redirect.
    EXPECT_EQ(FFetch->ConnectionsOpened(), 1);
    const QStringList log = nginx.AccessLog();
    // One line for each request: six cases and the additional one that follows the redirect.
    ASSERT_EQ(log.size(), cases.size() + 1);
    EXPECT_TRUE(log[1].contains(QStringLiteral("206")) && log[1].contains(QStringLiteral("\"bytes=1000001-\""))) << log[1].toStdString();
    // The seventh blank-separated field must equal that of the first line, so this check depends
    // on the field order of the access log.
    for (const QString& line : log)
        EXPECT_EQ(line.section(u' ', 6, 6), log[0].section(u' ', 6, 6)) << line.toStdString();
}

TEST_P(HTTPFetch, AnswersThatAreNotTheFileAndSinkFailures)
{
    TNginxProcess nginx({FRoot.path(), {}, {}, {}, {}});
    ASSERT_TRUE(nginx.Started());
    // A missing file: the head only, the sink never told.
    TMemorySink missing;
    // A refusal by the server is no exception: the caller sees it in the returned status and must
    // check that before relying on the sink.
    EXPECT_EQ(FFetch->Get(nginx.URL(QStringLiteral("/none.bin")), 0, Plan(), missing).StatusCode, 404);
    EXPECT_EQ(missing.Begins, 0);
    EXPECT_TRUE(missing.Body.isEmpty());
    // A range past the end.
    TMemorySink past;
    EXPECT_EQ(FFetch->Get(nginx.URL(QStringLiteral("/big.bin")), FFile.size() + 5, Plan(), past).StatusCode, 416);
    EXPECT_EQ(past.Begins, 0);
    // The sink's exception ends the fetch and reaches the caller; the next fetch works.
    TMemorySink refusing;
    refusing.ThrowAfter = 100000;
    EXPECT_THROW(FFetch->Get(nginx.URL(QStringLiteral("/big.bin")), 0, Plan(), refusing), Exception);
    // Uses the same fetch object again: what was left unread of the broken-off answer must not
    // turn up in this body.
    TMemorySink again;
    EXPECT_EQ(FFetch->Get(nginx.URL(QStringLiteral("/big.bin")), 0, Plan(), again).StatusCode, 200);
    EXPECT_TRUE(again.Body == FFile);
}

TEST_P(HTTPFetch, StallCutAndUnreachableAreLostConnections)
{
    // Accepts and never answers.
    {
        // The back ends raise exceptions of their own kinds; SameError maps them to the common
        // code that the caller tests for.
        TScriptedPeer silent({{QByteArray(), TScriptedPeer::Hold}});
        TMemorySink sink;
        QElapsedTimer timer;
        timer.start();
        try {
            FFetch->Get(QStringLiteral("http://127.0.0.1:%1/f").arg(silent.Port()), 0, Plan(400), sink);
            ADD_FAILURE() << "a silent server was waited for without end";
        } catch (const std::exception& e) {
            EXPECT_TRUE(FFetch->SameError(e, HttpErrServerUnreachable)) << e.what();
        }
        // Far above the stall bound of 400 ms, so a slow machine passes while a wait without end
        // does not.
        EXPECT_LT(timer.elapsed(), 5000);
        silent.Stop();
    }
    // Sends half the body it announced, then holds the connection open.
    {
        TScriptedPeer half({{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(500, 'x'), TScriptedPeer::Hold}});
        TMemorySink sink;
        try {
            FFetch->Get(QStringLiteral("http://127.0.0.1:%1/f").arg(half.Port()), 0, Plan(400), sink);
            ADD_FAILURE() << "a stalled answer was waited for without end";
        } catch (const std::exception& e) {
            EXPECT_TRUE(FFetch->SameError(e, HttpErrServerUnreachable)) << e.what();
        }
        // What arrived before the stall has already been handed on, so a sink must expect a
        // partial body when Get raises.
        EXPECT_EQ(sink.Body.size(), 500);
        half.Stop();
    }
    // Sends half the body and closes.
    {
        // The connection ends after 500 of the 1000 announced bytes. That must raise, or a cut
        // file would pass for a whole one.
        TScriptedPeer cut({{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(500, 'x'), TScriptedPeer::Close}});
        TMemorySink sink;
        EXPECT_ANY_THROW(FFetch->Get(QStringLiteral("http://127.0.0.1:%1/f").arg(cut.Port()), 0, Plan(), sink));
    }
    TMemorySink sink;
    try {
        // A refused connection has to be reported as the same kind of error as a stall.
        FFetch->Get(QStringLiteral("http://127.0.0.1:%1/f").arg(ClosedPort()), 0, Plan(), sink);
        ADD_FAILURE() << "a closed port answered";
    } catch (const std::exception& e) {
        EXPECT_TRUE(FFetch->SameError(e, HttpErrServerUnreachable)) << e.what();
    }
}

TEST_P(HTTPFetch, ThroughTheProxyWithBasicCredentials)
{
    TNginxProcess nginx({FRoot.path(), {}, {}, {}, {}});
    TTinyProxyProcess proxy;
    ASSERT_TRUE(nginx.Started());
    ASSERT_TRUE(proxy.Started());
    TfxHttpPlan plan = Plan();
    plan.ProxyHost = QStringLiteral("127.0.0.1");
    plan.ProxyPort = quint16(proxy.Port());
    plan.ProxyUserName = QStringLiteral("proxyuser");
    plan.ProxyPassword = QStringLiteral("proxy-secret");
    TMemorySink sink;
    // The offset shows that the Range request and its 206 answer pass through the proxy unchanged.
    EXPECT_EQ(FFetch->Get(nginx.URL(QStringLiteral("/big.bin")), 5, plan, sink).StatusCode, 206);
    EXPECT_TRUE(sink.Body == FFile.mid(5));
    // Without the credentials the proxy refuses: no file.
    plan.ProxyUserName.clear();
    TMemorySink refused;
    EXPECT_EQ(FFetch->Get(nginx.URL(QStringLiteral("/big.bin")), 0, plan, refused).StatusCode, 407);
    EXPECT_EQ(refused.Begins, 0);
}

TEST_P(HTTPFetch, HttpsWhoseCertificateDoesNotVerifyIsRefused)
{
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem")), key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0) << openssl.readAllStandardError().constData();
    TNginxProcess nginx({FRoot.path(), {}, cert, key, {}});
    ASSERT_TRUE(nginx.Started());
    // The certificate is no one the system trusts: nothing is fetched.
    TMemorySink sink;
    EXPECT_ANY_THROW(FFetch->Get(nginx.URL(QStringLiteral("/big.bin"), true), 0, Plan(), sink));
    EXPECT_EQ(sink.Begins, 0);
    // An empty log shows that the fetch stopped at the handshake, before any request was sent.
    EXPECT_TRUE(nginx.AccessLog().isEmpty());
}

// The back end's name becomes the end of each test name, so a failure shows which of the two it
// concerns.
INSTANTIATE_TEST_SUITE_P(BothBackEnds, HTTPFetch, ::testing::Values("INDY", "WINHTTP"),
                         [](const ::testing::TestParamInfo<const char*>& AInfo) { return std::string(AInfo.param); });

TEST(HTTPFetchRange, ContentRangeValues)
{
    struct TCase {
        const char* Value;
        bool Ok;
        qint64 Start, Total;
    };
    // The last position is inclusive and must lie below the total: "5-9/10" fits, but in "5-9/9"
    // the last valid position is 8. A "*" means that the total is unknown and gives -1. A reversed
    // range, another unit, a negative start or a missing total is refused.
    for (const TCase& c : {TCase{"bytes 5-9/10", true, 5, 10}, TCase{"bytes 0-0/*", true, 0, -1}, TCase{"bytes 5-9/9", false, 0, 0},
                           TCase{"bytes 9-5/10", false, 0, 0}, TCase{"items 0-1/2", false, 0, 0}, TCase{"bytes -1-5/10", false, 0, 0},
                           TCase{"bytes 5-9", false, 0, 0}}) {
        // No row expects -7, so an output that an accepted value left unset would be noticed.
        // After a refusal the outputs are not looked at.
        qint64 start = -7, total = -7;
        EXPECT_EQ(ParseContentRange(QString::fromLatin1(c.Value), start, total), c.Ok) << c.Value;
        if (c.Ok) {
            EXPECT_EQ(start, c.Start) << c.Value;
            EXPECT_EQ(total, c.Total) << c.Value;
        }
    }
}

} // namespace
