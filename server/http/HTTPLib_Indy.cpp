// The pooled HTTP back end on libcurl. Each pooled connection is one easy handle; libcurl keeps its
// socket alive between requests, so a free connection is reused rather than connecting again.
#include "server/http/HTTPLib_Indy.h"

#include <QMutexLocker>
#include <curl/curl.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace HTTPLib_Indy {

namespace {

struct TCurlGlobal {
    TCurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

CURL* NewHandle()
{
    static TCurlGlobal global;
    CURL* h = curl_easy_init();
    if (!h)
        throw Exception(QStringLiteral("HTTP (INDY): cannot create a connection"));
    return h;
}

struct TTransfer {
    QByteArray Body;
    qint64 MaxBodySize = HttpMaxBodySize;
    qint64 ContentLength = -1; // of the answer whose headers came last; -1: not stated
    QStringList Headers;
    QString StatusLine;
    bool TooLarge = false;
    TfxHttpStall* Clock = nullptr; // told when the answer starts
};

size_t WriteBody(char* AData, size_t ASize, size_t ACount, void* AUser)
{
    auto* t = static_cast<TTransfer*>(AUser);
    if (t->Body.size() + qint64(ASize * ACount) > t->MaxBodySize) {
        t->TooLarge = true;
        return 0; // libcurl ends the transfer with a write error
    }
    // The body is received into one block of its stated length rather than grown piece by piece.
    if (t->Body.isEmpty() && t->ContentLength > 0 && t->ContentLength <= t->MaxBodySize)
        t->Body.reserve(t->ContentLength);
    t->Body.append(AData, qsizetype(ASize * ACount));
    return ASize * ACount;
}

size_t WriteHeader(char* AData, size_t ASize, size_t ACount, void* AUser)
{
    auto* t = static_cast<TTransfer*>(AUser);
    if (t->Clock)
        t->Clock->AnswerStarted();
    const QString line = QString::fromLatin1(AData, qsizetype(ASize * ACount)).trimmed();
    if (line.startsWith(QLatin1String("HTTP/"))) {
        // A new response (after a redirect or an interim answer): its headers replace the earlier ones.
        t->StatusLine = line;
        t->Headers.clear();
        t->ContentLength = -1;
    } else if (!line.isEmpty()) {
        t->Headers.append(line);
        if (line.startsWith(QLatin1String("content-length:"), Qt::CaseInsensitive)) {
            bool ok = false;
            const qint64 length = line.mid(15).trimmed().toLongLong(&ok);
            t->ContentLength = ok ? length : -1;
        }
    }
    return ASize * ACount;
}

// The stall bound of one exchange and whether it ended the exchange.
struct TStall {
    TStall(int ABoundMs, int AAnswerBoundMs) : Clock(ABoundMs, AAnswerBoundMs) {}
    TfxHttpStall Clock;
    bool Stalled = false;
};

// libcurl calls this at least once a second while a transfer runs; a non-zero result ends it.
int OnProgress(void* AUser, curl_off_t, curl_off_t ADownNow, curl_off_t AUpTotal, curl_off_t AUpNow)
{
    auto* s = static_cast<TStall*>(AUser);
    const bool moved = s->Clock.Moved(AUpNow, ADownNow);
    // The request body has gone out whole: the server's turn.
    if (AUpTotal > 0 && AUpNow >= AUpTotal)
        s->Clock.RequestSent();
    if (moved || !s->Clock.Expired())
        return 0;
    s->Stalled = true;
    return 1;
}

// The request body, handed to libcurl piece by piece. Once a byte of it has gone out it cannot be
// rewound: libcurl would otherwise send a request the server has already read a second time on a
// fresh connection when a reused one is reset before the answer.
struct TUpload {
    const QByteArray* Data = nullptr;
    qsizetype Pos = 0;
};

size_t ReadBody(char* ABuffer, size_t ASize, size_t ACount, void* AUser)
{
    auto* u = static_cast<TUpload*>(AUser);
    const size_t count = std::min(ASize * ACount, size_t(u->Data->size() - u->Pos));
    std::memcpy(ABuffer, u->Data->constData() + u->Pos, count);
    u->Pos += qsizetype(count);
    return count;
}

int SeekBody(void* AUser, curl_off_t AOffset, int AOrigin)
{
    auto* u = static_cast<TUpload*>(AUser);
    if (AOrigin == SEEK_SET && AOffset == 0 && u->Pos == 0)
        return CURL_SEEKFUNC_OK;
    return CURL_SEEKFUNC_CANTSEEK;
}

struct TSList {
    curl_slist* List = nullptr;
    ~TSList() { curl_slist_free_all(List); }
    void Add(const QString& ALine) { List = curl_slist_append(List, ALine.toUtf8().constData()); }
};

// Proxy: only the one the plan names, never one from the environment. libcurl copies the texts.
void SetProxy(CURL* AHandle, const TfxHttpPlan& APlan)
{
    curl_easy_setopt(AHandle, CURLOPT_PROXY, APlan.ProxyHost.toUtf8().constData());
    if (APlan.ProxyHost.isEmpty())
        return;
    curl_easy_setopt(AHandle, CURLOPT_NOPROXY, "");
    curl_easy_setopt(AHandle, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
    curl_easy_setopt(AHandle, CURLOPT_PROXYPORT, long(APlan.ProxyPort));
    if (APlan.ProxyAutoAuth) {
        // The logged-on user's credentials: Kerberos ticket or NTLM single sign-on.
        curl_easy_setopt(AHandle, CURLOPT_PROXYAUTH, long(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
        curl_easy_setopt(AHandle, CURLOPT_PROXYUSERPWD, ":");
        return;
    }
    // Basic credentials go with every request, but only when there is a user to send.
    curl_easy_setopt(AHandle, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
    if (!APlan.ProxyUserName.isEmpty()) {
        curl_easy_setopt(AHandle, CURLOPT_PROXYUSERNAME, APlan.ProxyUserName.toUtf8().constData());
        curl_easy_setopt(AHandle, CURLOPT_PROXYPASSWORD, APlan.ProxyPassword.toUtf8().constData());
    }
}

// The request's header lines: the fixed ones, the content type (an empty one removes libcurl's
// own) and the plan's extra headers.
void AddHeaders(TSList& AHeaders, const TfxHttpRequestParams& AParams)
{
    AHeaders.Add(QStringLiteral("Accept: */*"));
    AHeaders.Add(QStringLiteral("Expect:"));
    AHeaders.Add(AParams.ContentType.isEmpty() ? QStringLiteral("Content-Type:")
                                               : QStringLiteral("Content-Type: ") + AParams.ContentType);
    for (const TfxHttpPlan::THeader& header : AParams.Plan.Headers)
        AHeaders.Add(header.Name + QStringLiteral(": ") + header.Value);
}

// POST with the body read from AUpload, or GET; raises for anything else.
void SetMethod(CURL* AHandle, const TfxHttpRequestParams& AParams, TUpload& AUpload)
{
    if (AParams.Method == QLatin1String("POST")) {
        curl_easy_setopt(AHandle, CURLOPT_POST, 1L);
        curl_easy_setopt(AHandle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(AParams.URLData.size()));
        curl_easy_setopt(AHandle, CURLOPT_READFUNCTION, ReadBody);
        curl_easy_setopt(AHandle, CURLOPT_READDATA, &AUpload);
        curl_easy_setopt(AHandle, CURLOPT_SEEKFUNCTION, SeekBody);
        curl_easy_setopt(AHandle, CURLOPT_SEEKDATA, &AUpload);
    } else if (AParams.Method == QLatin1String("GET")) {
        if (!AParams.URLData.isEmpty())
            throw Exception(QStringLiteral("not impemented"));
        curl_easy_setopt(AHandle, CURLOPT_HTTPGET, 1L);
    } else {
        throw Exception(QStringLiteral("HTTP (INDY): invalid request method \"%1\"").arg(AParams.Method));
    }
}

// No byte in either direction for the stall time (a server that accepts and says nothing, or
// stops in the middle of an answer) ends the exchange as timed out.
void WatchStall(CURL* AHandle, TStall& AStall, const TfxHttpPlan& APlan)
{
    const int bound = APlan.StallTimeoutMs;
    if (bound <= 0 && APlan.AnswerTimeoutMs <= 0)
        return;
    if (bound > 0)
        curl_easy_setopt(AHandle, CURLOPT_CONNECTTIMEOUT_MS, long(bound));
    curl_easy_setopt(AHandle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(AHandle, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(AHandle, CURLOPT_XFERINFODATA, &AStall);
}

// A failed connection is dropped: the pooled entry starts afresh with its next request.
void RenewHandle(TfxHttpConnection& AConnection)
{
    curl_easy_cleanup(static_cast<CURL*>(AConnection.FHttp));
    AConnection.FHttp = curl_easy_init();
}

// Raises the failure ACode of a transfer on AConnection (whose handle is renewed): an answer
// over the size bound, else EIdSocketError with the system error behind it where there is one.
[[noreturn]] void RaiseTransferError(TfxHttpConnection& AConnection, CURLcode ACode, const TTransfer& ATransfer,
                                     const TStall& AStall, const char* AErrorText)
{
    long osErrno = 0;
    curl_easy_getinfo(static_cast<CURL*>(AConnection.FHttp), CURLINFO_OS_ERRNO, &osErrno);
    RenewHandle(AConnection);
    if (ATransfer.TooLarge)
        throw Exception(HttpBodyTooLargeMessage());
    int code = 0;
    if (ACode == CURLE_COULDNT_CONNECT)
        code = osErrno ? int(osErrno) : ECONNREFUSED;
    else if (ACode == CURLE_OPERATION_TIMEDOUT || (ACode == CURLE_ABORTED_BY_CALLBACK && AStall.Stalled))
        code = ETIMEDOUT;
    else if (ACode == CURLE_RECV_ERROR || ACode == CURLE_SEND_ERROR)
        code = int(osErrno);
    QString message = QString::fromUtf8(AErrorText[0] ? AErrorText : curl_easy_strerror(ACode));
    if (AStall.Stalled)
        message = SysErrorMessage(ETIMEDOUT);
    if (ACode == CURLE_SEND_FAIL_REWIND) {
        // The server dropped a reused connection after reading the request: the request is
        // not sent again, the connection counts as reset.
        code = ECONNRESET;
        message = SysErrorMessage(ECONNRESET);
    }
    if (code)
        throw EIdSocketError(QStringLiteral("Socket Error # %1\r\n%2").arg(code).arg(message), code, ACode);
    throw EIdSocketError(message, 0, ACode);
}

// The answer of a finished transfer into AResponse; an answer outside 2xx other than a redirect
// (which goes back to the request object) raises the protocol error after it is taken.
void TakeAnswer(CURL* AHandle, TTransfer& ATransfer, TfxHttpResponse& AResponse)
{
    long status = 0;
    curl_easy_getinfo(AHandle, CURLINFO_RESPONSE_CODE, &status);
    AResponse.FStatusCode = int(status);
    AResponse.FStatusText = ATransfer.StatusLine;
    AResponse.FHeaders = ATransfer.Headers;
    curl_slist* cookieList = nullptr;
    curl_easy_getinfo(AHandle, CURLINFO_COOKIELIST, &cookieList);
    QStringList pairs;
    for (curl_slist* c = cookieList; c; c = c->next) {
        const QList<QByteArray> fields = QByteArray(c->data).split('\t');
        if (fields.size() >= 7)
            pairs << QString::fromUtf8(fields[5]) + QLatin1Char('=') + QString::fromUtf8(fields[6]);
    }
    curl_slist_free_all(cookieList);
    AResponse.FCookies = pairs.join(QStringLiteral("; "));
    AResponse.FDocument.setData(ATransfer.Body);
    AResponse.FDocument.open(QIODevice::ReadOnly);
    if ((status < 200 || status > 299) && status != 301 && status != 302)
        throw EIdHTTPProtocolException(ATransfer.StatusLine, int(status));
}

} // namespace

TfxHttpConnection::TfxHttpConnection()
    : FHttp(NewHandle())
{
}

TfxHttpConnection::~TfxHttpConnection()
{
    curl_easy_cleanup(static_cast<CURL*>(FHttp));
}

TfxHttpLib::TfxHttpLib() = default;

TfxHttpLib::~TfxHttpLib()
{
    qDeleteAll(FConnections);
}

int TfxHttpLib::ConnectionCount()
{
    QMutexLocker lock(&FLock);
    return int(FConnections.size());
}

TfxHttpConnection* TfxHttpLib::Acquire()
{
    QMutexLocker lock(&FLock);
    for (qsizetype i = FConnections.size() - 1; i >= 0; --i) {
        if (!FConnections[i]->FRequestState) {
            FConnections[i]->FRequestState = true;
            return FConnections[i];
        }
    }
    auto* connection = new TfxHttpConnection;
    connection->FRequestState = true;
    FConnections.append(connection);
    return connection;
}

void TfxHttpLib::ReleaseConnection(TfxHttpConnection* AConnection)
{
    QMutexLocker lock(&FLock);
    AConnection->FRequestState = false;
}

void TfxHttpLib::DoRequest(const TfxHttpRequestParams& AParams, IfxHttpResponsePtr& AResponse)
{
    TfxHttpConnection* connection = Acquire();
    try {
        const ComPtr<TfxHttpResponse> response(new TfxHttpResponse);
        Perform(*connection, AParams, *response.Get());
        ReleaseConnection(connection);
        AResponse = response.Get();
    } catch (...) {
        ReleaseConnection(connection);
        throw;
    }
}

void TfxHttpLib::Perform(TfxHttpConnection& AConnection, const TfxHttpRequestParams& AParams, TfxHttpResponse& AResponse)
{
    CURL* h = static_cast<CURL*>(AConnection.FHttp);
    // Reset drops the previous request's options but keeps the live connection and cookie store.
    curl_easy_reset(h);

    curl_easy_setopt(h, CURLOPT_URL, AParams.URL.toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // Redirects are followed by the request object, which keeps them on https once there.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");

    // Cookies: the store is emptied and this request's cookies are sent.
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(h, CURLOPT_COOKIELIST, "ALL");
    if (!AParams.Cookies.isEmpty())
        curl_easy_setopt(h, CURLOPT_COOKIE, AParams.Cookies.toUtf8().constData());

    SetProxy(h, AParams.Plan);
    TSList headers;
    AddHeaders(headers, AParams);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.List);
    TUpload upload{&AParams.URLData, 0};
    SetMethod(h, AParams, upload);

    TTransfer transfer;
    transfer.MaxBodySize = AParams.Plan.MaxBodySize;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, WriteHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    TStall stall(AParams.Plan.StallTimeoutMs, AParams.Plan.AnswerTimeoutMs);
    transfer.Clock = &stall.Clock;
    WatchStall(h, stall, AParams.Plan);

    const CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    if (rc != CURLE_OK)
        RaiseTransferError(AConnection, rc, transfer, stall, errorText);
    TakeAnswer(h, transfer, AResponse);
}

bool TfxHttpLib::SameError(const std::exception& AError, int AErrCode)
{
    if (AErrCode != HttpErrServerUnreachable)
        return false;
    const auto* e = dynamic_cast<const EIdSocketError*>(&AError);
    if (!e)
        return false;
    return e->ErrorCode() == ECONNREFUSED || e->ErrorCode() == ECONNRESET || e->ErrorCode() == ECONNABORTED
           || e->ErrorCode() == ETIMEDOUT;
}

} // namespace HTTPLib_Indy

IfxHttpLibPtr CreateHttpLibIndy()
{
    return IfxHttpLibPtr(new HTTPLib_Indy::TfxHttpLib);
}
