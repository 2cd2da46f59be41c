// A loopback peer scripted at the byte level, for the tests of the HTTP back ends and connection.
#pragma once

#include "server/tests/LoopbackListener.h"

#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include <QWaitCondition>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A loopback peer that answers each request it reads with the next step of its script, on as
// many connections as the client opens, and counts the connections it accepted and closed.
class TScriptedPeer {
public:
    enum TAfter { Keep, Close, Hold, Reset };
    struct TStep {
        QByteArray Answer;
        // Keep: wait for the next request; Close: close at once; Hold: say nothing more; Reset:
        // reset the connection at once
        TAfter After = Keep;
        bool Unasked = false;   // sent as soon as the connection is accepted, without reading a request
        bool Held = false;      // sent only once Release() has been called
    };

    explicit TScriptedPeer(QList<TStep> ASteps) : FSteps(std::move(ASteps))
    {
        FListener = ListenOnLoopback(FPort);
        FAcceptor = std::thread([this] { Accept(); });
    }
    ~TScriptedPeer()
    {
        Stop();
        FAcceptor.join();
        for (std::thread& t : FConnections)
            t.join();
        close(FListener);
    }
    // Ends every connection (what a held one waits for) and stops accepting.
    void Stop()
    {
        {
            QMutexLocker lock(&FLock);
            FStopping = true;
            for (int fd : FOpen)
                shutdown(fd, SHUT_RDWR);
            FChanged.wakeAll();
        }
        shutdown(FListener, SHUT_RDWR);
    }
    QString URL() const { return QStringLiteral("http://127.0.0.1:%1/app").arg(FPort); }
    int Port() const { return FPort; }
    int Accepted()
    {
        QMutexLocker lock(&FLock);
        return FAccepted;
    }
    // The steps taken so far.
    int Served()
    {
        QMutexLocker lock(&FLock);
        return FServed;
    }
    void Release()
    {
        QMutexLocker lock(&FLock);
        FReleased = true;
        FChanged.wakeAll();
    }
    // Waits until the peer has closed AClosed connections; false after five seconds.
    bool WaitClosed(int AClosed)
    {
        QMutexLocker lock(&FLock);
        QDeadlineTimer deadline(5000);
        while (FClosed < AClosed)
            if (!FChanged.wait(&FLock, deadline))
                return false;
        return true;
    }

private:
    void Accept()
    {
        for (;;) {
            const int fd = accept(FListener, nullptr, nullptr);
            if (fd < 0)
                return;
            QMutexLocker lock(&FLock);
            ++FAccepted;
            FOpen << fd;
            FConnections.emplace_back([this, fd] { Serve(fd); });
        }
    }

    // The next step, taken when the request has been read (or at once for an unasked answer).
    bool NextStep(bool AUnasked, TStep& AStep)
    {
        QMutexLocker lock(&FLock);
        if (FSteps.isEmpty() || FSteps.first().Unasked != AUnasked)
            return false;
        AStep = FSteps.takeFirst();
        ++FServed;
        return true;
    }

    void Serve(int AFd)
    {
        TStep step;
        bool unasked = NextStep(true, step);
        while (unasked || (ReadHttpRequest(AFd) && NextStep(false, step))) {
            unasked = false;
            if (step.Held) {
                QMutexLocker lock(&FLock);
                while (!FReleased && !FStopping)
                    FChanged.wait(&FLock);
            }
            send(AFd, step.Answer.constData(), size_t(step.Answer.size()), MSG_NOSIGNAL);
            if (step.After == Reset) {
                const linger reset{1, 0};
                setsockopt(AFd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            }
            if (step.After == Close || step.After == Reset)
                break;
            if (step.After == Hold) {
                QMutexLocker lock(&FLock);
                while (!FStopping)
                    FChanged.wait(&FLock);
                break;
            }
        }
        QMutexLocker lock(&FLock);
        FOpen.removeOne(AFd);
        close(AFd);
        ++FClosed;
        FChanged.wakeAll();
    }

    int FListener = -1;
    int FPort = 0;
    std::thread FAcceptor;
    std::vector<std::thread> FConnections;
    QMutex FLock;
    QWaitCondition FChanged;
    QList<TStep> FSteps;
    QList<int> FOpen;
    int FAccepted = 0;
    int FServed = 0;
    int FClosed = 0;
    bool FStopping = false;
    bool FReleased = false;
};
