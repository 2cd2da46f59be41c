// Harness: the checksum cache file of an installation, read back at the next start. The input is
// the cache's lines after its header; the harness closes it with a correct END line when the
// input has none, so that the entries themselves are read.
#include "fuzz/FuzzTarget.h"

#include "common/KsFileUtils.h"
#include "updater/inventory/ChecksumCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

KS_FUZZ_TARGET(checksum_cache)
{
    const QString root = Fuzz::RunFolder() + QStringLiteral("/install");
    QDir().mkpath(root);
    const QString cacheFile = TChecksumCache::CacheFileName(root);
    QDir().mkpath(QFileInfo(cacheFile).path());
    const QByteArray input = Fuzz::Bytes(AData, ASize);
    QByteArray text = input;
    if (!input.contains("END ")) {
        text = "KS-CRC-CACHE 1\n" + QDir::cleanPath(root).toUtf8().toPercentEncoding("/") + '\n' + input;
        if (!text.endsWith('\n'))
            text += '\n';
        const qsizetype lines = text.count('\n') - 2;
        text += "END " + QByteArray::number(lines) + ' ' + QByteArray::number(UpdateCRC32(0, text.constData(), text.size())) + '\n';
    }
    {
        QFile file(cacheFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(text);
    }
    TChecksumCache cache(root);
    Platform::TFileIdentity identity;
    identity.Size = 1;
    quint32 crc = 0;
    (void)cache.Lookup(QStringLiteral("ClientHost"), identity, crc);
    (void)cache.Lookup(QString::fromUtf8(input.left(input.indexOf(' '))), identity, crc);
    cache.Retain({QStringLiteral("ClientHost")});
    return 0;
}
