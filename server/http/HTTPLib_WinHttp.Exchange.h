// One HTTP/1.1 exchange of the per-exchange back end, on Qt's sockets and on the calling thread,
// over a connection that the thread keeps open from one exchange to the next.
#pragma once

#include "server/http/HTTPClient.h"

namespace HTTPLib_WinHttp {

// The answer of one exchange: status, "Name: value" header lines (a repeated header joined into
// one line: Set-Cookie values with "\n", others with ", "), the body as received.
struct TExchangeAnswer {
    int StatusCode = 0;
    QString StatusText;
    QStringList Headers;
    QByteArray Body;
};

// Sends the request of AParams as its plan says (no proxy logon but Basic) and reads its answer
// into AAnswer. The connection comes from the calling thread's own idle connections when one to
// the same peer is still open and was idle at most HttpIdleReuseLimitMs, else a new one is opened; it
// goes back only when the answer leaves it reusable. The request goes out at most once: a
// connection lost after the first byte fails the exchange. Raises EOleSysError (E_WINHTTP_*) on a
// transport failure, Exception(HttpBodyTooLargeMessage()) for a body over the plan's MaxBodySize.
// Where the main thread's events may run (Platform::CanPump) it processes events other than user
// input while it waits.
void Exchange(const TfxHttpRequestParams& AParams, TExchangeAnswer& AAnswer);

} // namespace HTTPLib_WinHttp
