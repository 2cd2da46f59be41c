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

    // Starts listening under the name (main thread); false when the name cannot be served or
    // another instance serves it. A socket left by an instance that died is replaced.
    bool Listen(const QString& AName);
    // Sends the instance message to the instance listening under the name and waits until it is
    // written; false when none listens or the time passes. Any thread.
    static bool Send(const QString& AName, int ATimeoutMs = 1000);
    // The socket's full path in the private runtime folder (only this user can reach it there).
    // Raises EOSError when there is no such folder.
    static QString ServerName(const QString& AName);

signals:
    // Emitted on the main thread for each message received.
    void MessageReceived();

private:
    QLocalServer* FServer = nullptr;
};

} // namespace Platform
