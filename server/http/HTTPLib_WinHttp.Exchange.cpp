// One HTTP/1.1 exchange of the per-exchange back end: the request written in one block and the
// answer read through the socket's buffer on the calling thread, over a connection that thread
// keeps (HTTPLib_WinHttp.Connections), through the wire's waits (HTTPLib_WinHttp.Wire), the answer
// as HTTPLib_WinHttp.Answer reads it.
#include "server/http/HTTPLib_WinHttp.Exchange.h"

#include "server/http/HTTPLib_WinHttp.Answer.h"
#include "server/http/HTTPLib_WinHttp.Connections.h"
#include "server/http/HTTPLib_WinHttp.Wire.h"

#include <QTcpSocket>
#include <QUrl>

namespace HTTPLib_WinHttp {

namespace {

// Where the exchange goes: the URL's host and port (the scheme's when none is given) and the
// plan's proxy.
TPeer PeerOf(const QUrl& AURL, const QString& AScheme, int ADefaultPort, const TfxHttpPlan& APlan)
{
    TPeer peer;
    peer.Scheme = AScheme;
    peer.Host = AURL.host();
    peer.Port = quint16(AURL.port(ADefaultPort));
    peer.ProxyHost = APlan.ProxyHost;
    peer.ProxyPort = APlan.ProxyPort;
    peer.ProxyUser = APlan.ProxyUserName;
    peer.ProxyPassword = APlan.ProxyPassword;
    return peer;
}

// The request: line, headers, body, in one block. Through a plain proxy the target is the whole
// URL and Basic credentials for the proxy go with the request.
QByteArray RequestText(const TfxHttpRequestParams& AParams, const QUrl& AURL, const TPeer& APeer, int ADefaultPort)
{
    const bool viaPlainProxy = APeer.Scheme != QLatin1String("https") && !APeer.ProxyHost.isEmpty();
    QByteArray host = AURL.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (APeer.Port != ADefaultPort)
        host += ':' + QByteArray::number(APeer.Port);
    QByteArray target = AURL.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (AURL.hasQuery())
        target += '?' + AURL.query(QUrl::FullyEncoded).toLatin1();
    if (viaPlainProxy)
        target = APeer.Scheme.toLatin1() + "://" + host + target;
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
    if (viaPlainProxy && !APeer.ProxyUser.isEmpty())
        set("Proxy-Authorization", "Basic " + (APeer.ProxyUser + QLatin1Char(':') + APeer.ProxyPassword).toUtf8().toBase64());
    for (const TfxHttpPlan::THeader& header : AParams.Plan.Headers)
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
    return request;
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
    const TfxHttpPlan& plan = AParams.Plan;
    const TPeer peer = PeerOf(url, scheme, defaultPort, plan);
    const QByteArray request = RequestText(AParams, url, peer, defaultPort);

    TfxHttpStall stall(plan.StallTimeoutMs, plan.AnswerTimeoutMs);
    std::unique_ptr<QTcpSocket> socket = TakeIdleConnection(peer);
    if (!socket)
        socket = OpenConnection(peer, stall);
    TWire wire(*socket, stall, plan.MaxBodySize);
    wire.Send(request);
    stall.RequestSent();
    const bool reusable = ReadAnswer(wire, AParams.Method.toLatin1() == "HEAD", AAnswer);
    if (reusable && socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
        PutBackConnection(peer, std::move(socket));
}

} // namespace HTTPLib_WinHttp
