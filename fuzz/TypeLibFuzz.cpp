// Harness: the type library reader, on the input both as a library file (ELF with the section)
// and as the XML of a .tlb file.
#include "fuzz/FuzzTarget.h"

#include "platform/com/TypeLib.h"

#include <QFile>
#include <QTemporaryDir>

KS_FUZZ_TARGET(type_library)
{
    using namespace Platform;
    QByteArray section;
    if (ReadElfSection(AData, qint64(ASize), TypeLibSectionName, section)) {
        TTypeLibrary library;
        (void)ParseTypeLib(section, library);
    }
    TTypeLibrary library;
    (void)ParseTypeLib(Fuzz::Bytes(AData, ASize), library);
    // The file route as LoadTypeLibrary takes it.
    static QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("lib.tlb"));
    QFile file(name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(reinterpret_cast<const char*>(AData), qint64(ASize));
        file.close();
        TTypeLibrary fromFile;
        (void)LoadTypeLib(name, fromFile);
    }
    return 0;
}
