// A plain GET of a file from a web server, cache or CDN, its body handed on piece by piece as it
// arrives instead of kept whole in memory, on either back end. Beside the request object's task
// exchange, which it leaves as it is: the files of a signed image are fetched so from a mirror.
#pragma once

#include "server/http/HTTPClient.h"

#include <QString>
#include <memory>

// The head of a fetch's answer.
struct TfxFetchHead {
    int StatusCode = 0;
    QString StatusText;
    // Where the body begins in the file: the offset asked for when the server answers with that
    // part (206), 0 when it sends the whole file (200).
    qint64 Start = 0;
    // The whole file's length as the answer states it (the total of Content-Range, or the
    // Content-Length of a 200); -1 when it does not say.
    qint64 Length = -1;
    // The header lines, "Name: value".
    QStringList Headers;
};

// Where a fetch puts what it receives. Its calls may raise: the fetch then ends at once, the
// connection is dropped and the exception goes on to the caller of Get.
class IfxFetchSink {
public:
    virtual ~IfxFetchSink() = default;
    // A 2xx answer has come: its head, before any byte of its body.
    virtual void Begin(const TfxFetchHead& AHead) = 0;
    // The next bytes of the body.
    virtual void Write(const char* AData, qint64 ASize) = 0;
};

// The fetches of one thread, one after another, over one connection kept alive between them (a
// new one when the peer or the proxy changes, or the server closed it). Not shared between
// threads. On the application object's thread the waits let events other than user input run.
class IfxHttpFetch {
public:
    virtual ~IfxHttpFetch() = default;
    // GET AURL (http or https; https verified against the system's certificate store), with
    // "Range: bytes=AOffset-" when AOffset > 0, through the proxy of APlan, within its stall bound
    // (a fetch that moves no byte either way for that long fails as a lost connection). Up to
    // five redirects are followed, never from https to http. A 2xx answer goes to ASink (a 206
    // must start at AOffset); any other is read and dropped, and only its head returned. Raises
    // the back end's transport exception (SameError 901 for an unreachable server or a stall),
    // EOleSysError/Exception for an answer that is no HTTP, and what ASink raises.
    virtual TfxFetchHead Get(const QString& AURL, qint64 AOffset, const TfxHttpPlan& APlan, IfxFetchSink& ASink) = 0;
    // The connections this object opened so far (a fetch that reused one opened none).
    virtual int ConnectionsOpened() const = 0;
    // Whether AError is this back end's form of error class AErrCode, as IfxHttpLib::SameError.
    virtual bool SameError(const std::exception& AError, int AErrCode) const = 0;
};

// The fetch of the back end AHttpLib names as the client INI does: the exchange of our own on
// Qt's sockets for "WINHTTP", else libcurl (INDY, the pooled back end).
std::unique_ptr<IfxHttpFetch> CreateHttpFetch(const QString& AHttpLib);
std::unique_ptr<IfxHttpFetch> CreateHttpFetchIndy();
std::unique_ptr<IfxHttpFetch> CreateHttpFetchWinHttp();

// The "Content-Range: bytes A-B/T" of a 206: its start A and total T (-1 for "*"); false when the
// value is not of that form.
bool ParseContentRange(const QString& AValue, qint64& AStart, qint64& ATotal);
