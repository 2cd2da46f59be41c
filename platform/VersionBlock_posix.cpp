// The version block as an ELF note (owner "KSVER", type 1), read from the file's headers alone.
#include "platform/VersionBlock.h"

#include <QFile>
#include <QStringDecoder>
#include <QtEndian>

#include <cstddef>
#include <cstring>
#include <elf.h>

namespace Platform {

namespace {

// Finds the version note inside an ELF file and decodes its bytes, as two separate steps.
// ReadVersionBlock checks the identification bytes, sets class and byte order on a TElfReader, and
// passes the file header to FindInSections and, if that finds nothing, to FindInSegments. Both
// walk a header table and give its note areas to FindInNotes, which copies out the description.
// F64 and FBigEndian must be set before the first KS_FIELD, because they choose the structure
// layout and the byte order. ParseVersionBlock touches no file and works on the copied bytes
// alone.
constexpr quint32 KsVersionNoteType = 1;
constexpr char KsVersionOwner[] = "KSVER"; // with its NUL: namesz 6
// Bounds against hostile headers: more entries or bigger note areas than any real file has.
constexpr quint64 MaxHeaders = 65536;
// FindInNotes reads a whole area into memory, so this also caps what one header can make it
// allocate.
constexpr quint64 MaxNoteArea = 16 * 1024 * 1024;

// A file read piece by piece at checked offsets, with the ELF file's byte order.
class TElfReader {
public:
    // Keeps a reference, so the QFile must outlive the reader. The size is taken once, here.
    explicit TElfReader(QFile& AFile) : FFile(AFile), FSize(static_cast<quint64>(AFile.size())) {}

    bool Read(quint64 AOffset, quint64 ALength, QByteArray& AData)
    {
        // Written as a subtraction because AOffset + ALength could wrap round. With a size of 100,
        // offset 90 and length 20 are refused, as 20 > 10.
        if (AOffset > FSize || ALength > FSize - AOffset)
            return false;
        if (!FFile.seek(static_cast<qint64>(AOffset)))
            return false;
        AData = FFile.read(static_cast<qint64>(ALength));
        // A short read counts as failure, so after true the caller may index all ALength bytes.
        return static_cast<quint64>(AData.size()) == ALength;
    }

    // An unsigned field of ASize bytes at AOffset of AData (already bounds-checked by the caller).
    quint64 Field(const QByteArray& AData, size_t AOffset, size_t ASize) const
    {
        const uchar* p = reinterpret_cast<const uchar*>(AData.constData()) + AOffset;
        // Any size other than 2 or 4 reads eight bytes. The pointer may be unaligned, which the Qt
        // endian functions accept.
        switch (ASize) {
        case 2:
            return FBigEndian ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p);
        case 4:
            return FBigEndian ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
        default:
            return FBigEndian ? qFromBigEndian<quint64>(p) : qFromLittleEndian<quint64>(p);
        }
    }

    QFile& FFile;
    quint64 FSize;
    bool FBigEndian = false;
    bool F64 = false;
};

// Takes both offset and width from the structure of the file's class: e_shoff is 4 bytes in
// Elf32_Ehdr and 8 in Elf64_Ehdr. The data must hold the whole structure.
#define KS_FIELD(reader, data, type32, type64, member)                                                     \
    ((reader).F64 ? (reader).Field((data), offsetof(type64, member), sizeof(type64::member))                 \
                  : (reader).Field((data), offsetof(type32, member), sizeof(type32::member)))

// AAlign must be a power of two for the mask to work: AlignUp(6, 4) is 9 & ~3 = 8.
quint64 AlignUp(quint64 AValue, quint64 AAlign) { return (AValue + AAlign - 1) & ~(AAlign - 1); }

// Looks for our note among the notes of one note area.
bool FindInNotes(TElfReader& AReader, quint64 AOffset, quint64 ASize, quint64 AAlign, QByteArray& ABlock)
{
    if (ASize == 0 || ASize > MaxNoteArea)
        return false;
    QByteArray area;
    if (!AReader.Read(AOffset, ASize, area))
        return false;
    // Notes are padded to 4 bytes, or to 8 in areas aligned so (as the property notes are).
    const quint64 align = AAlign == 8 ? 8 : 4;
    quint64 pos = 0;
    // The padding after a last note may carry pos past the end, where ASize - pos would wrap to a
    // huge number, so pos is compared first. The 12 bytes are the three words of a note header.
    while (pos <= ASize && ASize - pos >= 12) {
        const quint64 nameSize = AReader.Field(area, pos, 4);
        const quint64 descSize = AReader.Field(area, pos + 4, 4);
        const quint64 type = AReader.Field(area, pos + 8, 4);
        const quint64 nameOffset = pos + 12;
        if (nameSize > ASize - nameOffset)
            return false;
        // With 4-byte padding our 6-byte owner takes 8 bytes, so the description starts 20 bytes
        // into the note. The padded offset can pass the end of the area, hence the test before the
        // subtraction below.
        const quint64 descOffset = nameOffset + AlignUp(nameSize, align);
        if (descOffset > ASize || descSize > ASize - descOffset)
            return false;
        // Type numbers belong to their owner, and others use 1 too, so the name must match as
        // well. Comparing the length first keeps memcmp inside the name.
        if (type == KsVersionNoteType && nameSize == sizeof KsVersionOwner
            && std::memcmp(area.constData() + nameOffset, KsVersionOwner, sizeof KsVersionOwner) == 0) {
            ABlock = area.mid(static_cast<qsizetype>(descOffset), static_cast<qsizetype>(descSize));
            // Only the two words depend on byte order; the strings are plain bytes. A block under
            // 8 bytes stays as it is, and ParseVersionBlock refuses it.
            if (AReader.FBigEndian && ABlock.size() >= 8) {
                // The version words in the one order ParseVersionBlock reads.
                uchar* p = reinterpret_cast<uchar*>(ABlock.data());
                qToLittleEndian<quint32>(qFromBigEndian<quint32>(p), p);
                qToLittleEndian<quint32>(qFromBigEndian<quint32>(p + 4), p + 4);
            }
            return true;
        }
        pos = descOffset + AlignUp(descSize, align);
    }
    return false;
}

bool FindInSections(TElfReader& AReader, const QByteArray& AHeader, QByteArray& ABlock)
{
    const quint64 offset = KS_FIELD(AReader, AHeader, Elf32_Ehdr, Elf64_Ehdr, e_shoff);
    const quint64 entrySize = KS_FIELD(AReader, AHeader, Elf32_Ehdr, Elf64_Ehdr, e_shentsize);
    quint64 count = KS_FIELD(AReader, AHeader, Elf32_Ehdr, Elf64_Ehdr, e_shnum);
    const quint64 minEntry = AReader.F64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
    // An offset of 0 means the file has no section table. Entries may be larger than the structure
    // but not smaller, or KS_FIELD would read past the entry.
    if (offset == 0 || offset >= AReader.FSize || entrySize < minEntry)
        return false;
    QByteArray entry;
    if (count == 0) {
        // Many sections: the count is in the first section header.
        if (!AReader.Read(offset, entrySize, entry))
            return false;
        count = KS_FIELD(AReader, entry, Elf32_Shdr, Elf64_Shdr, sh_size);
    }
    // Checked after the count may have come from sh_size, which can be 64 bits wide. The limit
    // also keeps offset + i * entrySize from wrapping.
    if (count > MaxHeaders)
        return false;
    for (quint64 i = 0; i < count; ++i) {
        if (!AReader.Read(offset + i * entrySize, entrySize, entry))
            return false;
        if (KS_FIELD(AReader, entry, Elf32_Shdr, Elf64_Shdr, sh_type) != SHT_NOTE)
            continue;
        // A note area that is malformed or holds only other notes does not end the search; the
        // next note section is tried.
        if (FindInNotes(AReader, KS_FIELD(AReader, entry, Elf32_Shdr, Elf64_Shdr, sh_offset),
                        KS_FIELD(AReader, entry, Elf32_Shdr, Elf64_Shdr, sh_size),
                        KS_FIELD(AReader, entry, Elf32_Shdr, Elf64_Shdr, sh_addralign), ABlock))
            return true;
    }
    return false;
}

bool FindInSegments(TElfReader& AReader, const QByteArray& AHeader, QByteArray& ABlock)
{
    const quint64 offset = KS_FIELD(AReader, AHeader, Elf32_Ehdr, Elf64_Ehdr, e_phoff);
    const quint64 entrySize = KS_FIELD(AReader, AHeader, Elf32_Ehdr, Elf64_Ehdr, e_phentsize);
    const quint64 count = KS_FIELD(AReader, AHeader, Elf32_Ehdr, Elf64_Ehdr, e_phnum);
    const quint64 minEntry = AReader.F64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
    if (offset == 0 || offset >= AReader.FSize || entrySize < minEntry || count > MaxHeaders)
        return false;
    QByteArray entry;
    for (quint64 i = 0; i < count; ++i) {
        if (!AReader.Read(offset + i * entrySize, entrySize, entry))
            return false;
        if (KS_FIELD(AReader, entry, Elf32_Phdr, Elf64_Phdr, p_type) != PT_NOTE)
            continue;
        // Uses p_filesz, the bytes present in the file, not the segment's size in memory.
        if (FindInNotes(AReader, KS_FIELD(AReader, entry, Elf32_Phdr, Elf64_Phdr, p_offset),
                        KS_FIELD(AReader, entry, Elf32_Phdr, Elf64_Phdr, p_filesz),
                        KS_FIELD(AReader, entry, Elf32_Phdr, Elf64_Phdr, p_align), ABlock))
            return true;
    }
    return false;
}

} // namespace

bool ReadVersionBlock(const QString& AFileName, QByteArray& ABlock)
{
    // ABlock is filled only when the note is found, so it stays empty on every failure.
    ABlock.clear();
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    TElfReader reader(file);
    QByteArray ident;
    // These first bytes have the same layout in both classes, so they can be read before the class
    // is known.
    if (!reader.Read(0, EI_NIDENT, ident) || std::memcmp(ident.constData(), ELFMAG, SELFMAG) != 0)
        return false;
    const char elfClass = ident.at(EI_CLASS);
    const char elfData = ident.at(EI_DATA);
    if ((elfClass != ELFCLASS32 && elfClass != ELFCLASS64) || (elfData != ELFDATA2LSB && elfData != ELFDATA2MSB))
        return false;
    reader.F64 = elfClass == ELFCLASS64;
    reader.FBigEndian = elfData == ELFDATA2MSB;
    QByteArray header;
    if (!reader.Read(0, reader.F64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr), header))
        return false;
    // A missing or damaged section table gives false, and the segments still get their turn.
    return FindInSections(reader, header, ABlock) || FindInSegments(reader, header, ABlock);
}

bool ParseVersionBlock(const QByteArray& ABlock, TVersionBlock& AResult)
{
    // AResult is reset first and assigned only at the end, so a failure halfway leaves defaults,
    // not part of a block.
    AResult = TVersionBlock();
    if (ABlock.size() < 8)
        return false;
    const uchar* p = reinterpret_cast<const uchar*>(ABlock.constData());
    TVersionBlock result;
    // Bytes 02 00 01 00 give 0x00010002, which is version 1.2.
    result.FileVersionMS = qFromLittleEndian<quint32>(p);
    result.FileVersionLS = qFromLittleEndian<quint32>(p + 4);
    qsizetype pos = 8;
    // The next NUL-terminated text, or false when the block ends first or it is not UTF-8.
    auto nextText = [&](QString& AText) {
        const qsizetype end = ABlock.indexOf('\0', pos);
        if (end < 0)
            return false;
        // Stateless makes a sequence cut off at the end of the text an error instead of keeping it
        // for a next call. The decoding happens on assignment to AText, so hasError is asked
        // afterwards.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        AText = decoder(QByteArrayView(ABlock).sliced(pos, end - pos));
        pos = end + 1;
        return !decoder.hasError();
    };
    for (;;) {
        QString key, value;
        if (!nextText(key))
            return false;
        // The empty key ends the list, and bytes after it are ignored. An empty value is accepted,
        // and a repeated key keeps its last value.
        if (key.isEmpty())
            break;
        if (!nextText(value))
            return false;
        result.Strings.insert(key, value);
    }
    AResult = result;
    return true;
}

} // namespace Platform
