// The per-exchange HTTP back end on Qt Network: a fresh request for every exchange, sent through
// the one network access manager of the calling thread, so that back-to-back exchanges reuse its
// open connection the way one session object of the system's HTTP service does.
// Proxy authentication: Basic (and the other schemes
// Qt speaks) with the configured user and password; automatic logon leaves the user empty, so that
// Qt's own Negotiate support, where it is built in, uses the logged-on user's ticket.
#include "server/http/HTTPLib_WinHttp.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadStorage>
#include <QTimer>
#include <algorithm>
#include <cstring>

namespace HTTPLib_WinHttp {

namespace {

HRESULT ErrorCode(QNetworkReply::NetworkError AError)
{
    switch (AError) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return E_WINHTTP_CANNOT_CONNECT;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return E_WINHTTP_NAME_NOT_RESOLVED;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ContentReSendError:
        return E_WINHTTP_CONNECTION_ERROR;
    case QNetworkReply::SslHandshakeFailedError:
        return E_WINHTTP_SECURE_FAILURE;
    default:
        return E_WINHTTP_FAILED;
    }
}

// The request body. Once a byte of it has been read it cannot be rewound, so that Qt never sends
// a request the server has already read a second time when the connection is reset before the
// answer (the reply then fails with ContentReSendError, a reset connection).
class TOnceBody : public QIODevice {
public:
    explicit TOnceBody(const QByteArray& AData) : FData(AData) { open(QIODevice::ReadOnly); }
    qint64 size() const override { return FData.size(); }
    bool reset() override { return !FStarted && QIODevice::reset(); }
    bool seek(qint64 APos) override { return (!FStarted || APos == pos()) && QIODevice::seek(APos); }

protected:
    qint64 readData(char* AData, qint64 AMaxSize) override
    {
        const qint64 count = std::min(AMaxSize, FData.size() - pos());
        if (count <= 0)
            return count < 0 ? -1 : 0;
        std::memcpy(AData, FData.constData() + pos(), size_t(count));
        FStarted = true;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray FData;
    bool FStarted = false;
};

// A connection that has been idle this long is not reused: the server (or a proxy) may be closing
// it just then, and a request body already sent is never sent a second time, so the exchange
// would fail as a lost connection. Exchanges of one download follow each other well within it.
constexpr qint64 IdleReuseLimitMs = 1000;

// The calling thread's session: its network access manager and the time its last exchange ended.
struct TThreadSession {
    QNetworkAccessManager Manager;
    QElapsedTimer SinceLastExchange;
};

// The calling thread's session, made at its first exchange; it ends with the thread (the main
// thread's with the application object).
TThreadSession& ThreadSession()
{
    static QThreadStorage<TThreadSession*> sessions;
    if (!sessions.hasLocalData()) {
        auto* session = new TThreadSession;
        session->Manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        session->Manager.setCookieJar(nullptr);
        sessions.setLocalData(session);
    }
    return *sessions.localData();
}

} // namespace

void TfxHttpLib::DoRequest(const TfxHttpRequestParams& AParams, IfxHttpResponsePtr& AResponse)
{
    TThreadSession& session = ThreadSession();
    QNetworkAccessManager& manager = session.Manager;
    // Nothing but the open connections is carried from one exchange to the next.
    if (!session.SinceLastExchange.isValid() || session.SinceLastExchange.elapsed() > IdleReuseLimitMs)
        manager.clearConnectionCache();

    QNetworkRequest request{QUrl(AParams.URL)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(0);
    request.setRawHeader("Accept-Encoding", "identity");

    if (!AParams.ProxyServer.isEmpty()) {
        // "host:" without a port number reaches the proxy on the HTTP port, as a named proxy does.
        bool portOk = false;
        quint16 port = AParams.ProxyPort.trimmed().toUShort(&portOk);
        if (!portOk || port == 0)
            port = 80;
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, AParams.ProxyServer, port);
        if (!AParams.ProxyAutoAuth) {
            proxy.setUser(AParams.ProxyUserName);
            proxy.setPassword(AParams.ProxyPassword);
            // Basic credentials go with the request itself, so that the proxy does not have to
            // refuse it first and the body is sent once.
            if (!AParams.ProxyUserName.isEmpty())
                request.setRawHeader("Proxy-Authorization",
                                     "Basic " + (AParams.ProxyUserName + QLatin1Char(':') + AParams.ProxyPassword).toUtf8().toBase64());
        }
        if (manager.proxy() != proxy)
            manager.setProxy(proxy);
    } else if (manager.proxy().type() != QNetworkProxy::NoProxy) {
        manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    if (!AParams.ContentType.isEmpty())
        request.setRawHeader("Content-Type", AParams.ContentType.toUtf8());
    if (!AParams.Cookies.isEmpty())
        request.setRawHeader("Cookie", AParams.Cookies.toUtf8());
    if (AParams.CustomHeaders) {
        for (const QString& line : *AParams.CustomHeaders) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq > 0)
                request.setRawHeader(line.left(eq).toUtf8(), line.mid(eq + 1).toUtf8());
        }
    }

    // Automatic logon at a proxy (Negotiate, NTLM) takes several passes that each send the body
    // again; every other request is sent once.
    const bool multiPass = !AParams.ProxyServer.isEmpty() && AParams.ProxyAutoAuth;
    TOnceBody body(AParams.URLData);
    QNetworkReply* reply = AParams.URLData.isEmpty() && AParams.Method == QLatin1String("GET")
        ? manager.get(request)
        : multiPass ? manager.sendCustomRequest(request, AParams.Method.toUtf8(), AParams.URLData)
                    : manager.sendCustomRequest(request, AParams.Method.toUtf8(), &body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // No byte in either direction for the stall time ends the exchange as timed out; an answer
    // longer than the bound ends it before it fills the memory.
    bool stalled = false, tooLarge = false;
    QTimer stall;
    stall.setSingleShot(true);
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        stalled = true;
        reply->abort();
    });
    auto progress = [&] {
        if (AParams.StallTimeoutMs > 0)
            stall.start(AParams.StallTimeoutMs);
    };
    QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, progress);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 AReceived, qint64) {
        progress();
        if (AReceived > HttpMaxBodySize && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    progress();
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    session.SinceLastExchange.start();
    stall.stop();
    if (tooLarge) {
        delete reply;
        throw Exception(HttpBodyTooLargeMessage());
    }
    if (stalled) {
        const QString message = QStringLiteral("The operation timed out\rError code: %1").arg(E_WINHTTP_TIMEOUT);
        delete reply;
        throw EOleSysError(message, E_WINHTTP_TIMEOUT);
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError && !status.isValid()) {
        const HRESULT code = ErrorCode(reply->error());
        const QString message = reply->errorString() + QStringLiteral("\rError code: %1").arg(code);
        delete reply;
        throw EOleSysError(message, code);
    }

    const ComPtr<TfxHttpResponse> response(new TfxHttpResponse);
    response->FStatusCode = status.toInt();
    response->FStatusText = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    for (const auto& pair : reply->rawHeaderPairs())
        response->FHeaders << QString::fromLatin1(pair.first) + QStringLiteral(": ") + QString::fromUtf8(pair.second);
    response->FDocument.setData(reply->readAll());
    response->FDocument.open(QIODevice::ReadOnly);
    delete reply;
    AResponse = response.Get();
}

bool TfxHttpLib::SameError(const std::exception& AError, int AErrCode)
{
    if (AErrCode != HttpErrServerUnreachable)
        return false;
    const auto* e = dynamic_cast<const EOleSysError*>(&AError);
    return e && (e->ErrorCode() == E_WINHTTP_CANNOT_CONNECT || e->ErrorCode() == E_WINHTTP_CONNECTION_ERROR
                 || e->ErrorCode() == E_WINHTTP_TIMEOUT);
}

} // namespace HTTPLib_WinHttp

IfxHttpLibPtr CreateHttpLibWinHttp()
{
    return IfxHttpLibPtr(new HTTPLib_WinHttp::TfxHttpLib);
}
