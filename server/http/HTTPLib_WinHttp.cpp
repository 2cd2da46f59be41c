// The per-exchange HTTP back end: each exchange goes through HTTPLib_WinHttp.Exchange, an HTTP/1.1
// exchange of our own on Qt's sockets on the calling thread, whose connections that thread keeps
// open from one exchange to the next, the way one session object of the system's HTTP service does.
// The one exception is automatic logon at a proxy (ProxyAutoAuth with a proxy server): Negotiate
// and NTLM take several passes that each send the body again, so those requests go through a
// network access manager of the calling thread, whose Qt supplies the logged-on user's ticket
// where it is built in. Manual logon needs one pass: the exchange sends the configured user's
// Basic credentials with the request itself.
#include "server/http/HTTPLib_WinHttp.h"

#include "server/http/HTTPLib_WinHttp.Exchange.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadStorage>
#include <QTimer>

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

// The calling thread's session for proxy logon: its network access manager and the time its last
// exchange ended.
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

// One exchange through the thread's network access manager, for automatic logon at the proxy of
// AParams: the body goes with each pass of the logon. Waits in a local event loop.
void DoRequestWithProxyLogon(const TfxHttpRequestParams& AParams, TfxHttpResponse& AResponse)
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

    // No user: Qt's own Negotiate support uses the logged-on user's ticket.
    const TfxHttpPlan& plan = AParams.Plan;
    const QNetworkProxy proxy(QNetworkProxy::HttpProxy, plan.ProxyHost, plan.ProxyPort);
    if (manager.proxy() != proxy)
        manager.setProxy(proxy);

    if (!AParams.ContentType.isEmpty())
        request.setRawHeader("Content-Type", AParams.ContentType.toUtf8());
    if (!AParams.Cookies.isEmpty())
        request.setRawHeader("Cookie", AParams.Cookies.toUtf8());
    for (const TfxHttpPlan::THeader& header : plan.Headers)
        request.setRawHeader(header.Name.toUtf8(), header.Value.toUtf8());

    QNetworkReply* reply = AParams.URLData.isEmpty() && AParams.Method == QLatin1String("GET")
        ? manager.get(request)
        : manager.sendCustomRequest(request, AParams.Method.toUtf8(), AParams.URLData);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // No byte in either direction for the stall time ends the exchange as timed out; an answer
    // longer than the bound ends it before it fills the memory.
    bool stalled = false, tooLarge = false;
    TfxHttpStall stall(plan.StallTimeoutMs, plan.AnswerTimeoutMs);
    QTimer stallTimer;
    stallTimer.setSingleShot(true);
    QObject::connect(&stallTimer, &QTimer::timeout, &loop, [&] {
        if (!stall.Expired()) {
            stall.Arm(stallTimer);
            return;
        }
        stalled = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, [&](qint64 ASent, qint64 ATotal) {
        stall.Progressed();
        if (ATotal > 0 && ASent >= ATotal)
            stall.RequestSent();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] { stall.AnswerStarted(); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 AReceived, qint64) {
        stall.AnswerStarted();
        if (AReceived > plan.MaxBodySize && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    stall.Arm(stallTimer);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    session.SinceLastExchange.start();
    stallTimer.stop();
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

    AResponse.FStatusCode = status.toInt();
    AResponse.FStatusText = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    for (const auto& pair : reply->rawHeaderPairs())
        AResponse.FHeaders << QString::fromLatin1(pair.first) + QStringLiteral(": ") + QString::fromUtf8(pair.second);
    AResponse.FDocument.setData(reply->readAll());
    delete reply;
}

} // namespace

void TfxHttpLib::DoRequest(const TfxHttpRequestParams& AParams, IfxHttpResponsePtr& AResponse)
{
    const ComPtr<TfxHttpResponse> response(new TfxHttpResponse);
    if (AParams.Plan.ProxyAutoAuth) {
        DoRequestWithProxyLogon(AParams, *response.Get());
    } else {
        TExchangeAnswer answer;
        Exchange(AParams, answer);
        response->FStatusCode = answer.StatusCode;
        response->FStatusText = answer.StatusText;
        response->FHeaders = std::move(answer.Headers);
        response->FDocument.setData(answer.Body);
    }
    response->FDocument.open(QIODevice::ReadOnly);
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
