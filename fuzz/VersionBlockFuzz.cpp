// Harness: the version block reader: an ELF file's notes, then the block it finds decoded, and
// the file version record over it.
#include "fuzz/FuzzTarget.h"

#include "common/TFileVersionInfo.h"
#include "platform/VersionBlock.h"

#include <QFile>
#include <QTemporaryDir>

KS_FUZZ_TARGET(version_block)
{
    using namespace Platform;
    TVersionBlock block;
    (void)ParseVersionBlock(Fuzz::Bytes(AData, ASize), block);
    static QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("program"));
    {
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(AData), qint64(ASize));
    }
    Fuzz::Expect([&] {
        TFileVersionInfo info;
        info.Init(name);
        TVSFixedFileInfo fixed;
        (void)info.GetFixedInfo(fixed);
        (void)info.GetStrValue(QStringLiteral("ProductName"));
        (void)info.GetVerStr(true);
    });
    return 0;
}
