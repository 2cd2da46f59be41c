// The per-exchange HTTP back end: each exchange goes through HTTPLib_WinHttp.Exchange, an HTTP/1.1
// exchange of our own on Qt's sockets on the calling thread, whose connections that thread keeps
// open from one exchange to the next, the way one session object of the system's HTTP service does.
// The one exception is automatic logon at a proxy (ProxyAutoAuth with a proxy server): Negotiate
// and NTLM take several passes that each send the body again, so those requests go through a
// network access manager of the calling thread, whose Qt supplies the logged-on user's ticket
// where it is built in. Manual logon needs one pass: the exchange sends the configured user's
// Basic credentials with the request itself.
#include "server/http/HTTPLib_WinHttp.h"

#include "platform/MainThread.h"
#include "server/http/HTTPLib_WinHttp.Exchange.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>

#include <exception>
#include <memory>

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

// The request of AParams for the thread's network access manager AManager, whose proxy becomes
// the plan's: no redirects, cookies or cache of Qt's own, the plan's extra headers.
QNetworkRequest LogonRequest(const TfxHttpRequestParams& AParams, QNetworkAccessManager& AManager)
{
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
    if (AManager.proxy() != proxy)
        AManager.setProxy(proxy);

    if (!AParams.ContentType.isEmpty())
        request.setRawHeader("Content-Type", AParams.ContentType.toUtf8());
    if (!AParams.Cookies.isEmpty())
        request.setRawHeader("Cookie", AParams.Cookies.toUtf8());
    for (const TfxHttpPlan::THeader& header : plan.Headers)
        request.setRawHeader(header.Name.toUtf8(), header.Value.toUtf8());
    return request;
}

// How the wait for a reply ended other than by its own end.
struct TReplyWatch {
    bool Stalled = false;  // no byte either way for the stall time
    bool TooLarge = false; // the answer grew over the plan's bound
};

// Waits until AReply has finished, running the thread's events meanwhile (Platform::PumpThreadUntil).
// No byte in either direction for the stall time ends the exchange as timed out; an answer
// longer than the bound ends it before it fills the memory.
TReplyWatch AwaitReply(QNetworkReply& AReply, const TfxHttpPlan& APlan)
{
    TReplyWatch watch;
    QObject context; // the connections below end with the wait
    TfxHttpStall stall(APlan.StallTimeoutMs, APlan.AnswerTimeoutMs);
    QTimer stallTimer;
    stallTimer.setSingleShot(true);
    QObject::connect(&stallTimer, &QTimer::timeout, &context, [&] {
        if (!stall.Expired()) {
            stall.Arm(stallTimer);
            return;
        }
        watch.Stalled = true;
        AReply.abort();
    });
    QObject::connect(&AReply, &QNetworkReply::uploadProgress, &context, [&](qint64 ASent, qint64 ATotal) {
        stall.Progressed();
        if (ATotal > 0 && ASent >= ATotal)
            stall.RequestSent();
    });
    QObject::connect(&AReply, &QNetworkReply::metaDataChanged, &context, [&] { stall.AnswerStarted(); });
    QObject::connect(&AReply, &QNetworkReply::downloadProgress, &context, [&](qint64 AReceived, qint64) {
        stall.AnswerStarted();
        if (AReceived > APlan.MaxBodySize && !watch.TooLarge) {
            watch.TooLarge = true;
            AReply.abort();
        }
    });
    stall.Arm(stallTimer);
    Platform::PumpThreadUntil([&] { return AReply.isFinished(); });
    stallTimer.stop();
    return watch;
}

// The finished reply into AResponse; raises the back end's error for a reply that failed before
// it had a status, ran over the size bound or stalled.
void TakeReply(QNetworkReply& AReply, const TReplyWatch& AWatch, TfxHttpResponse& AResponse)
{
    if (AWatch.TooLarge)
        throw Exception(HttpBodyTooLargeMessage());
    if (AWatch.Stalled)
        throw EOleSysError(QStringLiteral("The operation timed out\rError code: %1").arg(E_WINHTTP_TIMEOUT), E_WINHTTP_TIMEOUT);
    const QVariant status = AReply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (AReply.error() != QNetworkReply::NoError && !status.isValid()) {
        const HRESULT code = ErrorCode(AReply.error());
        throw EOleSysError(AReply.errorString() + QStringLiteral("\rError code: %1").arg(code), code);
    }
    AResponse.FStatusCode = status.toInt();
    AResponse.FStatusText = AReply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    for (const auto& pair : AReply.rawHeaderPairs())
        AResponse.FHeaders << QString::fromLatin1(pair.first) + QStringLiteral(": ") + QString::fromUtf8(pair.second);
    AResponse.FDocument.setData(AReply.readAll());
}

// One exchange through the calling thread's network access manager, for automatic logon at the
// proxy of AParams: the body goes with each pass of the logon.
void ProxyLogonExchange(const TfxHttpRequestParams& AParams, TfxHttpResponse& AResponse)
{
    TThreadSession& session = ThreadSession();
    QNetworkAccessManager& manager = session.Manager;
    // Nothing but the open connections is carried from one exchange to the next.
    if (!session.SinceLastExchange.isValid() || session.SinceLastExchange.elapsed() > HttpIdleReuseLimitMs)
        manager.clearConnectionCache();
    const QNetworkRequest request = LogonRequest(AParams, manager);
    const std::unique_ptr<QNetworkReply> reply(AParams.URLData.isEmpty() && AParams.Method == QLatin1String("GET")
                                                   ? manager.get(request)
                                                   : manager.sendCustomRequest(request, AParams.Method.toUtf8(), AParams.URLData));
    const TReplyWatch watch = AwaitReply(*reply, AParams.Plan);
    session.SinceLastExchange.start();
    TakeReply(*reply, watch, AResponse);
}

// The reply of a proxy logon comes as events of the thread that made it. On the main thread where
// no events may run (inside an event that a wait's pump delivers) the exchange runs on a thread of
// its own, which this one waits for.
void DoRequestWithProxyLogon(const TfxHttpRequestParams& AParams, TfxHttpResponse& AResponse)
{
    if (!Platform::IsMainThread() || Platform::CanPump()) {
        ProxyLogonExchange(AParams, AResponse);
        return;
    }
    std::exception_ptr error;
    const std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            ProxyLogonExchange(AParams, AResponse);
        } catch (...) {
            error = std::current_exception();
        }
    }));
    thread->start();
    thread->wait();
    if (error)
        std::rethrow_exception(error);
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
