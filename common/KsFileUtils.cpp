// Path normalisation and file checksums.
#include "common/KsFileUtils.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"

#include <QFile>
#include <QIODevice>
#include <libdeflate.h>

#include <vector>

QString NormalizeFileName(const QString& APath)
{
    if (APath.isEmpty())
        return APath;
    QString s = APath;
    s.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QString result;
    result.reserve(s.size());
    result.append(s.at(0));
    for (qsizetype i = 1; i < s.size(); ++i) {
        result.append(s.at(i));
        if (s.at(i) == QLatin1Char('\\') && i + 1 < s.size() && s.at(i + 1) == QLatin1Char('\\'))
            ++i; // the pair becomes one backslash
    }
    while (result.size() >= 2 && result.endsWith(QLatin1Char('\\')))
        result.chop(1);
    return result;
}

QString IncludeBackslash(const QString& APath)
{
    if (APath.isEmpty() || APath.endsWith(QLatin1Char('\\')))
        return APath;
    return APath + QLatin1Char('\\');
}

QString JoinPath(const QString& AFolder, const QString& ARelPath)
{
    if (AFolder.isEmpty())
        return ARelPath;
    if (AFolder.endsWith(u'\\') || AFolder.endsWith(u'/'))
        return AFolder + ARelPath;
    return AFolder + u'\\' + ARelPath;
}

quint32 UpdateCRC32(quint32 ACrc, const void* AData, qsizetype ASize)
{
    return libdeflate_crc32(ACrc, AData, static_cast<size_t>(ASize));
}

quint32 StreamCRC32(QIODevice* AStream)
{
    if (!AStream || AStream->size() == 0)
        return 0;
    const qint64 position = AStream->pos();
    if (!AStream->seek(0))
        throw EFOpenError(QStringLiteral("Stream read error"));
    quint32 crc = 0;
    // Large sequential reads: the checksum runs at memory speed, the reads set the pace.
    thread_local std::vector<char> buffer(1 << 20);
    for (;;) {
        const qint64 n = AStream->read(buffer.data(), qint64(buffer.size()));
        if (n < 0) {
            AStream->seek(position);
            throw EFOpenError(QStringLiteral("Stream read error"));
        }
        if (n == 0)
            break;
        crc = UpdateCRC32(crc, buffer.data(), n);
    }
    AStream->seek(position);
    return crc;
}

bool TryFileCRC32(const QString& AFileName, quint32& ACRC)
{
    thread_local std::vector<char> buffer(1 << 17);
    quint32 crc = 0;
    if (!Platform::ReadRegularFile(AFileName, buffer.data(), qsizetype(buffer.size()),
                                   [&crc](const char* AData, qsizetype ASize) { crc = UpdateCRC32(crc, AData, ASize); }))
        return false;
    ACRC = crc;
    return true;
}

quint32 FileCRC32(const QString& AFileName)
{
    // A regular file is read straight; anything else, and any failure, takes the way below,
    // which tells what went wrong.
    quint32 crc = 0;
    if (TryFileCRC32(AFileName, crc))
        return crc;
    // Only a regular file is read: a FIFO or a device would block or never end.
    if (!Platform::IsRegularFile(AFileName) && Platform::FileExists(AFileName))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". Not a regular file").arg(AFileName));
    // QFile opens without a share lock, so other readers and writers go on as they were.
    QFile file(Platform::ToNativePath(AFileName));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, file.errorString()));
    return StreamCRC32(&file);
}
