// The instance channel as a local socket in the private runtime folder.
#include "platform/InstanceChannel.h"

#include "platform/EventGuard.h"
#include "platform/Exceptions.h"
#include "platform/MainThread.h"
#include "platform/RuntimeFile_posix.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QVariant>

namespace Platform {

namespace {

// What a second start writes; the listener takes any bytes on a connection as one message.
const QByteArray InstanceMessage = QByteArrayLiteral("activate\n");
// A socket's path must fit sockaddr_un.sun_path with its NUL.
constexpr int MaxSocketPathBytes = 107;

} // namespace

TInstanceChannel::TInstanceChannel(QObject* AParent) : QObject(AParent) {}

TInstanceChannel::~TInstanceChannel() = default;

QString TInstanceChannel::ServerName(const QString& AName)
{
    return RuntimeFileName(AName, QStringLiteral(".sock"), MaxSocketPathBytes);
}

bool TInstanceChannel::Listen(const QString& AName)
{
    Platform::AssertMainThread();
    QString name;
    try {
        name = ServerName(AName);
    } catch (const EOSError&) {
        return false;
    }
    delete FServer;
    FServer = new QLocalServer(this);
    // No socket options: with them QLocalServer binds elsewhere and renames over the name, which
    // would take a live instance's channel. The private folder already keeps other users out.
    bool listening = FServer->listen(name);
    if (!listening && FServer->serverError() == QAbstractSocket::AddressInUseError) {
        // Somebody answers there: that instance keeps its channel. Nobody: a dead instance's socket.
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(200))
            return false;
        QLocalServer::removeServer(name);
        listening = FServer->listen(name);
    }
    if (!listening)
        return false;
    connect(FServer, &QLocalServer::newConnection, this, Guard([this] {
        while (QLocalSocket* socket = FServer->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, Guard([this, socket] {
                // One message per connection, however the bytes arrive.
                const bool first = !socket->property("ksReceived").toBool();
                if (socket->readAll().isEmpty() || !first)
                    return;
                socket->setProperty("ksReceived", true);
                emit MessageReceived();
            }));
        }
    }));
    return true;
}

bool TInstanceChannel::Send(const QString& AName, int ATimeoutMs)
{
    QString name;
    try {
        name = ServerName(AName);
    } catch (const EOSError&) {
        return false;
    }
    QDeadlineTimer deadline(ATimeoutMs);
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
        return false;
    if (socket.write(InstanceMessage) != InstanceMessage.size())
        return false;
    while (socket.bytesToWrite() > 0)
        if (deadline.hasExpired() || !socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            return false;
    socket.disconnectFromServer();
    return true;
}

} // namespace Platform

// The header's name differs from this file's, so the meta-object code is included by name.
#include "moc_InstanceChannel.cpp"
