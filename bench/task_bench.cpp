// Small tasks per second through the whole client stack (task object, job, HTTP connection,
// reference server, result classification) and through the connection alone:
// task_bench <INDY|WINHTTP> <url> <requests> <body file>. Writes the prepared request body that the
// stack sends to <body file>, then prints: session id, full-stack seconds, connection-only
// seconds, and the client-side seconds of building, classifying and cleaning without the network.
#include "common/IniFiles.h"
#include "common/Presenter.h"
#include "common/XMLPr.h"
#include "server/documents/NServerDocs.h"
#include "server/errors/NServerHandlers.h"
#include "server/session/NServerMain.h"
#include "server/tasks/NServerExec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: task_bench <INDY|WINHTTP> <url> <requests> <body file>\n");
        return 2;
    }
    SetPresenter(std::make_unique<TConsolePresenter>());
    InstallNServerHandlers();
    TMemIniFile ini;
    ini.SetText(QStringLiteral("[SERVER]\nServerMode=HTTP\n[HTTP]\nHttpLib=%1\nURL=%2\n")
                    .arg(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])));
    const int requests = QByteArray(argv[3]).toInt();
    try {
        TNServer session;
        session.Init(&ini);
        session.OpenNoBody();
        const QString taskXml = QStringLiteral("<TEST action=\"echo\" tag=\"bench\"/>");

        // The body the stack sends for this task: the task with the attributes a run adds.
        TXMLNode prepared = LoadXMLRoot(taskXml);
        SetTrustCode(prepared);
        prepared.SetAttribute(QStringLiteral("zip_result"), BoolToTaskStr(session.ServerCompression()));
        const QString body = prepared.XML();
        QFile out(QString::fromLocal8Bit(argv[4]));
        if (!out.open(QIODevice::WriteOnly) || out.write(body.toUtf8()) < 0)
            return 1;
        out.close();

        QString answer = CreateNServerTask(&session, LoadXMLRoot(taskXml))->ExecStr(); // warm-up
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < requests; ++i)
            answer = CleanServerResult(CreateNServerTask(&session, LoadXMLRoot(taskXml))->ExecStr());
        const double full = timer.nsecsElapsed() / 1e9;

        timer.restart();
        for (int i = 0; i < requests; ++i)
            session.ProcessJob(body, answer);
        const double connection = timer.nsecsElapsed() / 1e9;

        // The client's own work on one exchange: build the task, add the run's attributes, write
        // it, then classify and clean a result of the same size (the answer the server gives).
        QString result;
        session.ProcessJob(body, result);
        QString raw;
        session.Intf()->ProcessJob(body, false, raw);
        timer.restart();
        for (int i = 0; i < requests; ++i) {
            TXMLNode task = LoadXMLRoot(taskXml);
            SetTrustCode(task);
            task.SetAttribute(QStringLiteral("zip_result"), QStringLiteral("1"));
            const QString text = task.XML();
            if (ClassifyResult(raw) == TNServerResultClass::rcDocument)
                result = CleanServerResult(raw);
            Q_UNUSED(text);
        }
        const double local = timer.nsecsElapsed() / 1e9;
        std::printf("%lld %.6f %.6f %.6f\n", static_cast<long long>(session.SessionID()), full, connection, local);
        session.Close(false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "task_bench: %s\n", e.what());
        return 1;
    }
    RemoveNServerHandlers();
    return 0;
}
