// One HTTP/1.1 exchange of the per-exchange back end: the request written and the answer read
// through the socket's buffer on the calling thread, the connection kept by that thread.
#include "server/http/HTTPLib_WinHttp.Exchange.h"

#include "server/http/HTTPLib_WinHttp.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <vector>

namespace HTTPLib_WinHttp {

namespace {

// How long a wait on the application object's thread blocks before the windows get their turn.
constexpr int EventSliceMs = 50;
// The longest status or header line, and the most header lines, an answer may have.
constexpr qsizetype MaxLineLength = 64 * 1024;
constexpr int MaxHeaderLines = 1000;

[[noreturn]] void Fail(const QString& AText, HRESULT ACode)
{
    throw EOleSysError(AText + QStringLiteral("\rError code: %1").arg(ACode), ACode);
}

[[noreturn]] void FailTimedOut()
{
    Fail(QStringLiteral("The operation timed out"), E_WINHTTP_TIMEOUT);
}

[[noreturn]] void FailInvalidAnswer(const QByteArray& AWhat)
{
    Fail(QStringLiteral("Invalid HTTP answer: %1").arg(QString::fromLatin1(AWhat.left(200))), E_WINHTTP_FAILED);
}

HRESULT ErrorCode(QAbstractSocket::SocketError AError)
{
    switch (AError) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionRefusedError:
        return E_WINHTTP_CANNOT_CONNECT;
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::ProxyNotFoundError:
        return E_WINHTTP_NAME_NOT_RESOLVED;
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::NetworkError:
        return E_WINHTTP_CONNECTION_ERROR;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return E_WINHTTP_SECURE_FAILURE;
    default:
        return E_WINHTTP_FAILED;
    }
}

// The socket's error as the back end's exception; a time-out of Qt's own is the stall time-out.
[[noreturn]] void FailFromSocket(const QAbstractSocket& ASocket)
{
    const QAbstractSocket::SocketError error = ASocket.error();
    if (error == QAbstractSocket::SocketTimeoutError || error == QAbstractSocket::ProxyConnectionTimeoutError)
        FailTimedOut();
    Fail(ASocket.errorString(), ErrorCode(error));
}

bool OnApplicationThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

// Everything that makes one connection different from another.
struct TPeer {
    QString Scheme;
    QString Host;
    quint16 Port = 0;
    QString ProxyHost;
    quint16 ProxyPort = 0;
    QString ProxyUser;
    QString ProxyPassword;
    bool operator==(const TPeer&) const = default;
};

struct TIdleConnection {
    TPeer Peer;
    std::unique_ptr<QTcpSocket> Socket;
    QElapsedTimer Idle;
};

// The calling thread's idle connections, the most recently used last; made at the thread's first
// exchange, closed when the thread ends.
std::vector<TIdleConnection>& IdleConnections()
{
    static QThreadStorage<std::vector<TIdleConnection>*> storage;
    if (!storage.hasLocalData())
        storage.setLocalData(new std::vector<TIdleConnection>);
    return *storage.localData();
}

// True while the peer has neither sent anything nor closed: between exchanges nothing may arrive.
// Checks without blocking.
bool StillOpen(QTcpSocket& ASocket)
{
    auto quiet = [&] { return ASocket.state() == QAbstractSocket::ConnectedState && ASocket.bytesAvailable() == 0; };
    return quiet() && !ASocket.waitForReadyRead(0) && quiet();
}

// An idle connection to APeer that is still open, taken out of the thread's list (so that an
// exchange nested in this one's waiting never shares it); null when there is none. Connections
// idle longer than the reuse limit are closed on the way.
std::unique_ptr<QTcpSocket> TakeIdleConnection(const TPeer& APeer)
{
    std::vector<TIdleConnection>& idle = IdleConnections();
    std::erase_if(idle, [](const TIdleConnection& AConnection) { return AConnection.Idle.elapsed() > IdleReuseLimitMs; });
    for (qsizetype i = qsizetype(idle.size()) - 1; i >= 0; --i) {
        if (!(idle[size_t(i)].Peer == APeer))
            continue;
        std::unique_ptr<QTcpSocket> socket = std::move(idle[size_t(i)].Socket);
        idle.erase(idle.begin() + i);
        if (StillOpen(*socket))
            return socket;
    }
    return nullptr;
}

void PutBackConnection(const TPeer& APeer, std::unique_ptr<QTcpSocket> ASocket)
{
    std::vector<TIdleConnection>& idle = IdleConnections();
    idle.push_back(TIdleConnection{APeer, std::move(ASocket), QElapsedTimer()});
    idle.back().Idle.start();
}

// Waits until the socket is connected (and, for https, encrypted), each step bounded by AStall,
// which starts again once connected. On the application object's thread an event loop without
// the user's input runs meanwhile, unless this is inside an event that a wait's pump delivers:
// no events run under that one (see Platform::PumpEvents).
void WaitUntilReady(QTcpSocket& ASocket, QSslSocket* ASecure, TfxHttpStall& AStall)
{
    auto ready = [&] { return ASocket.state() == QAbstractSocket::ConnectedState && (!ASecure || ASecure->isEncrypted()); };
    if (!OnApplicationThread() || Platform::InsidePump()) {
        const bool connected = ASocket.waitForConnected(AStall.RemainingMs());
        if (connected)
            AStall.Progressed();
        if (!connected || (ASecure && !ASecure->waitForEncrypted(AStall.RemainingMs())) || !ready())
            FailFromSocket(ASocket);
        return;
    }
    QEventLoop loop;
    QTimer stallTimer;
    stallTimer.setSingleShot(true);
    bool timedOut = false, failed = false;
    QObject::connect(&stallTimer, &QTimer::timeout, &loop, [&] {
        if (!AStall.Expired()) {
            AStall.Arm(stallTimer);
            return;
        }
        timedOut = true;
        loop.quit();
    });
    QObject::connect(&ASocket, &QAbstractSocket::errorOccurred, &loop, [&] {
        failed = true;
        loop.quit();
    });
    QObject::connect(&ASocket, &QAbstractSocket::stateChanged, &loop, [&](QAbstractSocket::SocketState AState) {
        if (AState == QAbstractSocket::ConnectedState)
            AStall.Progressed(); // the handshake, when there is one, has the stall time-out of its own
        if (ready() || AState == QAbstractSocket::UnconnectedState)
            loop.quit();
    });
    if (ASecure)
        QObject::connect(ASecure, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
    AStall.Arm(stallTimer);
    while (!ready() && !timedOut && !failed && ASocket.state() != QAbstractSocket::UnconnectedState)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (timedOut)
        FailTimedOut();
    if (!ready())
        FailFromSocket(ASocket);
}

std::unique_ptr<QTcpSocket> OpenConnection(const TPeer& APeer, TfxHttpStall& AStall)
{
    std::unique_ptr<QTcpSocket> socket;
    QSslSocket* secure = nullptr;
    if (APeer.Scheme == QLatin1String("https")) {
        // Through a proxy Qt's socket opens the tunnel (CONNECT); the peer is verified as Qt does
        // by default.
        secure = new QSslSocket;
        socket.reset(secure);
        secure->setProxy(APeer.ProxyHost.isEmpty()
                             ? QNetworkProxy(QNetworkProxy::NoProxy)
                             : QNetworkProxy(QNetworkProxy::HttpProxy, APeer.ProxyHost, APeer.ProxyPort, APeer.ProxyUser,
                                             APeer.ProxyPassword));
        secure->connectToHostEncrypted(APeer.Host, APeer.Port);
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        if (APeer.ProxyHost.isEmpty())
            socket->connectToHost(APeer.Host, APeer.Port);
        else
            socket->connectToHost(APeer.ProxyHost, APeer.ProxyPort);
    }
    WaitUntilReady(*socket, secure, AStall);
    // A request goes out in one write and waits for its answer: nothing is gained by delaying it.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return socket;
}

// The waits of one exchange on its connection. Each wait is bounded by the exchange's stall
// bound, which starts again whenever a byte moves either way; on the application object's thread
// a wait blocks for a short slice at most and events other than user input are processed between
// slices. Bodies longer than AMaxBodySize fail the exchange.
class TWire {
public:
    TWire(QTcpSocket& ASocket, TfxHttpStall& AStall, qint64 AMaxBodySize)
        : FSocket(ASocket), FStall(AStall), FMaxBodySize(AMaxBodySize), FOnApplicationThread(OnApplicationThread())
    {
        Progressed();
        FSinceEvents.start();
    }

    qint64 MaxBodySize() const { return FMaxBodySize; }

    // Writes ARequest whole.
    void Send(const QByteArray& ARequest)
    {
        FSocket.write(ARequest);
        FSocket.flush();
        // A connection lost while writing shows when the answer is read.
        while (FSocket.bytesToWrite() > 0 && FSocket.state() == QAbstractSocket::ConnectedState) {
            const qint64 before = FSocket.bytesToWrite();
            const bool wrote = FSocket.waitForBytesWritten(WaitMs());
            if (FSocket.bytesToWrite() < before)
                Progressed();
            else if (!wrote)
                NothingMoved();
        }
    }

    // Waits until more bytes than now are buffered; false when the connection ended instead.
    bool WaitForMore()
    {
        const qint64 before = FSocket.bytesAvailable();
        for (;;) {
            if (FSocket.state() != QAbstractSocket::ConnectedState) {
                if (FSocket.bytesAvailable() > before)
                    return true;
                // The peer's end of the connection. A time-out recorded here is one of an earlier
                // wait, which left the socket connected; an encrypted socket may end with no error
                // recorded at all.
                const QAbstractSocket::SocketError error = FSocket.error();
                if (error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::SocketTimeoutError
                    || error == QAbstractSocket::UnknownSocketError)
                    return false;
                FailFromSocket(FSocket);
            }
            const bool got = FSocket.waitForReadyRead(WaitMs());
            if (FSocket.bytesAvailable() > before) {
                FStall.AnswerStarted();
                Progressed();
                return true;
            }
            if (!got && FSocket.state() == QAbstractSocket::ConnectedState)
                NothingMoved();
        }
    }

    // The connection ended before the answer did.
    [[noreturn]] void FailCut()
    {
        Fail(FSocket.error() == QAbstractSocket::RemoteHostClosedError ? FSocket.errorString()
                                                                         : QStringLiteral("The remote host closed the connection"),
             E_WINHTTP_CONNECTION_ERROR);
    }

    // The next line without its line end.
    void ReadLine(QByteArray& ALine)
    {
        while (!FSocket.canReadLine()) {
            if (FSocket.bytesAvailable() > MaxLineLength)
                FailInvalidAnswer("line too long");
            if (!WaitForMore())
                FailCut();
        }
        ALine = FSocket.readLine();
        ALine.chop(ALine.endsWith("\r\n") ? 2 : 1);
        FStall.AnswerStarted(); // the answer had begun already when its first line needed no wait
    }

    // Appends the next ASize bytes of the answer to ABody.
    void ReadInto(QByteArray& ABody, qint64 ASize)
    {
        while (ASize > 0) {
            if (FSocket.bytesAvailable() == 0 && !WaitForMore())
                FailCut();
            const qint64 count = qMin(ASize, FSocket.bytesAvailable());
            const qsizetype at = ABody.size();
            ABody.resize(at + count);
            FSocket.read(ABody.data() + at, count);
            ASize -= count;
        }
    }

    // Appends everything up to the end of the connection to ABody.
    void ReadToEnd(QByteArray& ABody)
    {
        while (FSocket.bytesAvailable() > 0 || WaitForMore()) {
            if (ABody.size() + FSocket.bytesAvailable() > FMaxBodySize)
                throw Exception(HttpBodyTooLargeMessage());
            ReadInto(ABody, FSocket.bytesAvailable());
        }
    }

private:
    int WaitMs() const
    {
        return FStall.RemainingMs(FOnApplicationThread ? EventSliceMs : -1);
    }

    void Progressed()
    {
        FStall.Progressed();
        if (FOnApplicationThread && FSinceEvents.isValid() && FSinceEvents.elapsed() >= EventSliceMs)
            ProcessEvents();
    }

    // A wait ended without a byte moving: the stall time-out, or the windows' turn.
    void NothingMoved()
    {
        if (FStall.Expired())
            FailTimedOut();
        if (FOnApplicationThread)
            ProcessEvents();
    }

    void ProcessEvents()
    {
        Platform::PumpEvents();
        FSinceEvents.start();
    }

    QTcpSocket& FSocket;
    TfxHttpStall& FStall;
    const qint64 FMaxBodySize;
    const bool FOnApplicationThread;
    QElapsedTimer FSinceEvents;
};

struct THeaderField {
    QByteArray Name;
    QByteArray Value;
};

QByteArray FieldValue(const QList<THeaderField>& AFields, const char* AName)
{
    for (const THeaderField& f : AFields)
        if (f.Name.compare(AName, Qt::CaseInsensitive) == 0)
            return f.Value;
    return QByteArray();
}

// True when the comma-separated list AValue holds AToken (without regard to case).
bool HasToken(const QByteArray& AValue, const char* AToken)
{
    for (const QByteArray& part : AValue.split(','))
        if (part.trimmed().compare(AToken, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void ReadChunkedBody(TWire& AWire, QByteArray& ABody)
{
    QByteArray line;
    for (;;) {
        AWire.ReadLine(line);
        const qsizetype extension = line.indexOf(';');
        bool ok = false;
        const qint64 size = (extension < 0 ? line : line.left(extension)).trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            FailInvalidAnswer("chunk size " + line);
        if (size == 0)
            break;
        if (ABody.size() + size > AWire.MaxBodySize())
            throw Exception(HttpBodyTooLargeMessage());
        AWire.ReadInto(ABody, size);
        AWire.ReadLine(line);
        if (!line.isEmpty())
            FailInvalidAnswer("chunk end " + line);
    }
    do // the trailer, up to its empty line
        AWire.ReadLine(line);
    while (!line.isEmpty());
}

// Reads the answer into AAnswer; true when the connection may carry the next exchange.
bool ReadAnswer(TWire& AWire, bool AHead, TExchangeAnswer& AAnswer)
{
    QByteArray line, reason;
    QList<THeaderField> fields;
    int code = 0;
    bool http10 = false;
    do { // interim answers (1xx) are skipped
        AWire.ReadLine(line);
        // "HTTP/1.1 200 OK"
        bool ok = false;
        if (line.startsWith("HTTP/1.") && line.size() >= 12 && line[8] == ' ' && (line.size() == 12 || line[12] == ' '))
            code = line.mid(9, 3).toInt(&ok);
        if (!ok)
            FailInvalidAnswer("status line " + line);
        http10 = line[7] == '0';
        reason = line.mid(13);
        fields.clear();
        for (;;) {
            AWire.ReadLine(line);
            if (line.isEmpty())
                break;
            if (fields.size() >= MaxHeaderLines)
                FailInvalidAnswer("too many header lines");
            if (line[0] == ' ' || line[0] == '\t') { // a folded line continues the value before it
                if (fields.isEmpty())
                    FailInvalidAnswer("header line " + line);
                fields.last().Value += ' ' + line.trimmed();
                continue;
            }
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed(), value = line.mid(colon + 1).trimmed();
            // A repeated header becomes one line, as Qt's own reply joins them.
            auto same = std::find_if(fields.begin(), fields.end(),
                                     [&](const THeaderField& f) { return f.Name.compare(name, Qt::CaseInsensitive) == 0; });
            if (same == fields.end())
                fields.append({name, value});
            else
                same->Value += (name.compare("set-cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ") + value;
        }
    } while (code >= 100 && code < 200);

    QByteArray& body = AAnswer.Body;
    bool toEnd = false;
    const QByteArray length = FieldValue(fields, "Content-Length");
    if (AHead || code == 204 || code == 304) {
    } else if (HasToken(FieldValue(fields, "Transfer-Encoding"), "chunked")) {
        ReadChunkedBody(AWire, body);
    } else if (!length.isNull()) {
        bool ok = false;
        const qint64 size = length.toLongLong(&ok);
        if (!ok || size < 0)
            FailInvalidAnswer("Content-Length " + length);
        if (size > AWire.MaxBodySize())
            throw Exception(HttpBodyTooLargeMessage());
        body.reserve(qsizetype(qMin<qint64>(size, 16 << 20)));
        AWire.ReadInto(body, size);
    } else {
        AWire.ReadToEnd(body);
        toEnd = true;
    }

    AAnswer.StatusCode = code;
    AAnswer.StatusText = QString::fromLatin1(reason);
    AAnswer.Headers.clear();
    for (const THeaderField& f : fields)
        AAnswer.Headers << QString::fromLatin1(f.Name) + QStringLiteral(": ") + QString::fromUtf8(f.Value);

    const QByteArray connection = FieldValue(fields, "Connection") + ',' + FieldValue(fields, "Proxy-Connection");
    return !toEnd && (http10 ? HasToken(connection, "keep-alive") : !HasToken(connection, "close"));
}

} // namespace

void Exchange(const TfxHttpRequestParams& AParams, TExchangeAnswer& AAnswer)
{
    const QUrl url(AParams.URL);
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    if (!secure && scheme != QLatin1String("http"))
        Fail(QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme()), E_WINHTTP_FAILED);
    const int defaultPort = secure ? 443 : 80;

    TPeer peer;
    peer.Scheme = scheme;
    peer.Host = url.host();
    peer.Port = quint16(url.port(defaultPort));
    const TfxHttpPlan& plan = AParams.Plan;
    peer.ProxyHost = plan.ProxyHost;
    peer.ProxyPort = plan.ProxyPort;
    peer.ProxyUser = plan.ProxyUserName;
    peer.ProxyPassword = plan.ProxyPassword;
    const bool viaPlainProxy = !secure && !peer.ProxyHost.isEmpty();

    // The request: line, headers, body, in one block.
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (peer.Port != defaultPort)
        host += ':' + QByteArray::number(peer.Port);
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    if (viaPlainProxy)
        target = scheme.toLatin1() + "://" + host + target;
    const QByteArray method = AParams.Method.toLatin1();

    QList<THeaderField> headers;
    auto set = [&](const QByteArray& AName, const QByteArray& AValue, bool AReplace = true) {
        for (THeaderField& h : headers) {
            if (h.Name.compare(AName, Qt::CaseInsensitive) == 0) {
                if (AReplace)
                    h.Value = AValue;
                return;
            }
        }
        headers.append({AName, AValue});
    };
    set("Host", host);
    if (!AParams.ContentType.isEmpty())
        set("Content-Type", AParams.ContentType.toUtf8());
    if (!AParams.URLData.isEmpty() || method == "POST")
        set("Content-Length", QByteArray::number(AParams.URLData.size()));
    if (!AParams.Cookies.isEmpty())
        set("Cookie", AParams.Cookies.toUtf8());
    // Basic credentials go with the request itself, so that the proxy does not have to refuse it
    // first and the body is sent once.
    if (viaPlainProxy && !peer.ProxyUser.isEmpty())
        set("Proxy-Authorization", "Basic " + (peer.ProxyUser + QLatin1Char(':') + peer.ProxyPassword).toUtf8().toBase64());
    for (const TfxHttpPlan::THeader& header : plan.Headers)
        set(header.Name.toUtf8(), header.Value.toUtf8());
    set("Accept-Encoding", "identity", false);
    set("User-Agent", "Mozilla/5.0", false);
    set("Connection", "keep-alive", false);
    QByteArray request;
    request.reserve(512 + AParams.URLData.size());
    request += method + ' ' + target + " HTTP/1.1\r\n";
    for (const THeaderField& h : headers)
        request += h.Name + ": " + h.Value + "\r\n";
    request += "\r\n";
    request += AParams.URLData;

    TfxHttpStall stall(plan.StallTimeoutMs, plan.AnswerTimeoutMs);
    std::unique_ptr<QTcpSocket> socket = TakeIdleConnection(peer);
    if (!socket)
        socket = OpenConnection(peer, stall);
    TWire wire(*socket, stall, plan.MaxBodySize);
    wire.Send(request);
    stall.RequestSent();
    const bool reusable = ReadAnswer(wire, method == "HEAD", AAnswer);
    if (reusable && socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
        PutBackConnection(peer, std::move(socket));
}

} // namespace HTTPLib_WinHttp
