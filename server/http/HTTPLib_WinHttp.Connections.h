// The connections of the per-exchange back end: opened to a peer (through its proxy), kept by
// the calling thread between exchanges and reused while still open.
#pragma once

#include "server/http/HTTPClient.h"

#include <QString>

#include <memory>

class QTcpSocket;

namespace HTTPLib_WinHttp {

// Everything that makes one connection different from another.
struct TPeer {
    QString Scheme;
    QString Host;
    quint16 Port = 0;
    QString ProxyHost;
    quint16 ProxyPort = 0;
    QString ProxyUser;
    QString ProxyPassword;
    bool operator==(const TPeer&) const = default;
};

// An idle connection to APeer that is still open, taken out of the thread's list (so that an
// exchange nested in this one's waiting never shares it); null when there is none. Connections
// idle longer than the reuse limit (HttpIdleReuseLimitMs) are closed on the way.
std::unique_ptr<QTcpSocket> TakeIdleConnection(const TPeer& APeer);
// Keeps ASocket, whose exchange left it reusable, as the calling thread's idle connection to APeer.
void PutBackConnection(const TPeer& APeer, std::unique_ptr<QTcpSocket> ASocket);
// A new connection to APeer (through its proxy: a tunnel for https), connected and, for https,
// encrypted, each step bounded by AStall. Raises the back end's EOleSysError.
std::unique_ptr<QTcpSocket> OpenConnection(const TPeer& APeer, TfxHttpStall& AStall);

} // namespace HTTPLib_WinHttp
