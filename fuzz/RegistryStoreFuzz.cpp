// Harness: the registry store's text format, read from a store file an administrator may have
// edited: every key and value is enumerated and read, and one value is written back.
#include "fuzz/FuzzTarget.h"

#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>

namespace {

// The stores live in a private folder for the whole run.
const QString& StoreFolder()
{
    static QTemporaryDir dir;
    static const bool set = [] {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        qputenv("KS_SYSTEM_REGISTRY_DIR", QFile::encodeName(dir.filePath(QStringLiteral("system"))));
        return true;
    }();
    (void)set;
    static const QString path = dir.path();
    return path;
}

} // namespace

KS_FUZZ_TARGET(registry_store)
{
    using namespace Platform;
    StoreFolder();
    const QString store = Registry::StoreFileName(TRegScope::User);
    QDir().mkpath(QFileInfo(store).path());
    {
        QFile file(store);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(AData), qint64(ASize));
    }
    Fuzz::Expect([&] {
        QStringList pending{QString()};
        for (int visited = 0; !pending.isEmpty() && visited < 256; ++visited) {
            const QString key = pending.takeFirst();
            for (const QString& name : Registry::GetValueNames(TRegScope::User, key))
                (void)Registry::ReadValue(TRegScope::User, key, name);
            for (const QString& sub : Registry::GetKeyNames(TRegScope::User, key))
                pending.append(key.isEmpty() ? sub : key + u'\\' + sub);
        }
        // Writing flushes the store to disk; one input in sixteen takes that slower road.
        if (ASize % 16 == 0)
            Registry::WriteValue(TRegScope::User, QStringLiteral("Software\\Fuzz"), QStringLiteral("n"),
                             TRegValue{TRegDataType::Integer, 1});
    });
    return 0;
}
