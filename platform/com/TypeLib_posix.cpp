// Type libraries read from an ELF section or a standalone XML file.
#include "platform/com/TypeLib.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <cstring>
#include <elf.h>

namespace Platform {

namespace {

// True when ALength bytes at AOffset lie inside a buffer of ASize bytes; no sum is formed that
// could wrap, whatever offsets a hostile file states.
bool Within(quint64 AOffset, quint64 ALength, quint64 ASize) { return AOffset <= ASize && ALength <= ASize - AOffset; }

// Walks the section header table for one ELF class. Names come from the string table that the file
// header points to, and the bytes of the first section with the wanted name are copied out.
// Headers are copied with memcpy because the file may place them at unaligned offsets.
template <class TEhdr, class TShdr>
bool ReadSection(const uchar* AData, qint64 ASize, const char* AName, QByteArray& AResult)
{
    if (ASize < qint64(sizeof(TEhdr)))
        return false;
    TEhdr eh;
    std::memcpy(&eh, AData, sizeof eh);
    if (eh.e_shoff == 0 || eh.e_shentsize != sizeof(TShdr))
        return false;
    const quint64 size = quint64(ASize);
    // With 1000 bytes, e_shoff 800 and 64-byte headers, 200 / 64 gives 3: entries 0 to 2 can be
    // read and entry 3 is refused.
    const auto header = [&](quint64 AIndex, TShdr& AHeader) {
        // The table must reach from e_shoff past entry AIndex: e_shoff within the buffer, then
        // the entries counted in what lies after it.
        if (quint64(eh.e_shoff) > size || AIndex >= (size - quint64(eh.e_shoff)) / sizeof(TShdr))
            return false;
        std::memcpy(&AHeader, AData + quint64(eh.e_shoff) + AIndex * sizeof(TShdr), sizeof AHeader);
        return true;
    };
    TShdr first;
    if (!header(0, first))
        return false;
    // Large section counts and string-table indices live in section 0.
    const quint64 count = eh.e_shnum ? eh.e_shnum : quint64(first.sh_size);
    const quint64 strIndex = eh.e_shstrndx == SHN_XINDEX ? quint64(first.sh_link) : eh.e_shstrndx;
    TShdr strings;
    if (strIndex >= count || !header(strIndex, strings) || !Within(strings.sh_offset, strings.sh_size, size))
        return false;
    const std::size_t nameLength = std::strlen(AName);
    // Entry 0 is the reserved null section. A huge stated count cannot keep the loop running,
    // since header() fails at the first entry outside the buffer.
    for (quint64 i = 1; i < count; ++i) {
        TShdr sh;
        if (!header(i, sh))
            return false;
        // The name and its closing zero must both fit in the string table. For an 11-character
        // name in a 32-byte table, sh_name 20 leaves 12 bytes and passes, while 21 leaves 11 and
        // is skipped. The first test keeps the subtraction from wrapping.
        if (quint64(sh.sh_name) >= strings.sh_size || nameLength >= strings.sh_size - sh.sh_name)
            continue;
        const char* name = reinterpret_cast<const char*>(AData + strings.sh_offset + sh.sh_name);
        // Comparing the closing zero too rejects longer names that merely begin with AName.
        if (std::memcmp(name, AName, nameLength + 1) != 0)
            continue;
        // A SHT_NOBITS section takes up no bytes in the file, so there is nothing to copy.
        if (sh.sh_type == SHT_NOBITS || !Within(sh.sh_offset, sh.sh_size, size))
            return false;
        // Makes a deep copy, so the result stays valid after the caller's buffer or file mapping
        // is gone.
        AResult = QByteArray(reinterpret_cast<const char*>(AData + sh.sh_offset), qsizetype(sh.sh_size));
        return true;
    }
    return false;
}

// The EI_NIDENT minimum also covers the class and byte-order bytes that ReadElfSection reads next.
bool IsElf(const uchar* AData, qint64 ASize) { return ASize >= EI_NIDENT && std::memcmp(AData, ELFMAG, SELFMAG) == 0; }

} // namespace

bool ReadElfSection(const uchar* AData, qint64 ASize, const char* ASectionName, QByteArray& AResult)
{
    if (!IsElf(AData, ASize))
        return false;
    // Header fields are used as stored, without byte swapping, so a file of the other byte order
    // is refused.
    const int hostData = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? ELFDATA2LSB : ELFDATA2MSB;
    if (AData[EI_DATA] != hostData)
        return false;
    if (AData[EI_CLASS] == ELFCLASS64)
        return ReadSection<Elf64_Ehdr, Elf64_Shdr>(AData, ASize, ASectionName, AResult);
    if (AData[EI_CLASS] == ELFCLASS32)
        return ReadSection<Elf32_Ehdr, Elf32_Shdr>(AData, ASize, ASectionName, AResult);
    return false;
}

HRESULT ParseTypeLib(const QByteArray& AXml, TTypeLibrary& AResult)
{
    // Zero bytes that pad the end of the text are not valid XML and would make the reader report
    // an error.
    QByteArray xml = AXml;
    while (xml.endsWith('\0'))
        xml.chop(1);
    QXmlStreamReader reader(xml);
    // Filled locally and assigned to AResult only at the end, so a malformed description leaves
    // the caller's value untouched.
    TTypeLibrary lib;
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("typelib"))
        return TYPE_E_INVDATAREAD;
    lib.Name = reader.attributes().value(QLatin1String("name")).toString();
    if (lib.Name.isEmpty())
        return TYPE_E_INVDATAREAD;
    const QString libID = reader.attributes().value(QLatin1String("libid")).toString();
    if (!libID.isEmpty() && !TryStringToGUID(libID, lib.LibID))
        return TYPE_E_INVDATAREAD;
    lib.HelpString = reader.attributes().value(QLatin1String("helpstring")).toString();
    while (reader.readNextStartElement()) {
        TTypeDescription type;
        QLatin1String idName("clsid");
        if (reader.name() == QLatin1String("coclass")) {
            type.Kind = TTypeKind::CoClass;
        } else if (reader.name() == QLatin1String("interface")) {
            type.Kind = TTypeKind::Interface;
            idName = QLatin1String("iid");
        } else {
            reader.skipCurrentElement(); // descriptions this reader does not know of
            continue;
        }
        type.Name = reader.attributes().value(QLatin1String("name")).toString();
        if (type.Name.isEmpty() || !TryStringToGUID(reader.attributes().value(idName).toString(), type.Guid))
            return TYPE_E_INVDATAREAD;
        if (type.Kind == TTypeKind::CoClass) {
            type.ProgID = reader.attributes().value(QLatin1String("progid")).toString();
            // Library "ServLib" and coclass "Orb" give "ServLib.Orb".
            if (type.ProgID.isEmpty())
                type.ProgID = lib.Name + QLatin1Char('.') + type.Name;
        }
        lib.Types.append(type);
        // Moves to the end of this element, so the next pass starts at its sibling and not at a
        // nested element.
        reader.skipCurrentElement();
    }
    // The loop ends in the same way at the closing tag and at a syntax error; only this check
    // tells cut-off text from a complete description.
    if (reader.hasError())
        return TYPE_E_INVDATAREAD;
    AResult = lib;
    return S_OK;
}

HRESULT LoadTypeLib(const QString& AFileName, TTypeLibrary& AResult)
{
    QString path = AFileName;
    path.replace(u'\\', u'/');
    QFileInfo info(path);
    if (!info.exists())
        return STG_E_FILENOTFOUND;
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return TYPE_E_CANTLOADLIBRARY;
    const qint64 size = file.size();
    if (size == 0)
        return TYPE_E_CANTLOADLIBRARY;
    const uchar* data = file.map(0, size);
    // Declared outside the fallback because data may point into it until the XML has been copied
    // out.
    QByteArray contents;
    if (!data) {
        contents = file.readAll();
        data = reinterpret_cast<const uchar*>(contents.constData());
    }
    QByteArray xml;
    if (IsElf(data, size)) {
        if (!ReadElfSection(data, size, TypeLibSectionName, xml))
            return TYPE_E_CANTLOADLIBRARY;
    } else {
        xml = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
        // Content that does not even start like XML counts as holding no description, rather than
        // as a malformed one. Leading white space or a UTF-8 mark is accepted.
        if (!xml.trimmed().startsWith('<') && !xml.startsWith("\xEF\xBB\xBF"))
            return TYPE_E_CANTLOADLIBRARY;
    }
    return ParseTypeLib(xml, AResult);
}

} // namespace Platform
