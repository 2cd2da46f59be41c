// The process's identity, the boot log, the message box and the password digest.
#include "common/Utils.h"

#include "common/Presenter.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/Files.h"
#include "platform/Names.h"
#include "platform/UserFolders.h"

#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>

QString ApplicationID = QStringLiteral("VKT2");
QString ApplicationName = QStringLiteral("Ядро");
QString ClientHost = Platform::ClientHostFileName;
QString InstanceName;
QString RegName;
QString CachePrefix;
QString RegRootKeyPath = QStringLiteral("\\Software\\ZEV\\VKT2\\");
QString RegFormsPath = QStringLiteral("\\Software\\ZEV\\VKT2\\Forms\\");
QString RegGridsPath = QStringLiteral("\\Software\\ZEV\\VKT2\\Grids\\");
QString LogPrefix;
QString IniFileName = QStringLiteral("vkt2clnt.ini");
QString HelpPath = QStringLiteral("\\Help\\");
QString HelpFileName;
bool IsRCP = false;

QString LogPath;

QString LogFileName()
{
    return LogPrefix.isEmpty() ? QStringLiteral("VktBoot.log") : QStringLiteral("VktBoot_") + LogPrefix + QStringLiteral(".log");
}

void LogRecord(const QString& AText, bool ARewrite)
{
    try {
        if (LogPath.isEmpty())
            InitLogPath();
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

int ShowMessage(const QString& AText, unsigned AFlags)
{
    return Presenter().ShowMessage(AText, QGuiApplication::applicationDisplayName(), AFlags);
}

QString GetAppDataPath()
{
    return Platform::AppDataFolder() + ApplicationID + QLatin1Char('/');
}

void InitLogPath()
{
    LogPath = GetAppDataPath() + QStringLiteral("ClientLog/");
    Platform::ForceDirectories(LogPath);
}

QString HashPassword(const QString& APassword)
{
    const QByteArray digest = QCryptographicHash::hash(Platform::ToCodePage(APassword), QCryptographicHash::Md5);
    return QStringLiteral("ver3:") + QString::fromLatin1(digest.toHex().toUpper());
}
