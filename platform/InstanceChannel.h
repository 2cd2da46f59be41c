// The channel through which a second start reaches the running instance: a local socket named
// after the instance mutex. The running instance listens; a second start sends one message.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace Platform {

class TInstanceChannel : public QObject {
    Q_OBJECT
public:
    explicit TInstanceChannel(QObject* AParent = nullptr);
    ~TInstanceChannel() override;

    // Starts listening under the name (main thread); false when the name cannot be served.
    bool Listen(const QString& AName);
    // Sends the instance message to the instance listening under the name; false when none.
    static bool Send(const QString& AName, int ATimeoutMs = 1000);
    // The socket name that stands for the channel name in the private runtime folder.
    static QString ServerName(const QString& AName);

signals:
    // Emitted on the main thread for each message received.
    void MessageReceived();

private:
    QLocalServer* FServer = nullptr;
};

} // namespace Platform
