// The boot log under the user's application-data folder, written line by line under one lock.
#include "common/BootLog.h"

#include "common/Identity.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/FormatSettings.h"
#include "platform/UserFolders.h"

#include <QMutex>

#include <cstdio>

QString LogPath;

namespace {

// Serialises the first computation of LogPath and the lines of every thread.
QMutex LogMutex;
// The log whose lines are being lost, once told on standard error; empty while lines are
// written. Under LogMutex.
QString LostLog;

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
        const QString name = LogPath + LogFileName();
        const QByteArray line = (Platform::FormatDateTime(Platform::Now()) + QLatin1Char(' ') + AText + QStringLiteral("\r\n")).toUtf8();
        // Opened for appending and created when missing; a file that cannot take the line (a
        // full disk) keeps the lines it has.
        if (Platform::AppendToFile(name, line, ARewrite)) {
            LostLog.clear();
        } else if (LostLog != name) {
            // The log cannot say it of itself: standard error does, once while lines are lost.
            LostLog = name;
            const Platform::TFileFailure failure = Platform::LastFileFailure();
            const QString text = QStringLiteral("Не удалось записать журнал загрузки: ") + Platform::ToNativePath(name)
                                 + QStringLiteral("\n  Причина: ") + SysErrorReason(failure.Error) + u'\n';
            const QByteArray bytes = text.toUtf8();
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
            std::fflush(stderr);
        }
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
