// The boot log under the user's application-data folder, written line by line under one lock.
#include "common/BootLog.h"

#include "common/Identity.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/FormatSettings.h"
#include "platform/UserFolders.h"

#include <QFile>
#include <QMutex>

QString LogPath;

namespace {

// Serialises the first computation of LogPath and the lines of every thread.
QMutex LogMutex;

void SetLogPath()
{
    LogPath = GetAppDataPath() + QStringLiteral("ClientLog/");
    Platform::ForceDirectories(LogPath);
}

} // namespace

QString LogFileName()
{
    return LogPrefix.isEmpty() ? QStringLiteral("VktBoot.log") : QStringLiteral("VktBoot_") + LogPrefix + QStringLiteral(".log");
}

void LogRecord(const QString& AText, bool ARewrite)
{
    try {
        QMutexLocker locker(&LogMutex);
        if (LogPath.isEmpty())
            SetLogPath();
        QFile file(LogPath + LogFileName());
        bool opened = !ARewrite && file.open(QIODevice::WriteOnly | QIODevice::Append);
        if (!opened)
            opened = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        if (!opened)
            return;
        const QString line = Platform::FormatDateTime(Platform::Now()) + QLatin1Char(' ') + AText + QStringLiteral("\r\n");
        file.write(line.toUtf8());
    } catch (...) {
        // The log never stops the program; the line is lost.
    }
}

void LogError(const Exception& AError)
{
    LogRecord(AError.ClassName() + QStringLiteral(": ") + AError.Message());
}

void LogError(const std::exception& AError)
{
    if (const auto* own = dynamic_cast<const Exception*>(&AError)) {
        LogError(*own);
        return;
    }
    LogRecord(QStringLiteral("Exception: ") + QString::fromUtf8(AError.what()));
}

QString GetAppDataPath()
{
    return Platform::AppDataFolder() + ApplicationID + QLatin1Char('/');
}

void InitLogPath()
{
    QMutexLocker locker(&LogMutex);
    SetLogPath();
}
