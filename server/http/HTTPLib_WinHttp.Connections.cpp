// The connections of the per-exchange back end: the calling thread's idle connections, each kept
// with its peer, and the opening of a new one under the exchange's stall bound.
#include "server/http/HTTPLib_WinHttp.Connections.h"

#include "platform/MainThread.h"
#include "server/http/HTTPLib_WinHttp.Wire.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThreadStorage>
#include <QTimer>
#include <vector>

namespace HTTPLib_WinHttp {

namespace {

struct TIdleConnection {
    TPeer Peer;
    std::unique_ptr<QTcpSocket> Socket;
    QElapsedTimer Idle;
};

// The calling thread's idle connections, the most recently used last; made at the thread's first
// exchange, closed when the thread ends.
std::vector<TIdleConnection>& IdleConnections()
{
    static QThreadStorage<std::vector<TIdleConnection>*> storage;
    if (!storage.hasLocalData())
        storage.setLocalData(new std::vector<TIdleConnection>);
    return *storage.localData();
}

// True while the peer has neither sent anything nor closed: between exchanges nothing may arrive.
// Checks without blocking.
bool StillOpen(QTcpSocket& ASocket)
{
    auto quiet = [&] { return ASocket.state() == QAbstractSocket::ConnectedState && ASocket.bytesAvailable() == 0; };
    return quiet() && !ASocket.waitForReadyRead(0) && quiet();
}

// Waits until the socket is connected (and, for https, encrypted), each step bounded by AStall,
// which starts again once connected. Where the main thread's events may run (Platform::CanPump)
// they run meanwhile, the user's input excepted; elsewhere the socket's own blocking waits are used.
void WaitUntilReady(QTcpSocket& ASocket, QSslSocket* ASecure, TfxHttpStall& AStall)
{
    auto ready = [&] { return ASocket.state() == QAbstractSocket::ConnectedState && (!ASecure || ASecure->isEncrypted()); };
    if (!Platform::CanPump()) {
        const bool connected = ASocket.waitForConnected(AStall.RemainingMs());
        if (connected)
            AStall.Progressed();
        if (!connected || (ASecure && !ASecure->waitForEncrypted(AStall.RemainingMs())) || !ready())
            FailFromSocket(ASocket);
        return;
    }
    QObject context; // the connections below end with the wait
    QTimer stallTimer;
    stallTimer.setSingleShot(true);
    bool timedOut = false, failed = false;
    QObject::connect(&stallTimer, &QTimer::timeout, &context, [&] {
        if (!AStall.Expired())
            AStall.Arm(stallTimer);
        else
            timedOut = true;
    });
    QObject::connect(&ASocket, &QAbstractSocket::errorOccurred, &context, [&] { failed = true; });
    QObject::connect(&ASocket, &QAbstractSocket::stateChanged, &context, [&](QAbstractSocket::SocketState AState) {
        if (AState == QAbstractSocket::ConnectedState)
            AStall.Progressed(); // the handshake, when there is one, has the stall time-out of its own
    });
    AStall.Arm(stallTimer);
    Platform::PumpUntil([&] { return ready() || timedOut || failed || ASocket.state() == QAbstractSocket::UnconnectedState; });
    if (timedOut)
        FailTimedOut();
    if (!ready())
        FailFromSocket(ASocket);
}

} // namespace

std::unique_ptr<QTcpSocket> TakeIdleConnection(const TPeer& APeer)
{
    std::vector<TIdleConnection>& idle = IdleConnections();
    std::erase_if(idle, [](const TIdleConnection& AConnection) { return AConnection.Idle.elapsed() > HttpIdleReuseLimitMs; });
    for (qsizetype i = qsizetype(idle.size()) - 1; i >= 0; --i) {
        if (!(idle[size_t(i)].Peer == APeer))
            continue;
        std::unique_ptr<QTcpSocket> socket = std::move(idle[size_t(i)].Socket);
        idle.erase(idle.begin() + i);
        if (StillOpen(*socket))
            return socket;
    }
    return nullptr;
}

void PutBackConnection(const TPeer& APeer, std::unique_ptr<QTcpSocket> ASocket)
{
    std::vector<TIdleConnection>& idle = IdleConnections();
    idle.push_back(TIdleConnection{APeer, std::move(ASocket), QElapsedTimer()});
    idle.back().Idle.start();
}

std::unique_ptr<QTcpSocket> OpenConnection(const TPeer& APeer, TfxHttpStall& AStall)
{
    std::unique_ptr<QTcpSocket> socket;
    QSslSocket* secure = nullptr;
    if (APeer.Scheme == QLatin1String("https")) {
        // Through a proxy Qt's socket opens the tunnel (CONNECT); the peer is verified as Qt does
        // by default.
        secure = new QSslSocket;
        socket.reset(secure);
        secure->setProxy(APeer.ProxyHost.isEmpty()
                             ? QNetworkProxy(QNetworkProxy::NoProxy)
                             : QNetworkProxy(QNetworkProxy::HttpProxy, APeer.ProxyHost, APeer.ProxyPort, APeer.ProxyUser,
                                             APeer.ProxyPassword));
        secure->connectToHostEncrypted(APeer.Host, APeer.Port);
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        if (APeer.ProxyHost.isEmpty())
            socket->connectToHost(APeer.Host, APeer.Port);
        else
            socket->connectToHost(APeer.ProxyHost, APeer.ProxyPort);
    }
    WaitUntilReady(*socket, secure, AStall);
    // A request goes out in one write and waits for its answer: nothing is gained by delaying it.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return socket;
}

} // namespace HTTPLib_WinHttp
