// Remembered CRC-32 values and SHA-256 digests of an installation's files, so that a file whose
// identity (size, write time, change time, inode) has not changed is not read again.
//
// One file per installation in the user's cache folder, named after a hash of the folder's
// path. UTF-8 text:
//   KS-CRC-CACHE 2
//   <folder, percent-encoded>
//   <size> <write ns> <change ns> <inode> <device> <crc> <sha-256 hex, or "-"> <relative path, percent-encoded>
//   END <entries> <CRC-32 of every byte before this line>
// Anything else (another folder, a wrong count or checksum, a short file) is not trusted.
#include "updater/inventory/ChecksumCache.h"

#include "common/KsFileUtils.h"
#include "common/Utils.h"
#include "platform/Exceptions.h"
#include "platform/DurableFile.h"
#include "platform/UserFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>

namespace {

const QByteArray CacheMagic = "KS-CRC-CACHE 2";
// A file changed this close to the moment it was read may change again unseen.
constexpr qint64 RacyWindowNs = 3'000'000'000LL;

bool SameIdentity(const Platform::TFileIdentity& A, const Platform::TFileIdentity& B)
{
    return A.Size == B.Size && A.WriteTimeNs == B.WriteTimeNs && A.ChangeTimeNs == B.ChangeTimeNs && A.Inode == B.Inode
           && A.Device == B.Device;
}

} // namespace

QString TChecksumCache::CacheFileName(const QString& ARootDir)
{
    const QString root = QDir::cleanPath(QDir(Platform::ToNativePath(ARootDir)).absolutePath());
    const QByteArray hash = QCryptographicHash::hash(root.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return Platform::UserCacheFolder() + QStringLiteral("updater/crc-") + QString::fromLatin1(hash) + QStringLiteral(".cache");
}

TChecksumCache::TChecksumCache(const QString& ARootDir)
    : FRoot(QDir::cleanPath(QDir(Platform::ToNativePath(ARootDir)).absolutePath()))
{
    try {
        FFileName = CacheFileName(ARootDir);
    } catch (const Exception& e) {
        LogError(e);
        return;
    }
    QFile file(FFileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray text = file.readAll();
    const qsizetype endLine = text.lastIndexOf("\nEND ");
    if (endLine < 0 || !text.endsWith('\n'))
        return;
    const QList<QByteArray> end = text.mid(endLine + 1).trimmed().split(' ');
    // The lines before "END", read in place: "\n" ends each but the last.
    const QByteArrayView body(text.constData(), endLine);
    qsizetype pos = 0;
    const auto nextLine = [&body, &pos]() {
        qsizetype stop = body.indexOf('\n', pos);
        if (stop < 0)
            stop = body.size();
        const QByteArrayView line = body.sliced(pos, stop - pos);
        pos = stop + 1;
        return line;
    };
    qsizetype lineCount = 1;
    for (qsizetype at = body.indexOf('\n'); at >= 0; at = body.indexOf('\n', at + 1))
        ++lineCount;
    bool okCount = false, okSum = false;
    if (end.size() != 3 || lineCount < 2 || nextLine() != CacheMagic
        || QByteArray::fromPercentEncoding(nextLine().toByteArray()) != FRoot.toUtf8()
        || end[1].toLongLong(&okCount) != lineCount - 2 || !okCount
        || end[2].toUInt(&okSum) != UpdateCRC32(0, text.constData(), endLine + 1) || !okSum)
        return;
    QHash<QString, TEntry> entries;
    entries.reserve(lineCount - 2);
    for (qsizetype i = 2; i < lineCount; ++i) {
        // Eight fields, one blank between each two.
        const QByteArrayView line = nextLine();
        QByteArrayView fields[8];
        qsizetype from = 0;
        for (int f = 0; f < 8; ++f) {
            const qsizetype blank = f < 7 ? line.indexOf(' ', from) : line.indexOf(' ', from) < 0 ? line.size() : -1;
            if (blank < 0)
                return;
            fields[f] = line.sliced(from, blank - from);
            from = blank + 1;
        }
        bool ok[6];
        TEntry entry;
        entry.Identity.Size = fields[0].toLongLong(&ok[0]);
        entry.Identity.WriteTimeNs = fields[1].toLongLong(&ok[1]);
        entry.Identity.ChangeTimeNs = fields[2].toLongLong(&ok[2]);
        entry.Identity.Inode = fields[3].toULongLong(&ok[3]);
        entry.Identity.Device = fields[4].toULongLong(&ok[4]);
        entry.CRC = fields[5].toUInt(&ok[5]);
        for (bool b : ok)
            if (!b)
                return;
        if (fields[6] != "-") {
            if (fields[6].size() != 64)
                return;
            entry.Sha256 = QByteArray::fromHex(fields[6].toByteArray());
            if (entry.Sha256.size() != 32)
                return;
        }
        // Most names have nothing encoded: decoded straight from the line.
        const QByteArrayView name = fields[7];
        entries.insert(name.contains('%') ? QString::fromUtf8(QByteArray::fromPercentEncoding(name.toByteArray())) : QString::fromUtf8(name),
                       entry);
    }
    FEntries = std::move(entries);
}

bool TChecksumCache::Lookup(const QString& ARelPath, const Platform::TFileIdentity& AIdentity, quint32& ACRC, QByteArray* ASha256) const
{
    const auto it = FEntries.constFind(ARelPath);
    if (it == FEntries.constEnd() || !SameIdentity(it->Identity, AIdentity))
        return false;
    ACRC = it->CRC;
    if (ASha256)
        *ASha256 = it->Sha256;
    return true;
}

void TChecksumCache::Store(const QString& ARelPath, const Platform::TFileIdentity& AIdentity, quint32 ACRC, qint64 AReadStartNs,
                           const QByteArray& ASha256)
{
    const auto it = FEntries.find(ARelPath);
    if (AIdentity.ChangeTimeNs > AReadStartNs - RacyWindowNs || AIdentity.WriteTimeNs > AReadStartNs - RacyWindowNs) {
        if (it != FEntries.end()) {
            FEntries.erase(it);
            FChanged = true;
        }
        return;
    }
    if (it != FEntries.end() && SameIdentity(it->Identity, AIdentity) && it->CRC == ACRC) {
        // The same content: a digest computed now joins the one remembered, none computed keeps it.
        if (ASha256.isEmpty() || it->Sha256 == ASha256)
            return;
        it->Sha256 = ASha256;
        FChanged = true;
        return;
    }
    FEntries.insert(ARelPath, TEntry{AIdentity, ACRC, ASha256});
    FChanged = true;
}

void TChecksumCache::Retain(const QSet<QString>& ARelPaths)
{
    for (auto it = FEntries.begin(); it != FEntries.end();) {
        if (ARelPaths.contains(it.key())) {
            ++it;
        } else {
            it = FEntries.erase(it);
            FChanged = true;
        }
    }
}

void TChecksumCache::Save()
{
    if (!FChanged || FFileName.isEmpty())
        return;
    QByteArray text = CacheMagic + '\n' + FRoot.toUtf8().toPercentEncoding("/") + '\n';
    text.reserve(FEntries.size() * 96);
    for (auto it = FEntries.constBegin(); it != FEntries.constEnd(); ++it) {
        const Platform::TFileIdentity& id = it->Identity;
        text += QByteArray::number(id.Size) + ' ' + QByteArray::number(id.WriteTimeNs) + ' ' + QByteArray::number(id.ChangeTimeNs) + ' '
                + QByteArray::number(id.Inode) + ' ' + QByteArray::number(id.Device) + ' ' + QByteArray::number(it->CRC) + ' '
                + (it->Sha256.isEmpty() ? QByteArray("-") : it->Sha256.toHex()) + ' ' + it.key().toUtf8().toPercentEncoding("/\\") + '\n';
    }
    text += "END " + QByteArray::number(FEntries.size()) + ' ' + QByteArray::number(UpdateCRC32(0, text.constData(), text.size())) + '\n';
    QDir().mkpath(Platform::ExtractFilePath(FFileName));
    try {
        Platform::WriteFileDurably(FFileName, text);
    } catch (const Exception& e) {
        LogRecord(QStringLiteral("Checksum cache not saved: ") + FFileName + QStringLiteral(": ") + e.Message());
        return;
    }
    FChanged = false;
}
