// The fetch of the pooled back end: one libcurl easy handle of its own, whose live connection
// libcurl keeps from one fetch to the next; the body goes to the sink from libcurl's write callback.
#include "server/http/HTTPFetch.h"

#include "server/http/HTTPLib_Indy.h"
#include "platform/MainThread.h"

#include <QElapsedTimer>
#include <curl/curl.h>
#include <cerrno>
#include <exception>

namespace {

// Downloads a file, or the rest of it from a given offset, and streams the body into the caller's
// sink. Get sets up the curl handle and runs the transfer, during which libcurl calls back with
// header lines, body pieces and progress; the callbacks share one TFetchTransfer that lives on
// Get's stack. The sink learns of the answer through TakeHead, at the first body byte or, for an
// empty body, after the transfer. A sink exception or a stall is noted in the transfer, stops
// libcurl through a return value and is raised by RaiseFailure, which also replaces the handle.
struct TCurlGlobal {
    TCurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// One fetch's state as libcurl's callbacks see it.
struct TFetchTransfer {
    IfxFetchSink* Sink = nullptr;
    CURL* Handle = nullptr;
    // The first byte asked for; TakeHead holds a 206 answer to it.
    qint64 Offset = 0;
    TfxFetchHead Head;
    bool HeadTaken = false; // the final answer's status is known (first body byte or the end)
    bool Begun = false;     // the sink was told the head
    // Filled by OnBody, because a C++ exception must not unwind through libcurl's C frames;
    // RaiseFailure throws it again once libcurl has returned.
    std::exception_ptr Failure;
    TfxHttpStall Stall;
    // Tells RaiseFailure that OnProgress ended the transfer, which libcurl itself reports only as
    // an abort by a callback.
    bool Stalled = false;
    QElapsedTimer SincePump;
    bool OnMainThread = Platform::IsMainThread();

    explicit TFetchTransfer(int AStallMs) : Stall(AStallMs) { SincePump.start(); }

    // The final answer's head, once, and the sink's Begin for a 2xx one.
    void TakeHead()
    {
        if (HeadTaken)
            return;
        // Set before the checks below, which can throw, so that the head is not processed twice.
        HeadTaken = true;
        long status = 0;
        curl_easy_getinfo(Handle, CURLINFO_RESPONSE_CODE, &status);
        Head.StatusCode = int(status);
        // Outside 2xx Begun stays false, so OnBody drops the body and the sink hears nothing; the
        // caller sees the status in the returned head.
        if (status < 200 || status > 299)
            return;
        qint64 start = 0, total = -1;
        const QString range = HttpHeaderValue(Head.Headers, QStringLiteral("Content-Range"));
        // A part must start where it was asked for: with Offset 1000, a range starting at 0 is
        // refused, as its bytes would be taken for the wrong place. Any other 2xx answer carries
        // its body from the first byte, so start stays 0 even when an offset was requested, and
        // the sink must go by Head.Start.
        if (status == 206) {
            if (!ParseContentRange(range, start, total) || start != Offset)
                throw Exception(QStringLiteral("HTTP (INDY): the server answered another part of the file than asked: %1").arg(range));
        } else {
            bool ok = false;
            const qint64 length = HttpHeaderValue(Head.Headers, QStringLiteral("Content-Length")).toLongLong(&ok);
            // A missing or unreadable length becomes -1, which keeps it apart from an empty file's
            // 0.
            total = ok ? length : -1;
        }
        Head.Start = start;
        Head.Length = total;
        Begun = true;
        Sink->Begin(Head);
    }
};

size_t OnHeader(char* AData, size_t ASize, size_t ACount, void* AUser)
{
    auto* t = static_cast<TFetchTransfer*>(AUser);
    // Trimming removes the line end, so the blank line that closes a header block arrives as an
    // empty string and is skipped below.
    const QString line = QString::fromLatin1(AData, qsizetype(ASize * ACount)).trimmed();
    if (line.startsWith(QLatin1String("HTTP/"))) {
        // Each answer (a redirect, an interim one, the final one) starts anew.
        t->Head.Headers.clear();
        // The reason follows the second space: "HTTP/1.1 200 OK" has spaces at 8 and 12 and gives
        // "OK"; "HTTP/2 200" has no second space and gives an empty text.
        const qsizetype space = line.indexOf(u' ', line.indexOf(u' ') + 1);
        t->Head.StatusText = space < 0 ? QString() : line.mid(space + 1);
    } else if (!line.isEmpty()) {
        t->Head.Headers << line;
    }
    return ASize * ACount;
}

size_t OnBody(char* AData, size_t ASize, size_t ACount, void* AUser)
{
    auto* t = static_cast<TFetchTransfer*>(AUser);
    try {
        t->TakeHead();
        if (t->Begun)
            t->Sink->Write(AData, qint64(ASize * ACount));
        // The body of an answer that is not the file is dropped.
    } catch (...) {
        t->Failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return ASize * ACount;
}

// At least once a second while the fetch runs: the stall bound, and the events of the
// application object's thread between the waits.
int OnProgress(void* AUser, curl_off_t, curl_off_t ADownNow, curl_off_t, curl_off_t AUpNow)
{
    auto* t = static_cast<TFetchTransfer*>(AUser);
    // The pump is limited to once in 50 ms because libcurl calls this far more often while data
    // flows. On other threads no events are pumped.
    if (t->OnMainThread && t->SincePump.elapsed() >= 50) {
        Platform::PumpEvents();
        t->SincePump.start();
    }
    // Moved runs first, since it records the new totals and restarts the bound; Expired matters
    // only when nothing has moved. The non-zero return below makes libcurl abort.
    if (t->Stall.Moved(AUpNow, ADownNow) || !t->Stall.Expired())
        return 0;
    t->Stalled = true;
    return 1;
}

void SetProxy(CURL* AHandle, const TfxHttpPlan& APlan)
{
    // An empty host is passed on as well: it makes libcurl ignore a proxy named in the
    // environment, so the plan alone decides.
    curl_easy_setopt(AHandle, CURLOPT_PROXY, APlan.ProxyHost.toUtf8().constData());
    if (APlan.ProxyHost.isEmpty())
        return;
    curl_easy_setopt(AHandle, CURLOPT_NOPROXY, "");
    curl_easy_setopt(AHandle, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
    curl_easy_setopt(AHandle, CURLOPT_PROXYPORT, long(APlan.ProxyPort));
    if (APlan.ProxyAutoAuth) {
        curl_easy_setopt(AHandle, CURLOPT_PROXYAUTH, long(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
        // A lone colon stands for no explicit name or password, which lets Negotiate and NTLM use
        // the logged-on user's credentials where the platform supports it.
        curl_easy_setopt(AHandle, CURLOPT_PROXYUSERPWD, ":");
        return;
    }
    curl_easy_setopt(AHandle, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
    if (!APlan.ProxyUserName.isEmpty()) {
        curl_easy_setopt(AHandle, CURLOPT_PROXYUSERNAME, APlan.ProxyUserName.toUtf8().constData());
        curl_easy_setopt(AHandle, CURLOPT_PROXYPASSWORD, APlan.ProxyPassword.toUtf8().constData());
    }
}

class TFetchIndy : public IfxHttpFetch {
public:
    TFetchIndy()
    {
        // A function-local static is initialised once, even when several threads create their
        // first fetch together, and before any handle exists.
        static TCurlGlobal global;
        FHandle = curl_easy_init();
        if (!FHandle)
            throw Exception(QStringLiteral("HTTP (INDY): cannot create a connection"));
    }
    ~TFetchIndy() override { curl_easy_cleanup(FHandle); }

    TfxFetchHead Get(const QString& AURL, qint64 AOffset, const TfxHttpPlan& APlan, IfxFetchSink& ASink) override;
    int ConnectionsOpened() const override { return FOpened; }
    bool SameError(const std::exception& AError, int AErrCode) const override
    {
        if (AErrCode != HttpErrServerUnreachable)
            return false;
        // Errors that RaiseFailure gives the code 0, such as too many redirects, match none of
        // these and so do not count as an unreachable server.
        const auto* e = dynamic_cast<const EIdSocketError*>(&AError);
        return e && (e->ErrorCode() == ECONNREFUSED || e->ErrorCode() == ECONNRESET || e->ErrorCode() == ECONNABORTED
                     || e->ErrorCode() == ETIMEDOUT);
    }

private:
    [[noreturn]] void RaiseFailure(CURLcode ACode, const TFetchTransfer& ATransfer, const char* AErrorText);

    CURL* FHandle = nullptr;
    int FOpened = 0;
};

TfxFetchHead TFetchIndy::Get(const QString& AURL, qint64 AOffset, const TfxHttpPlan& APlan, IfxFetchSink& ASink)
{
    CURL* h = FHandle;
    // The options start afresh; the live connection stays.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, AURL.toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // libcurl does not deliver the bodies of redirects it follows, so the first OnBody call
    // already belongs to the final answer.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    // Large pieces: fewer calls into the sink and fewer writes of the file.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    const bool secure = AURL.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
    // A fetch that began on https may not be redirected to plain http; one that began on http may
    // go to either.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    if (AOffset > 0)
        curl_easy_setopt(h, CURLOPT_RANGE, QByteArray::number(AOffset).append('-').constData());
    SetProxy(h, APlan);

    // libcurl keeps only the pointer to this list, unlike the string options, which it copies. It
    // must therefore outlive the transfer and is freed after it.
    curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
    for (const TfxHttpPlan::THeader& header : APlan.Headers)
        headers = curl_slist_append(headers, (header.Name + QStringLiteral(": ") + header.Value).toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    TFetchTransfer transfer(APlan.StallTimeoutMs);
    transfer.Sink = &ASink;
    transfer.Handle = h;
    transfer.Offset = AOffset;
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    if (APlan.StallTimeoutMs > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(APlan.StallTimeoutMs));
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode rc = curl_easy_perform(h);
    // errorText is a local array, so the handle must not keep pointing at it after Get returns.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    long connects = 0;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
    // Counted before the failure check, so connections opened by a failed fetch are included; a
    // reused connection adds 0.
    FOpened += int(connects);
    if (rc != CURLE_OK)
        RaiseFailure(rc, transfer, errorText);
    // An empty body: the head is taken at the end.
    try {
        // Does nothing if OnBody has already taken the head. If it throws here, the handle is
        // replaced, and the kept connection goes with it.
        transfer.TakeHead();
    } catch (...) {
        curl_easy_cleanup(FHandle);
        FHandle = curl_easy_init();
        throw;
    }
    return transfer.Head;
}

void TFetchIndy::RaiseFailure(CURLcode ACode, const TFetchTransfer& ATransfer, const char* AErrorText)
{
    // Read before the cleanup, which destroys the handle that holds it.
    long osErrno = 0;
    curl_easy_getinfo(FHandle, CURLINFO_OS_ERRNO, &osErrno);
    // A fetch that failed part-way leaves its connection in no state to reuse.
    curl_easy_cleanup(FHandle);
    FHandle = curl_easy_init();
    // The callback's own exception comes first, so the caller gets it unchanged instead of
    // libcurl's write error.
    if (ATransfer.Failure)
        std::rethrow_exception(ATransfer.Failure);
    // Translates libcurl's result into the socket codes SameError looks for, preferring the
    // system's own error number where there is one. Results not listed keep 0 and take the last
    // throw, without a socket number in the text.
    int code = 0;
    if (ACode == CURLE_COULDNT_CONNECT)
        code = osErrno ? int(osErrno) : ECONNREFUSED;
    else if (ACode == CURLE_OPERATION_TIMEDOUT || ATransfer.Stalled)
        code = ETIMEDOUT;
    else if (ACode == CURLE_RECV_ERROR || ACode == CURLE_SEND_ERROR || ACode == CURLE_PARTIAL_FILE || ACode == CURLE_GOT_NOTHING)
        code = osErrno ? int(osErrno) : ECONNRESET;
    QString message = QString::fromUtf8(AErrorText[0] ? AErrorText : curl_easy_strerror(ACode));
    if (ATransfer.Stalled)
        message = SysErrorMessage(ETIMEDOUT);
    if (code)
        throw EIdSocketError(QStringLiteral("Socket Error # %1\r\n%2").arg(code).arg(message), code, ACode);
    throw EIdSocketError(message, 0, ACode);
}

} // namespace

std::unique_ptr<IfxHttpFetch> CreateHttpFetchIndy()
{
    return std::make_unique<TFetchIndy>();
}
