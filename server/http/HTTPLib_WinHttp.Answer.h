// The answer of one exchange of the per-exchange back end read from its wire: status line,
// header fields (also those of the request), and a body of a stated length, in chunks or up to
// the end of the connection.
#pragma once

#include "server/http/HTTPLib_WinHttp.Exchange.h"

#include <QByteArray>
#include <QList>

namespace HTTPLib_WinHttp {

class TWire;

// One header line of a request or an answer.
struct THeaderField {
    QByteArray Name;
    QByteArray Value;
};

// Reads the answer into AAnswer, interim answers (1xx) skipped; true when the connection may
// carry the next exchange. AHead: the answer of a HEAD request, which has no body.
bool ReadAnswer(TWire& AWire, bool AHead, TExchangeAnswer& AAnswer);

} // namespace HTTPLib_WinHttp
