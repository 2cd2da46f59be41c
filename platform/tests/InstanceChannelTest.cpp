// The instance channel: a message from a second start reaches the listening instance.
#include "platform/tests/TestSupport.h"
#include "platform/InstanceChannel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Platform;

namespace {

QString UniqueName()
{
    // A fresh identifier for each call keeps a test away from other listeners and from sockets
    // left by earlier runs.
    return QStringLiteral("ZEV Soft Mutex: channel/%1").arg(QUuid::createUuid().toString(QUuid::Id128));
}

} // namespace

TEST(InstanceChannelTest, RoundTrip)
{
    const QString name = UniqueName();
    EXPECT_FALSE(TInstanceChannel::Send(name, 200)); // nobody listens yet

    TInstanceChannel channel;
    ASSERT_TRUE(channel.Listen(name));
    int received = 0;
    QThread* receivedOn = nullptr;
    // No receiver object is given, so the lambda runs in the thread that emits the signal;
    // receivedOn therefore shows where the channel delivers its messages.
    QObject::connect(&channel, &TInstanceChannel::MessageReceived, [&] {
        ++received;
        receivedOn = QThread::currentThread();
    });
    // Sent from another thread, as a second process would, while the main thread runs its loop.
    bool sent = false;
    // The second message is sent only if the first succeeded, so sent becomes true only when both
    // did.
    QThread* sender = QThread::create([&] { sent = TInstanceChannel::Send(name) && TInstanceChannel::Send(name); });
    sender->start();
    // This does not abort the test on failure, because the thread below must still be waited for
    // and deleted.
    EXPECT_TRUE(WaitFor([&] { return received == 2; }));
    // Waiting comes before the delete, as a running QThread must not be destroyed, and before sent
    // is read, since the other thread writes it.
    sender->wait();
    delete sender;
    EXPECT_TRUE(sent);
    EXPECT_EQ(receivedOn, QCoreApplication::instance()->thread());

    const QString socketName = TInstanceChannel::ServerName(name);
    // An absolute path means the socket is an entry in the file system, which the next check and
    // the test with a leftover socket rely on.
    EXPECT_TRUE(socketName.startsWith(QLatin1Char('/')));
    EXPECT_TRUE(QFile::exists(socketName));
}

TEST(InstanceChannelTest, SecondListenerDoesNotTakeALiveChannel)
{
    const QString name = UniqueName();
    TInstanceChannel first;
    ASSERT_TRUE(first.Listen(name));
    TInstanceChannel second;
    // The first channel is still alive here, so the second must give up instead of removing the
    // socket file and taking its place.
    EXPECT_FALSE(second.Listen(name));
}

TEST(InstanceChannelTest, SocketLeftByADeadInstanceIsReplaced)
{
    const QString name = UniqueName();
    const QString socketName = TInstanceChannel::ServerName(name);
    {
        // A socket bound and closed without being removed, as a killed instance leaves it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketName);
        // The strict comparison leaves room for the terminating zero, which is already there
        // because the address was zero-initialised.
        ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), path.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        // Closing a bound socket does not remove its file, and a plain bind to that path would
        // fail with EADDRINUSE, so Listen has to clear it away.
        ASSERT_TRUE(QFile::exists(socketName));
    }
    TInstanceChannel channel;
    ASSERT_TRUE(channel.Listen(name));
    int received = 0;
    QObject::connect(&channel, &TInstanceChannel::MessageReceived, [&] { ++received; });
    QThread* sender = QThread::create([&] { TInstanceChannel::Send(name); });
    sender->start();
    // An arriving message proves that the new socket accepts connections, which the return value
    // of Listen alone would not show.
    EXPECT_TRUE(WaitFor([&] { return received == 1; }));
    sender->wait();
    delete sender;
}
