// File names in the user's private runtime folder for the names of mutexes and instance channels.
#include "platform/RuntimeFile_posix.h"

#include "platform/UserFolders.h"

#include <QCryptographicHash>

namespace Platform {

namespace {

constexpr int MaxFileNameBytes = 255;

QString SafeFileName(const QString& AName)
{
    QString result = AName;
    for (QChar& c : result)
        if (c == QLatin1Char('/') || c == QChar(0))
            c = QLatin1Char('_');
    // "", "." and ".." name folders, not files.
    if (result.isEmpty() || result == QLatin1String(".") || result == QLatin1String(".."))
        result.prepend(QLatin1Char('_'));
    return result;
}

} // namespace

QString RuntimeFileName(const QString& AName, const QString& ASuffix, int AMaxPathBytes)
{
    const QString folder = PrivateRuntimeFolder();
    const QString fileName = SafeFileName(AName) + ASuffix;
    const QString path = folder + fileName;
    if (fileName.toUtf8().size() <= MaxFileNameBytes && path.toUtf8().size() <= AMaxPathBytes)
        return path;
    // Too long: a digest of the whole name keeps distinct names apart.
    const QByteArray digest = QCryptographicHash::hash(AName.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return folder + QStringLiteral("ks-") + QString::fromLatin1(digest) + ASuffix;
}

} // namespace Platform
