// The stand-in client program. Started normally it starts the updater of its folder in update
// mode the way the client does (with its own switches and "/ROOTPROCESS:<its pid>") and ends;
// started with "/AFTERUPDATE" it only records that. Each start appends one line to
// "ClientHost.log" in its folder: the process id, then the arguments in brackets. Like the client,
// every start first moves a CORBA client library that arrived under its arrival name into place.
#include "platform/Files.h"
#include "platform/Names.h"
#include "platform/Process.h"
#include "startup/KsParamStr.h"
#include "updater/engines/ClientUpdateUtils.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    SetParamList(argc, argv);
    QString line = QStringLiteral("pid=%1").arg(Platform::CurrentProcessId());
    for (const QString& item : ParamList())
        line += QStringLiteral(" [") + item + u']';
    const QString folder = Platform::ExecutableFolder();
    // The library the update brought arrived beside the one in use; it takes its place now, in
    // one rename, before anything could load it.
    if (Platform::FileExists(folder + Platform::SrvLinkArrivalName)
        && !Platform::RenameFile(folder + Platform::SrvLinkArrivalName, folder + Platform::SrvLinkFileName, true))
        std::fprintf(stderr, "ClientHost: %s cannot take its place\n", qPrintable(Platform::SrvLinkArrivalName));
    QFile log(folder + QStringLiteral("ClientHost.log"));
    if (log.open(QIODevice::Append)) {
        log.write(line.toUtf8() + '\n');
        log.close();
    }
    if (ParamExists(QStringLiteral("/AFTERUPDATE")))
        return 0;
    try {
        TUpdateEngine::StartUpdater(false, QString());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ClientHost: %s\n", e.what());
        return 1;
    }
    return 0;
}
