// Throughput of "job_process" answers through the HTTP server connection on one back end:
// http_bench <INDY|WINHTTP> <url> <requests> <chunk bytes>. Prints requests, bytes and seconds.
#include "common/IniFiles.h"
#include "server/http/NServerConn.Http.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: http_bench <INDY|WINHTTP> <url> <requests> <chunk bytes>\n");
        return 2;
    }
    TMemIniFile ini;
    ini.SetText(QStringLiteral("[HTTP]\nHttpLib=%1\nURL=%2\n").arg(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])));
    const ComPtr<TfxHTTPConnection> connection(new TfxHTTPConnection(&ini));
    const int requests = QByteArray(argv[3]).toInt();
    const QString task = QStringLiteral("<TEST action=\"chunk\" size=\"%1\"/>").arg(QByteArray(argv[4]).toInt());
    QString answer;
    connection->ProcessJob(task, false, answer); // warm-up: connect once
    // Only the exchanges are timed: counting an answer's bytes (in UTF-8, as curl counts them) is
    // the benchmark's own bookkeeping.
    qint64 bytes = 0, nanoseconds = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < requests; ++i) {
        const qint64 start = timer.nsecsElapsed();
        connection->ProcessJob(task, false, answer);
        nanoseconds += timer.nsecsElapsed() - start;
        bytes += answer.toUtf8().size();
    }
    const double seconds = nanoseconds / 1e9;
    std::printf("%d %lld %.6f\n", requests, static_cast<long long>(bytes), seconds);
    return 0;
}
