// Harness: the per-exchange back end's reading of an HTTP answer. A loopback peer sends the input
// as the answer to one exchange and ends the connection; the exchange runs on a thread of its own,
// so that no connection is kept from one input to the next.
#include "fuzz/FuzzTarget.h"

#include "server/http/HTTPClient.h"
#include "server/tests/LoopbackListener.h"

#include <QMutex>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Accepts one connection after the other, sends the current answer, ends its side and reads
// until the client has closed. Lives as long as the process.
class TAnswerPeer {
public:
    TAnswerPeer()
    {
        FListener = ListenOnLoopback(FPort, 4);
        std::thread([this] { Serve(); }).detach();
    }
    int Port() const { return FPort; }
    void SetAnswer(const QByteArray& AAnswer)
    {
        QMutexLocker lock(&FLock);
        FAnswer = AAnswer;
    }

private:
    void Serve()
    {
        for (;;) {
            // The fuzzer's timer signal may interrupt any of these calls: they are made again.
            const int fd = accept(FListener, nullptr, nullptr);
            if (fd < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            QByteArray answer;
            {
                QMutexLocker lock(&FLock);
                answer = FAnswer;
            }
            for (qsizetype sent = 0; sent < answer.size();) {
                const ssize_t n = send(fd, answer.constData() + sent, size_t(answer.size() - sent), MSG_NOSIGNAL);
                if (n < 0 && errno != EINTR)
                    break;
                sent += std::max<ssize_t>(n, 0);
            }
            shutdown(fd, SHUT_WR);
            char buf[4096];
            for (;;) {
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n == 0 || (n < 0 && errno != EINTR))
                    break;
            }
            close(fd);
        }
    }

    int FListener = -1;
    int FPort = 0;
    QMutex FLock;
    QByteArray FAnswer;
};

} // namespace

KS_FUZZ_TARGET(http_answer)
{
    static TAnswerPeer peer;
    static const IfxHttpLibPtr lib = CreateHttpLibWinHttp();
    peer.SetAnswer(Fuzz::Bytes(AData, ASize));
    TfxHttpRequestParams params;
    params.Method = QStringLiteral("POST");
    params.URL = QStringLiteral("http://127.0.0.1:%1/").arg(peer.Port());
    params.URLData = "task";
    params.Plan.StallTimeoutMs = 5000;
    QThread* thread = QThread::create([&] {
        Fuzz::Expect([&] {
            IfxHttpResponsePtr response;
            lib->DoRequest(params, response);
        });
    });
    thread->start();
    thread->wait();
    delete thread;
    return 0;
}
