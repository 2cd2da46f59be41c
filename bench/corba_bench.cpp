// Round trips of one task through a server connection: corba_bench <CORBA|HTTP> <address> <requests>
// <task>. CORBA dials host:port through srvlink.so, HTTP posts to the URL with the pooled back end.
// Prints requests, answer bytes and seconds.
#include "common/IniFiles.h"
#include "server/corba/NServerConn.Corba.h"
#include "server/http/NServerConn.Http.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: corba_bench <CORBA|HTTP> <host:port|url> <requests> <task>\n");
        return 2;
    }
    try {
        const QString mode = QString::fromLocal8Bit(argv[1]);
        const QString address = QString::fromLocal8Bit(argv[2]);
        TMemIniFile ini;
        ComPtr<INServerConnection> connection;
        if (mode == QLatin1String("CORBA")) {
            // The component of this build tree (the program does not lie beside it).
            SetSrvLinkDevelopmentFolder(QStringLiteral(KS_SRVLINK_DIR));
            ini.SetText(QStringLiteral("[CORBA]\nServer=%1\n").arg(address));
            connection = CreateCorbaConnection(&ini);
        } else {
            ini.SetText(QStringLiteral("[HTTP]\nHttpLib=INDY\nURL=%1\n").arg(address));
            connection = ComPtr<INServerConnection>(new TfxHTTPConnection(&ini));
        }
        connection->Connect(QStringLiteral("bench"), false);
        const int requests = QByteArray(argv[3]).toInt();
        const QString task = QString::fromUtf8(argv[4]);
        QString answer;
        connection->ProcessJob(task, false, answer); // warm-up: connect once
        qint64 bytes = 0;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < requests; ++i) {
            connection->ProcessJob(task, false, answer);
            bytes += answer.size();
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        connection->Disconnect();
        std::printf("%d %lld %.6f\n", requests, static_cast<long long>(bytes), seconds);
    } catch (const Exception& e) {
        std::fprintf(stderr, "corba_bench: %s\n", e.Message().toUtf8().constData());
        return 1;
    }
    return 0;
}
