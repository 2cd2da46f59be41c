// The fetch of the per-exchange back end: an HTTP/1.1 GET of our own on Qt's sockets, on the
// calling thread, over a connection the fetch object keeps; the body goes to the sink as it is read.
#include "server/http/HTTPFetch.h"

#include "server/http/HTTPLib_WinHttp.h"
#include "platform/MainThread.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>
#include <memory>

using namespace HTTPLib_WinHttp;

namespace {

// How long one wait on the main thread blocks before its events get their turn.
constexpr int EventSliceMs = 50;
// Applies to an unfinished line: ReadLine gives up once more than 65536 bytes are buffered without
// a line end.
constexpr qsizetype MaxLineLength = 64 * 1024;
// Counted per answer, since ReadHead empties the fields after each interim one.
constexpr int MaxHeaderLines = 1000;
// Five redirects are followed, so one Get sends its request to at most six locations; a sixth
// redirect answer is returned to the caller as it stands.
constexpr int MaxRedirects = 5;
// The piece of a body handed to the sink at most at once.
constexpr qint64 PieceSize = 256 * 1024;

[[noreturn]] void Fail(const QString& AText, HRESULT ACode)
{
    throw EOleSysError(AText + QStringLiteral("\rError code: %1").arg(ACode), ACode);
}

// Only the first 200 bytes are quoted, which keeps a huge or binary answer out of the message.
[[noreturn]] void FailInvalid(const QByteArray& AWhat)
{
    Fail(QStringLiteral("Invalid HTTP answer: %1").arg(QString::fromLatin1(AWhat.left(200))), E_WINHTTP_FAILED);
}

// The grouping decides what SameError reports: refused, cut and timed-out connections count as an
// unreachable server, while unresolved names, TLS failures and everything under default do not.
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
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return E_WINHTTP_TIMEOUT;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return E_WINHTTP_SECURE_FAILURE;
    default:
        return E_WINHTTP_FAILED;
    }
}

// Identifies what a kept connection leads to. Request compares all the fields, so a change of the
// proxy or its password alone also forces a new connection.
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

// A connection cut before the first byte of the answer: the request may go once more on a fresh
// connection (a GET changes nothing on the server).
struct ECutBeforeAnswer {};

// The reads and waits of one fetch on its connection, within the stall bound.
class TWire {
public:
    // The stall bound starts here. Request builds a new wire for each attempt, so a repeated
    // request gets the full bound again.
    TWire(QTcpSocket& ASocket, int AStallMs) : FSocket(ASocket), FStall(AStallMs), FMainThread(Platform::IsMainThread())
    {
        FSincePump.start();
    }

    void Send(const QByteArray& ARequest)
    {
        FSocket.write(ARequest);
        // Leaves quietly when the connection drops with bytes still unsent; the following ReadLine
        // finds the cut and decides whether the request may be repeated.
        while (FSocket.bytesToWrite() > 0 && FSocket.state() == QAbstractSocket::ConnectedState) {
            const qint64 before = FSocket.bytesToWrite();
            FSocket.waitForBytesWritten(WaitMs());
            if (FSocket.bytesToWrite() < before)
                Progressed();
            else
                NothingMoved();
        }
    }

    // Waits until bytes are buffered; false when the connection ended instead.
    bool WaitForBytes()
    {
        // Buffered bytes are looked at before the state, so data that arrived just before the
        // connection closed is still delivered.
        while (FSocket.bytesAvailable() == 0) {
            if (FSocket.state() != QAbstractSocket::ConnectedState) {
                // The socket keeps its last error. A wait that merely ran out of time, such as a
                // 50 ms slice on the main thread, leaves SocketTimeoutError behind, so after a
                // disconnect that value is taken as a plain end and not as a failure.
                const QAbstractSocket::SocketError error = FSocket.error();
                if (error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::UnknownSocketError
                    || error == QAbstractSocket::SocketTimeoutError)
                    return false;
                Fail(FSocket.errorString(), ErrorCode(error));
            }
            FSocket.waitForReadyRead(WaitMs());
            if (FSocket.bytesAvailable() > 0)
                Progressed();
            else if (FSocket.state() == QAbstractSocket::ConnectedState)
                NothingMoved();
        }
        return true;
    }

    // Before the first byte the cut goes to Request as ECutBeforeAnswer, which may allow a second
    // attempt; later it is a final error, since part of the answer has already been used.
    [[noreturn]] void FailCut()
    {
        if (!FGotByte)
            throw ECutBeforeAnswer();
        Fail(QStringLiteral("The remote host closed the connection"), E_WINHTTP_CONNECTION_ERROR);
    }

    // Returns one line without its end, accepting both CRLF and a bare LF. An empty result is a
    // blank line, never the end of the connection, which raises through FailCut.
    void ReadLine(QByteArray& ALine)
    {
        while (!FSocket.canReadLine()) {
            if (FSocket.bytesAvailable() > MaxLineLength)
                FailInvalid("line too long");
            const qint64 before = FSocket.bytesAvailable();
            // Wait for more than is buffered now.
            while (FSocket.bytesAvailable() == before) {
                if (FSocket.state() != QAbstractSocket::ConnectedState)
                    FailCut();
                FSocket.waitForReadyRead(WaitMs());
                if (FSocket.bytesAvailable() > before)
                    Progressed();
                else if (FSocket.state() == QAbstractSocket::ConnectedState)
                    NothingMoved();
            }
            // Even part of a line counts as the start of the answer, so a cut from here on is not
            // retried.
            FGotByte = true;
        }
        FGotByte = true;
        ALine = FSocket.readLine();
        ALine.chop(ALine.endsWith("\r\n") ? 2 : 1);
    }

    // Hands the next ASize bytes (-1: up to the end of the connection) to AOut piece by piece.
    template <typename TOut>
    void Read(qint64 ASize, TOut&& AOut)
    {
        // With a known size the count runs down to 0, and an early end of the connection is an
        // error; -1 is never reduced, and only the end of the connection stops the loop. A size of
        // 0 reads nothing.
        while (ASize != 0) {
            if (FSocket.bytesAvailable() == 0 && !WaitForBytes()) {
                if (ASize < 0)
                    return;
                FailCut();
            }
            // Takes what is buffered without waiting for a full piece. For 600000 bytes, all
            // buffered, the pieces are 262144, 262144 and 75712. Capping at ASize keeps the bytes
            // that follow, such as a chunk's end, in the socket.
            qint64 count = qMin(FSocket.bytesAvailable(), PieceSize);
            if (ASize > 0)
                count = qMin(count, ASize);
            if (FPiece.size() < count)
                FPiece.resize(count);
            const qint64 got = FSocket.read(FPiece.data(), count);
            // Bytes were available, so reading none is a failure and not the end of the body.
            if (got <= 0)
                Fail(FSocket.errorString(), ErrorCode(FSocket.error()));
            // The data lies in FPiece, which the next piece overwrites, so the receiver must use
            // or copy it before it returns.
            AOut(FPiece.constData(), got);
            if (ASize > 0)
                ASize -= got;
        }
    }

private:
    // The main thread waits in slices so that events can run between them; other threads wait for
    // all the time left, or without limit (-1) when there is no bound.
    int WaitMs() const { return FStall.RemainingMs(FMainThread ? EventSliceMs : -1); }

    void Progressed()
    {
        FStall.Progressed();
        // During a steady flow the pump runs at most once per slice, so that it does not slow the
        // transfer.
        if (FMainThread && FSincePump.elapsed() >= EventSliceMs)
            Pump();
    }

    void NothingMoved()
    {
        // A wait that brought nothing is normal on the main thread, where a slice is shorter than
        // the bound; only the expired bound is an error.
        if (FStall.Expired())
            Fail(QStringLiteral("The operation timed out"), E_WINHTTP_TIMEOUT);
        if (FMainThread)
            Pump();
    }

    void Pump()
    {
        Platform::PumpEvents();
        FSincePump.start();
    }

    QTcpSocket& FSocket;
    TfxHttpStall FStall;
    const bool FMainThread;
    QElapsedTimer FSincePump;
    QByteArray FPiece;
    bool FGotByte = false;
};

// Gives the first match, or a null string when the field is absent; ReadBody relies on that null
// to recognise an answer without Content-Length.
QString FieldValue(const QList<QPair<QByteArray, QByteArray>>& AFields, const char* AName)
{
    for (const auto& [name, value] : AFields)
        if (name.compare(AName, Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(value);
    return QString();
}

// Compares whole list entries: "gzip, Chunked" contains "chunked", "x-chunked" does not.
bool HasToken(const QString& AValue, const char* AToken)
{
    for (const QString& part : AValue.split(u','))
        if (part.trimmed().compare(QLatin1String(AToken), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

class TFetchWinHttp : public IfxHttpFetch {
public:
    TfxFetchHead Get(const QString& AURL, qint64 AOffset, const TfxHttpPlan& APlan, IfxFetchSink& ASink) override;
    int ConnectionsOpened() const override { return FOpened; }
    bool SameError(const std::exception& AError, int AErrCode) const override
    {
        if (AErrCode != HttpErrServerUnreachable)
            return false;
        const auto* e = dynamic_cast<const EOleSysError*>(&AError);
        return e && (e->ErrorCode() == E_WINHTTP_CANNOT_CONNECT || e->ErrorCode() == E_WINHTTP_CONNECTION_ERROR
                     || e->ErrorCode() == E_WINHTTP_TIMEOUT);
    }

private:
    // The answer's status and header lines; on a redirect ALocation is set.
    struct TAnswer {
        int Code = 0;
        QString Reason;
        bool Http10 = false;
        QList<QPair<QByteArray, QByteArray>> Fields;
    };

    void Connect(const TPeer& APeer, int AStallMs);
    // One request on the kept connection (a fresh one when it was cut before the answer); the
    // answer's head is read into AAnswer, its body is left for the caller.
    void Request(const TPeer& APeer, const QByteArray& ARequest, int AStallMs, std::unique_ptr<TWire>& AWire, TAnswer& AAnswer);
    static void ReadHead(TWire& AWire, TAnswer& AAnswer);
    // Reads the body of AAnswer to AOut; true when the connection may carry the next request.
    template <typename TOut>
    bool ReadBody(TWire& AWire, const TAnswer& AAnswer, TOut&& AOut);

    // Null when there is no connection to reuse. FPeer describes it and means nothing while this
    // is null.
    std::unique_ptr<QTcpSocket> FSocket;
    TPeer FPeer;
    int FOpened = 0;
};

void TFetchWinHttp::Connect(const TPeer& APeer, int AStallMs)
{
    // The old connection goes first, and the new one is stored only when it is fully set up, so a
    // failure on the way leaves no half-open socket for the next request.
    FSocket.reset();
    QSslSocket* secure = nullptr;
    std::unique_ptr<QTcpSocket> socket;
    if (APeer.Scheme == QLatin1String("https")) {
        // Verified against the system's certificates, as Qt does by default; through a proxy the
        // socket opens the tunnel (CONNECT).
        secure = new QSslSocket;
        socket.reset(secure);
        secure->setProxy(APeer.ProxyHost.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy)
                                                   : QNetworkProxy(QNetworkProxy::HttpProxy, APeer.ProxyHost, APeer.ProxyPort,
                                                                   APeer.ProxyUser, APeer.ProxyPassword));
        secure->connectToHostEncrypted(APeer.Host, APeer.Port);
    } else {
        socket = std::make_unique<QTcpSocket>();
        // For plain http the socket connects to the proxy itself, and Get writes the full URL into
        // the request line. Qt's own proxy handling is switched off so that an application-wide
        // proxy does not interfere.
        socket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        if (APeer.ProxyHost.isEmpty())
            socket->connectToHost(APeer.Host, APeer.Port);
        else
            socket->connectToHost(APeer.ProxyHost, APeer.ProxyPort);
    }
    TfxHttpStall stall(AStallMs);
    // Counted before the outcome is known, so failed attempts are included.
    ++FOpened;
    if (!socket->waitForConnected(stall.RemainingMs()))
        Fail(socket->errorString(), ErrorCode(socket->error()));
    if (secure) {
        // The TLS handshake gets a bound of its own: with 30000 ms, connecting and the handshake
        // may each take that long.
        TfxHttpStall handshake(AStallMs);
        if (!secure->waitForEncrypted(handshake.RemainingMs()))
            Fail(secure->errorString(), ErrorCode(secure->error()));
    }
    // Sends small writes at once instead of holding them back to be merged.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    FSocket = std::move(socket);
    FPeer = APeer;
}

void TFetchWinHttp::ReadHead(TWire& AWire, TAnswer& AAnswer)
{
    QByteArray line;
    do { // interim answers (1xx) are skipped
        AWire.ReadLine(line);
        bool ok = false;
        // Fixed positions: in "HTTP/1.1 404 Not Found" the minor version is at 7, the spaces at 8
        // and 12, the code at 9 to 11 and the reason from 13. "HTTP/1.1 404" with nothing after it
        // is 12 long and also accepted, with an empty reason.
        if (line.startsWith("HTTP/1.") && line.size() >= 12 && line[8] == ' ' && (line.size() == 12 || line[12] == ' '))
            AAnswer.Code = line.mid(9, 3).toInt(&ok);
        if (!ok)
            FailInvalid("status line " + line);
        AAnswer.Http10 = line[7] == '0';
        AAnswer.Reason = QString::fromLatin1(line.mid(13));
        AAnswer.Fields.clear();
        for (;;) {
            AWire.ReadLine(line);
            if (line.isEmpty())
                break;
            if (AAnswer.Fields.size() >= MaxHeaderLines)
                FailInvalid("too many header lines");
            // A line that begins with a blank continues the previous field and is joined to it by
            // one space; as the first header line it has nothing to continue and is refused.
            if (line[0] == ' ' || line[0] == '\t') {
                if (AAnswer.Fields.isEmpty())
                    FailInvalid("header line " + line);
                AAnswer.Fields.last().second += ' ' + line.trimmed();
                continue;
            }
            const qsizetype colon = line.indexOf(':');
            // Lines without a colon, or with nothing before it, are ignored.
            if (colon > 0)
                AAnswer.Fields.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
    } while (AAnswer.Code >= 100 && AAnswer.Code < 200);
}

void TFetchWinHttp::Request(const TPeer& APeer, const QByteArray& ARequest, int AStallMs, std::unique_ptr<TWire>& AWire,
                            TAnswer& AAnswer)
{
    for (int attempt = 0;; ++attempt) {
        // Bytes already waiting on an idle connection belong to no request of ours and would be
        // read as the start of the next answer, so such a connection is not reused.
        const bool reused = FSocket && FPeer == APeer && FSocket->state() == QAbstractSocket::ConnectedState
                            && FSocket->bytesAvailable() == 0;
        if (!reused)
            Connect(APeer, AStallMs);
        // The wire holds a reference to the socket, so it must be rebuilt whenever Connect has
        // replaced the socket.
        AWire = std::make_unique<TWire>(*FSocket, AStallMs);
        try {
            AWire->Send(ARequest);
            ReadHead(*AWire, AAnswer);
            return;
        } catch (const ECutBeforeAnswer&) {
            FSocket.reset();
            // The server may have closed an idle connection without the socket having noticed, so
            // a cut on a reused one is forgiven once. The next turn finds no socket, connects anew
            // and has reused false, so a second cut is raised.
            if (!reused || attempt > 0)
                Fail(QStringLiteral("The remote host closed the connection"), E_WINHTTP_CONNECTION_ERROR);
        } catch (...) {
            // Any other failure leaves an unknown rest of the answer on the connection, which the
            // next request must not meet.
            FSocket.reset();
            throw;
        }
    }
}

template <typename TOut>
bool TFetchWinHttp::ReadBody(TWire& AWire, const TAnswer& AAnswer, TOut&& AOut)
{
    const QString length = FieldValue(AAnswer.Fields, "Content-Length");
    bool toEnd = false;
    // These statuses carry no body, whatever their header fields say, so reading one would wait
    // for bytes that never come.
    if (AAnswer.Code == 204 || AAnswer.Code == 304) {
    } else if (HasToken(FieldValue(AAnswer.Fields, "Transfer-Encoding"), "chunked")) {
        QByteArray line;
        for (;;) {
            AWire.ReadLine(line);
            // The size is hexadecimal and may be followed by an extension: "1A;name=x" announces
            // 26 bytes.
            const qsizetype extension = line.indexOf(';');
            bool ok = false;
            const qint64 size = (extension < 0 ? line : line.left(extension)).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0)
                FailInvalid("chunk size " + line);
            if (size == 0)
                break;
            AWire.Read(size, AOut);
            // The data of a chunk is followed by a line end, so this line must be empty; anything
            // else means the sizes and the data no longer agree.
            AWire.ReadLine(line);
            if (!line.isEmpty())
                FailInvalid("chunk end " + line);
        }
        // Trailer lines after the last chunk are read and dropped up to the blank line; left in
        // the socket, they would spoil the next answer.
        do
            AWire.ReadLine(line);
        while (!line.isEmpty());
    } else if (!length.isNull()) {
        bool ok = false;
        const qint64 size = length.toLongLong(&ok);
        if (!ok || size < 0)
            FailInvalid("Content-Length " + length.toLatin1());
        AWire.Read(size, AOut);
    } else {
        // Without chunks or a length the body ends where the connection does, which also rules out
        // reuse.
        AWire.Read(-1, AOut);
        toEnd = true;
    }
    const QString connection = FieldValue(AAnswer.Fields, "Connection") + u',' + FieldValue(AAnswer.Fields, "Proxy-Connection");
    // HTTP/1.0 closes unless "keep-alive" is announced, HTTP/1.1 stays open unless "close" is.
    return !toEnd && (AAnswer.Http10 ? HasToken(connection, "keep-alive") : !HasToken(connection, "close"));
}

TfxFetchHead TFetchWinHttp::Get(const QString& AURL, qint64 AOffset, const TfxHttpPlan& APlan, IfxFetchSink& ASink)
{
    QUrl url(AURL);
    const bool startedSecure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    for (int redirects = 0;; ++redirects) {
        const QString scheme = url.scheme().toLower();
        const bool secure = scheme == QLatin1String("https");
        if (!secure && scheme != QLatin1String("http"))
            Fail(QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme()), E_WINHTTP_FAILED);
        // Checked on each turn of the loop, before anything is sent, so a redirect cannot take a
        // fetch that began on https to plain http.
        if (startedSecure && !secure)
            Fail(QStringLiteral("Redirect from https to http refused: %1").arg(url.toString()), E_WINHTTP_SECURE_FAILURE);
        const int defaultPort = secure ? 443 : 80;
        TPeer peer;
        peer.Scheme = scheme;
        peer.Host = url.host();
        peer.Port = quint16(url.port(defaultPort));
        peer.ProxyHost = APlan.ProxyHost;
        peer.ProxyPort = APlan.ProxyPort;
        peer.ProxyUser = APlan.ProxyUserName;
        peer.ProxyPassword = APlan.ProxyPassword;
        const bool viaPlainProxy = !secure && !peer.ProxyHost.isEmpty();

        QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
        // QUrl gives an IPv6 address without brackets; the Host field and the full URL need them,
        // so "::1" becomes "[::1]". The port is added only when it differs from the scheme's
        // default.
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
        QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
        // For an offset of 1000 this asks for "bytes=1000-", from that byte to the end. It is
        // repeated after a redirect, because the request is built anew on each turn.
        if (AOffset > 0)
            request += "Range: bytes=" + QByteArray::number(AOffset) + "-\r\n";
        // Only the plain http proxy reads this field. For https the credentials go to the socket
        // for its tunnel in Connect, and here they would travel on to the target server.
        if (viaPlainProxy && !peer.ProxyUser.isEmpty())
            request += "Proxy-Authorization: Basic "
                       + (peer.ProxyUser + QLatin1Char(':') + peer.ProxyPassword).toUtf8().toBase64() + "\r\n";
        for (const TfxHttpPlan::THeader& header : APlan.Headers)
            request += header.Name.toUtf8() + ": " + header.Value.toUtf8() + "\r\n";
        // The body reaches the sink undecoded, so a compressed form is declined; offsets and
        // lengths then count the file's own bytes.
        request += "Accept: */*\r\nAccept-Encoding: identity\r\nUser-Agent: Mozilla/5.0\r\nConnection: keep-alive\r\n\r\n";

        std::unique_ptr<TWire> wire;
        TAnswer answer;
        Request(peer, request, APlan.StallTimeoutMs, wire, answer);

        TfxFetchHead head;
        head.StatusCode = answer.Code;
        head.StatusText = answer.Reason;
        for (const auto& [name, value] : answer.Fields)
            head.Headers << QString::fromLatin1(name) + QStringLiteral(": ") + QString::fromUtf8(value);
        // A redirect without a Location, or one beyond MaxRedirects, is not followed and ends the
        // loop as an ordinary answer with its own status.
        const QString location = FieldValue(answer.Fields, "Location");
        const bool redirect = (answer.Code == 301 || answer.Code == 302 || answer.Code == 303 || answer.Code == 307
                               || answer.Code == 308)
                              && !location.isEmpty() && redirects < MaxRedirects;
        const bool file = answer.Code >= 200 && answer.Code <= 299;
        bool reusable = false;
        try {
            if (file) {
                qint64 start = 0, total = -1;
                // A partial answer must begin exactly at AOffset. Other 2xx answers start at 0
                // even when an offset was asked for, and head.Start tells the sink so before the
                // first byte arrives.
                if (answer.Code == 206) {
                    const QString range = FieldValue(answer.Fields, "Content-Range");
                    if (!ParseContentRange(range, start, total) || start != AOffset)
                        Fail(QStringLiteral("The server answered another part of the file than asked: %1").arg(range),
                             E_WINHTTP_FAILED);
                } else {
                    bool ok = false;
                    const qint64 length = FieldValue(answer.Fields, "Content-Length").toLongLong(&ok);
                    total = ok ? length : -1;
                }
                head.Start = start;
                head.Length = total;
                ASink.Begin(head);
                reusable = ReadBody(*wire, answer, [&](const char* AData, qint64 ASize) { ASink.Write(AData, ASize); });
            } else {
                // The body of an answer that is not the file is dropped.
                reusable = ReadBody(*wire, answer, [](const char*, qint64) {});
            }
        } catch (...) {
            // A wrong range, a throwing sink or a broken body leaves unread bytes behind, so the
            // connection is given up.
            FSocket.reset();
            throw;
        }
        // Bytes beyond the end of the body mean that the framing cannot be relied on, so the
        // connection is closed even if the server offered to keep it.
        if (!reusable || FSocket->bytesAvailable() > 0)
            FSocket.reset();
        if (!redirect)
            return head;
        // A relative Location is resolved against the current URL. If it leads to another host,
        // port or scheme, Request sees a different peer and connects anew.
        url = url.resolved(QUrl(location));
    }
}

} // namespace

// The object starts without a connection; the first Get opens one, and later calls reuse it as
// long as the peer stays the same and the server keeps it open.
std::unique_ptr<IfxHttpFetch> CreateHttpFetchWinHttp()
{
    return std::make_unique<TFetchWinHttp>();
}
