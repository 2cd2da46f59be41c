// The version block of a program or library file.
#include "common/TFileVersionInfo.h"

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/VersionBlock.h"

// Init keeps the raw version block of a file, and GetFixedInfo and GetStrValue parse it anew on
// each call, so they give values only after a successful Init. Version numbers pass from
// GetFixedInfo through GetVerStr to ToStr, and the static helpers do the whole round on a
// temporary record. A missing or malformed block ends as false or an empty string.
void TFileVersionInfo::Init(const QString& AFileName)
{
    // Cleared first, so a failed read does not leave the block of a previously read file.
    FSize = 0;
    FInfo.clear();
    const QString fileName = AFileName.isEmpty() ? Platform::ExecutableFileName() : Platform::ToNativePath(AFileName);
    QByteArray block;
    if (!Platform::ReadVersionBlock(fileName, block) || block.isEmpty())
        return;
    FInfo = block;
    FSize = static_cast<qint32>(block.size());
}

bool TFileVersionInfo::GetFixedInfo(TVSFixedFileInfo& AFileInfo) const
{
    Platform::TVersionBlock block;
    if (IsEmpty() || !Platform::ParseVersionBlock(FInfo, block))
        return false;
    AFileInfo = TVSFixedFileInfo();
    AFileInfo.FileVersionMS = block.FileVersionMS;
    AFileInfo.FileVersionLS = block.FileVersionLS;
    // The product version repeats the file version; the parsed block's own product numbers, if
    // any, are not consulted.
    AFileInfo.ProductVersionMS = block.FileVersionMS;
    AFileInfo.ProductVersionLS = block.FileVersionLS;
    return true;
}

QString TFileVersionInfo::GetStrValue(const QString& AKey) const
{
    Platform::TVersionBlock block;
    if (IsEmpty() || !Platform::ParseVersionBlock(FInfo, block))
        return QString();
    return block.Strings.value(AKey).trimmed();
}

QString TFileVersionInfo::GetVerStr(bool AMinorInfo) const
{
    TVSFixedFileInfo info;
    if (!GetFixedInfo(info))
        return QString();
    QString result = ToStr(info.FileVersionMS);
    if (AMinorInfo)
        result += QLatin1Char('.') + ToStr(info.FileVersionLS);
    return result;
}

QString TFileVersionInfo::ToStr(quint32 AVersion)
{
    return QStringLiteral("%1.%2").arg(AVersion >> 16).arg(AVersion & 0xFFFF);
}

QString TFileVersionInfo::GetFileVerStr(const QString& AFileName, bool AMinorInfo)
{
    TFileVersionInfo info;
    info.Init(AFileName);
    return info.GetVerStr(AMinorInfo);
}

QString TFileVersionInfo::GetExeVerStr(bool AMinorInfo)
{
    return GetFileVerStr(QString(), AMinorInfo);
}
