// The pooled HTTP back end on libcurl. Each pooled connection is one easy handle; libcurl keeps its
// socket alive between requests, so a free connection is reused rather than connecting again.
#include "server/http/HTTPLib_Indy.h"

#include <QElapsedTimer>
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
    qint64 ContentLength = -1; // of the answer whose headers came last; -1: not stated
    QStringList Headers;
    QString StatusLine;
    bool TooLarge = false;
};

size_t WriteBody(char* AData, size_t ASize, size_t ACount, void* AUser)
{
    auto* t = static_cast<TTransfer*>(AUser);
    if (t->Body.size() + qint64(ASize * ACount) > HttpMaxBodySize) {
        t->TooLarge = true;
        return 0; // libcurl ends the transfer with a write error
    }
    // The body is received into one block of its stated length rather than grown piece by piece.
    if (t->Body.isEmpty() && t->ContentLength > 0 && t->ContentLength <= HttpMaxBodySize)
        t->Body.reserve(t->ContentLength);
    t->Body.append(AData, qsizetype(ASize * ACount));
    return ASize * ACount;
}

size_t WriteHeader(char* AData, size_t ASize, size_t ACount, void* AUser)
{
    auto* t = static_cast<TTransfer*>(AUser);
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

// Progress of one exchange: the moment a byte last went either way.
struct TStall {
    int TimeoutMs = 0;
    QElapsedTimer Since;
    curl_off_t Down = 0, Up = 0;
    bool Stalled = false;
};

// libcurl calls this at least once a second while a transfer runs; a non-zero result ends it.
int OnProgress(void* AUser, curl_off_t, curl_off_t ADownNow, curl_off_t, curl_off_t AUpNow)
{
    auto* s = static_cast<TStall*>(AUser);
    if (ADownNow != s->Down || AUpNow != s->Up) {
        s->Down = ADownNow;
        s->Up = AUpNow;
        s->Since.restart();
        return 0;
    }
    if (s->Since.elapsed() < s->TimeoutMs)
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

    const QByteArray url = AParams.URL.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // Redirects are followed by the request object, which keeps them on https once there.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");

    // Cookies: the store is emptied and this request's cookies are sent.
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(h, CURLOPT_COOKIELIST, "ALL");
    const QByteArray cookies = AParams.Cookies.toUtf8();
    if (!cookies.isEmpty())
        curl_easy_setopt(h, CURLOPT_COOKIE, cookies.constData());

    // Proxy: only the one configured, never one from the environment.
    const QByteArray proxyHost = AParams.ProxyServer.toUtf8();
    const QByteArray proxyUser = AParams.ProxyUserName.toUtf8();
    const QByteArray proxyPassword = AParams.ProxyPassword.toUtf8();
    curl_easy_setopt(h, CURLOPT_PROXY, proxyHost.constData());
    if (!proxyHost.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
        curl_easy_setopt(h, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
        long port = 80;
        if (!AParams.ProxyPort.isEmpty()) {
            bool ok = false;
            const int value = AParams.ProxyPort.toInt(&ok);
            port = ok ? value : 80;
        }
        curl_easy_setopt(h, CURLOPT_PROXYPORT, port);
        if (AParams.ProxyAutoAuth) {
            // The logged-on user's credentials: Kerberos ticket or NTLM single sign-on.
            curl_easy_setopt(h, CURLOPT_PROXYAUTH, long(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
            curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, ":");
        } else {
            // Basic credentials go with every request, but only when there is a user to send.
            curl_easy_setopt(h, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
            if (!proxyUser.isEmpty()) {
                curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxyUser.constData());
                curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
            }
        }
    }

    TSList headers;
    headers.Add(QStringLiteral("Accept: */*"));
    headers.Add(QStringLiteral("Expect:"));
    headers.Add(AParams.ContentType.isEmpty() ? QStringLiteral("Content-Type:")
                                              : QStringLiteral("Content-Type: ") + AParams.ContentType);
    if (AParams.CustomHeaders) {
        for (const QString& line : *AParams.CustomHeaders) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq > 0)
                headers.Add(line.left(eq) + QStringLiteral(": ") + line.mid(eq + 1));
        }
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.List);

    TUpload upload{&AParams.URLData, 0};
    if (AParams.Method == QLatin1String("POST")) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(AParams.URLData.size()));
        curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadBody);
        curl_easy_setopt(h, CURLOPT_READDATA, &upload);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, SeekBody);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &upload);
    } else if (AParams.Method == QLatin1String("GET")) {
        if (!AParams.URLData.isEmpty())
            throw Exception(QStringLiteral("not impemented"));
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        throw Exception(QStringLiteral("HTTP (INDY): invalid request method \"%1\"").arg(AParams.Method));
    }

    TTransfer transfer;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, WriteHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    TStall stall;
    stall.TimeoutMs = AParams.StallTimeoutMs;
    if (AParams.StallTimeoutMs > 0) {
        // No byte in either direction for the stall time (a server that accepts and says
        // nothing, or stops in the middle of an answer) ends the exchange as timed out.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(AParams.StallTimeoutMs));
        stall.Since.start();
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stall);
    }

    const CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    if (rc != CURLE_OK) {
        long osErrno = 0;
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
        int code = 0;
        if (transfer.TooLarge) {
            curl_easy_cleanup(h);
            AConnection.FHttp = curl_easy_init();
            throw Exception(HttpBodyTooLargeMessage());
        }
        if (rc == CURLE_COULDNT_CONNECT)
            code = osErrno ? int(osErrno) : ECONNREFUSED;
        else if (rc == CURLE_OPERATION_TIMEDOUT || (rc == CURLE_ABORTED_BY_CALLBACK && stall.Stalled))
            code = ETIMEDOUT;
        else if (rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR)
            code = int(osErrno);
        QString message = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(rc));
        if (stall.Stalled)
            message = SysErrorMessage(ETIMEDOUT);
        if (rc == CURLE_SEND_FAIL_REWIND) {
            // The server dropped a reused connection after reading the request: the request is
            // not sent again, the connection counts as reset.
            code = ECONNRESET;
            message = SysErrorMessage(ECONNRESET);
        }
        // The failed connection is dropped; the pooled entry starts afresh with its next request.
        curl_easy_cleanup(h);
        AConnection.FHttp = curl_easy_init();
        if (code)
            throw EIdSocketError(QStringLiteral("Socket Error # %1\r\n%2").arg(code).arg(message), code, rc);
        throw EIdSocketError(message, 0, rc);
    }

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    AResponse.FStatusCode = int(status);
    AResponse.FStatusText = transfer.StatusLine;
    AResponse.FHeaders = transfer.Headers;
    curl_slist* cookieList = nullptr;
    curl_easy_getinfo(h, CURLINFO_COOKIELIST, &cookieList);
    QStringList pairs;
    for (curl_slist* c = cookieList; c; c = c->next) {
        const QList<QByteArray> fields = QByteArray(c->data).split('\t');
        if (fields.size() >= 7)
            pairs << QString::fromUtf8(fields[5]) + QLatin1Char('=') + QString::fromUtf8(fields[6]);
    }
    curl_slist_free_all(cookieList);
    AResponse.FCookies = pairs.join(QStringLiteral("; "));
    AResponse.FDocument.setData(transfer.Body);
    AResponse.FDocument.open(QIODevice::ReadOnly);

    // Redirects go back to the request object; every other answer outside 2xx is a protocol error.
    if ((status < 200 || status > 299) && status != 301 && status != 302)
        throw EIdHTTPProtocolException(transfer.StatusLine, int(status));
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
