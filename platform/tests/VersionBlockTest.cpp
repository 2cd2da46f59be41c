// Reading the version block from ELF files: a program our build made, hand-made ELF32/ELF64 files
// of both byte orders, and damaged files that must give false without a crash.
#include "platform/VersionBlock.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cstddef>
#include <elf.h>

using namespace Platform;

namespace {

// A file that cannot be opened gives an empty array; the caller's check on the size turns that
// into a failure.
QByteArray ReadAll(const QString& AFileName)
{
    QFile file(AFileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns the full name of the written file, or an empty string when it could not be written
// whole. The QFile is closed on return, so its buffer has reached the file before a reader opens
// it.
QString WriteFile(const QTemporaryDir& ADir, const QString& AName, const QByteArray& AData)
{
    const QString fileName = ADir.filePath(AName);
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(AData) != AData.size())
        return QString();
    return fileName;
}

// Builds small ELF images field by field, in either class and byte order.
class TElfImage {
public:
    TElfImage(bool A64, bool ABigEndian) : F64(A64), FBig(ABigEndian) {}

    // Writes the low ASize bytes of AValue at AOffset in the image's byte order. It serves both to
    // build an image and to overwrite one field of a finished one.
    void Put(QByteArray& AData, qsizetype AOffset, quint64 AValue, size_t ASize) const
    {
        // The array only ever grows, with zeros in any gap, so fields may be put in any order and
        // a field inside the array leaves its size alone.
        if (AData.size() < AOffset + static_cast<qsizetype>(ASize))
            AData.resize(AOffset + ASize, '\0');
        for (size_t i = 0; i < ASize; ++i) {
            // For 0x0102 in two bytes, big-endian shifts by 8 and then 0 and gives 01 02;
            // little-endian shifts by 0 and then 8 and gives 02 01.
            const size_t shift = 8 * (FBig ? ASize - 1 - i : i);
            AData[AOffset + i] = static_cast<char>((AValue >> shift) & 0xFF);
        }
    }

    // Lays out one ELF note: three 4-byte words (name size, description size, type), then the name
    // and the description, each padded to a multiple of 4. Padded this way, notes can simply be
    // joined to make a list.
    QByteArray Note(const QByteArray& AOwner, quint32 AType, const QByteArray& ADesc) const
    {
        QByteArray note;
        // The name size counts the closing NUL but not the padding, and the description size
        // leaves its padding out too. A reader has to round both up to find what follows.
        Put(note, 0, AOwner.size() + 1, 4);
        Put(note, 4, ADesc.size(), 4);
        Put(note, 8, AType, 4);
        note += AOwner + '\0';
        // For "KSVER" there are 12 + 6 = 18 bytes so far, and (18 + 3) & ~3 makes 20, where the
        // description begins.
        note.resize((note.size() + 3) & ~3, '\0');
        note += ADesc;
        note.resize((note.size() + 3) & ~3, '\0');
        return note;
    }

    // The version description as the build writes it: two words in the file's order, then pairs.
    QByteArray Desc(quint32 AMs, quint32 ALs, const QByteArray& APairs) const
    {
        QByteArray desc;
        Put(desc, 0, AMs, 4);
        Put(desc, 4, ALs, 4);
        // Only the two words depend on the byte order; the pairs are plain bytes and are the same
        // in every file.
        return desc + APairs;
    }

    // A header, one PT_NOTE program header and, when ASections, a SHT_NOTE section header, both
    // over ANotes.
    QByteArray Build(const QByteArray& ANotes, bool ASections) const
    {
        // Sizes come from the system's own ELF structures for the chosen class. Addresses, offsets
        // and sizes are 8 bytes in ELF64 and 4 in ELF32, which is what word stands for in the
        // calls below.
        const size_t ehSize = F64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
        const size_t phSize = F64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
        const size_t shSize = F64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
        const size_t word = F64 ? 8 : 4;
        // The parts follow one another without gaps: header, program header, notes, section
        // headers. In ELF64 the notes start at 64 + 56 = 120, in ELF32 at 52 + 32 = 84.
        const qsizetype notesAt = ehSize + phSize;
        const qsizetype sectionsAt = notesAt + ANotes.size();
        // Starts zeroed, so every header field that is not put below reads as 0.
        QByteArray image(ehSize, '\0');
        image[0] = ELFMAG0;
        image[1] = ELFMAG1;
        image[2] = ELFMAG2;
        image[3] = ELFMAG3;
        image[EI_CLASS] = F64 ? ELFCLASS64 : ELFCLASS32;
        image[EI_DATA] = FBig ? ELFDATA2MSB : ELFDATA2LSB;
        image[EI_VERSION] = EV_CURRENT;
// A field has the same name in both structures but may have another offset, so the macro picks the
// offset by class. The two macros further down do the same for their headers.
#define KS_EH(member) (F64 ? offsetof(Elf64_Ehdr, member) : offsetof(Elf32_Ehdr, member))
        Put(image, KS_EH(e_type), ET_EXEC, 2);
        Put(image, KS_EH(e_phoff), ehSize, word);
        // Without sections both the offset and the count are 0, which leaves the program header as
        // the only way to the notes.
        Put(image, KS_EH(e_shoff), ASections ? sectionsAt : 0, word);
        Put(image, KS_EH(e_phentsize), phSize, 2);
        Put(image, KS_EH(e_phnum), 1, 2);
        Put(image, KS_EH(e_shentsize), shSize, 2);
        Put(image, KS_EH(e_shnum), ASections ? 2 : 0, 2);
#undef KS_EH
        QByteArray ph(phSize, '\0');
#define KS_PH(member) (F64 ? offsetof(Elf64_Phdr, member) : offsetof(Elf32_Phdr, member))
        Put(ph, KS_PH(p_type), PT_NOTE, 4);
        Put(ph, KS_PH(p_offset), notesAt, word);
        Put(ph, KS_PH(p_filesz), ANotes.size(), word);
        // The alignment of 4 matches the padding made by Note.
        Put(ph, KS_PH(p_align), 4, word);
#undef KS_PH
        // Appended in the order that notesAt and sectionsAt were worked out for; a change to one
        // needs the same change in the other.
        image += ph + ANotes;
        if (ASections) {
            QByteArray sh(2 * shSize, '\0'); // the null section, then the notes
// The added shSize skips the null section, which ELF reserves as entry 0, so these fields land in
// the second header.
#define KS_SH(member) (shSize + (F64 ? offsetof(Elf64_Shdr, member) : offsetof(Elf32_Shdr, member)))
            Put(sh, KS_SH(sh_type), SHT_NOTE, 4);
            Put(sh, KS_SH(sh_offset), notesAt, word);
            Put(sh, KS_SH(sh_size), ANotes.size(), word);
            Put(sh, KS_SH(sh_addralign), 4, word);
#undef KS_SH
            image += sh;
        }
        return image;
    }

private:
    bool F64;
    bool FBig;
};

const QByteArray SamplePairs = QByteArrayLiteral("ProductName\0Клиент\0FileVersion\0" "5.1.2.300\0\0");

} // namespace

TEST(VersionBlockTest, ProgramBuiltWithAVersionBlock)
{
    QByteArray block;
    // The path comes from the build as a macro, and the program is one that really carries the
    // block, so this checks the writing side and the reading side against each other.
    ASSERT_TRUE(ReadVersionBlock(QStringLiteral(KS_VERSIONED_PROGRAM), block));
    TVersionBlock version;
    ASSERT_TRUE(ParseVersionBlock(block, version));
    EXPECT_EQ(version.FileVersionMS, (5u << 16) | 1u);
    EXPECT_EQ(version.FileVersionLS, (2u << 16) | 300u);
    EXPECT_EQ(version.Strings.value(QStringLiteral("ProductName")), QStringLiteral("Клиент"));
    EXPECT_EQ(version.Strings.value(QStringLiteral("FileVersion")), QStringLiteral("5.1.2.300"));
    EXPECT_EQ(version.Strings.value(QStringLiteral("ProductVersion")), QStringLiteral("5.1.2.300"));
    EXPECT_EQ(version.Strings.value(QStringLiteral("CompanyName")), QStringLiteral("ЗЕВ"));
}

TEST(VersionBlockTest, FilesWithoutABlock)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = WriteFile(dir, QStringLiteral("text.txt"), QByteArrayLiteral("not an ELF file\n"));
    const QString empty = WriteFile(dir, QStringLiteral("empty"), QByteArray());
    QByteArray block;
    // An ELF program without the block, a text file, an empty file, a missing name and a folder:
    // each has to give a plain false.
    for (const QString& fileName : {QStringLiteral("/bin/true"), text, empty, dir.filePath(QStringLiteral("missing")),
                                    dir.path()})
        EXPECT_FALSE(ReadVersionBlock(fileName, block)) << qPrintable(fileName);
    // One array serves all the calls, so it would show data left behind by any that failed.
    EXPECT_TRUE(block.isEmpty());
}

TEST(VersionBlockTest, BothClassesAndByteOrdersThroughSectionsOrSegments)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const bool is64 : {false, true})
        for (const bool big : {false, true})
            for (const bool sections : {false, true}) {
                // Eight images in all. Those without sections can be read only through the program
                // header; those with sections offer both ways. The "GNU" note takes 12 + 4 + 20 =
                // 36 bytes, so a reader must step by its padded sizes to reach the second note.
                const TElfImage elf(is64, big);
                // Another owner's note of the same type comes first and is passed over.
                const QByteArray notes = elf.Note("GNU", 1, QByteArray(20, 'x'))
                                         + elf.Note("KSVER", 1, elf.Desc(0x00050001, 0x0002012C, SamplePairs));
                const QString name = QStringLiteral("elf%1%2%3").arg(is64 ? 64 : 32).arg(big ? "be" : "le").arg(sections);
                QByteArray block;
                ASSERT_TRUE(ReadVersionBlock(WriteFile(dir, name, elf.Build(notes, sections)), block)) << qPrintable(name);
                TVersionBlock version;
                ASSERT_TRUE(ParseVersionBlock(block, version)) << qPrintable(name);
                // ParseVersionBlock is not told the byte order of the file, so ReadVersionBlock
                // has to hand the words over in one fixed order. A word left big-endian would show
                // here.
                EXPECT_EQ(version.FileVersionMS, 0x00050001u) << qPrintable(name);
                EXPECT_EQ(version.FileVersionLS, 0x0002012Cu) << qPrintable(name);
                EXPECT_EQ(version.Strings.value(QStringLiteral("ProductName")), QStringLiteral("Клиент")) << qPrintable(name);
            }
}

TEST(VersionBlockTest, WrongOwnerOrTypeIsNotTheBlock)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TElfImage elf(true, false);
    const QByteArray desc = elf.Desc(1, 2, SamplePairs);
    // The right owner with another type, then a longer and a shorter owner name. The last two
    // catch a comparison that looks only at the beginning of either name.
    const QByteArray cases[] = {elf.Note("KSVER", 2, desc), elf.Note("KSVERX", 1, desc), elf.Note("KSVE", 1, desc)};
    int i = 0;
    for (const QByteArray& notes : cases) {
        QByteArray block;
        // Built with sections, so the note is offered both ways and must be passed over in both.
        EXPECT_FALSE(ReadVersionBlock(WriteFile(dir, QStringLiteral("n%1").arg(i), elf.Build(notes, true)), block)) << i;
        ++i;
    }
}

// Every cut of a real program gives false or the right block (its note segment lies before the
// section headers), never a crash or a wrong block.
TEST(VersionBlockTest, TruncatedProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray program = ReadAll(QStringLiteral(KS_VERSIONED_PROGRAM));
    // Also fails when ReadAll could not open the program and gave nothing, in which case the loop
    // below would check no cut at all.
    ASSERT_GT(program.size(), 1000);
    QByteArray whole;
    ASSERT_TRUE(ReadVersionBlock(QStringLiteral(KS_VERSIONED_PROGRAM), whole));
    const QString cut = dir.filePath(QStringLiteral("cut"));
    // Fine steps of 8 bytes through the headers up to 1024, then 499 at a time, an odd step that
    // does not keep to aligned places (1024, 1523, 2022).
    for (qsizetype size = 0; size < program.size(); size += size < 1024 ? 8 : 499) {
        QFile file(cut);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(program.left(size));
        file.close();
        QByteArray block;
        const bool found = ReadVersionBlock(cut, block);
        // When nothing is found the block must be empty, so a partly read one is a failure as
        // well.
        EXPECT_EQ(block, found ? whole : QByteArray()) << size;
        // An ELF64 header takes 64 bytes, so a shorter cut must not lead to a block.
        EXPECT_TRUE(size >= 64 || !found) << size;
    }
}

// Hostile headers: offsets, counts and sizes pointing past the end or wrapping round.
TEST(VersionBlockTest, HostileHeaders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TElfImage elf(true, false);
    // A whole image that each case copies and spoils in one place. Its second version word is 2,
    // which identifies the block when it is found after all.
    const QByteArray good = elf.Build(elf.Note("KSVER", 1, elf.Desc(1, 2, SamplePairs)), true);
    const qsizetype notesAt = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr);
    // The header of the notes section is the last thing in the image, after the null section.
    const qsizetype sectionAt = good.size() - sizeof(Elf64_Shdr);
    const qsizetype phAt = sizeof(Elf64_Ehdr);
    // The values near the top of 64 bits aim at sums that wrap. The notes start at 120 and take 76
    // bytes: a size of ~0 makes the end 119, and an offset of ~0 - 8 makes it 67, both inside the
    // file although the range is not. Bounds have to be checked without adding first.
    const struct {
        const char* Name;
        qsizetype Offset;
        quint64 Value;
        size_t Size;
    } cases[] = {
        {"huge shoff and phoff", qsizetype(offsetof(Elf64_Ehdr, e_shoff)), ~0ull, 8},
        {"huge section count", qsizetype(offsetof(Elf64_Ehdr, e_shnum)), 0xFFFF, 2},
        {"tiny section entry", qsizetype(offsetof(Elf64_Ehdr, e_shentsize)), 1, 2},
        {"section notes past the end", sectionAt + qsizetype(offsetof(Elf64_Shdr, sh_offset)), ~0ull - 8, 8},
        {"section notes size wraps", sectionAt + qsizetype(offsetof(Elf64_Shdr, sh_size)), ~0ull, 8},
        {"note name too long", notesAt, 0xFFFFFFF0u, 4},
        {"note description too long", notesAt + 4, 0xFFFFFFF0u, 4},
        {"segment past the end", phAt + qsizetype(offsetof(Elf64_Phdr, p_offset)), ~0ull - 100, 8},
    };
    for (const auto& c : cases) {
        QByteArray image = good;
        elf.Put(image, c.Offset, c.Value, c.Size);
        // The first case spoils both header tables, since with only one of them bad the other
        // would still lead to the note.
        if (c.Offset == qsizetype(offsetof(Elf64_Ehdr, e_shoff)))
            elf.Put(image, offsetof(Elf64_Ehdr, e_phoff), c.Value, c.Size);
        QByteArray block;
        const bool found = ReadVersionBlock(WriteFile(dir, QStringLiteral("hostile"), image), block);
        // The segment may still lead to the intact note when only the section header is bad.
        if (found) {
            TVersionBlock version;
            EXPECT_TRUE(ParseVersionBlock(block, version)) << c.Name;
            EXPECT_EQ(version.FileVersionLS, 2u) << c.Name;
        }
        // A bad note is bad through both ways to it; no headers at all leave no way.
        const bool noWay = QByteArray(c.Name).startsWith("note") || QByteArray(c.Name).startsWith("huge shoff");
        EXPECT_EQ(found, !noWay) << c.Name;
    }
}

TEST(VersionBlockTest, ParseBlock)
{
    // The bytes 01 00 05 00 make 0x00050001 and 02 00 03 00 make 0x00030002.
    const QByteArray words = QByteArray::fromHex("0100050002000300"); // 5.1 and 3.2, little-endian
    // The shortest good block is the two words and one NUL, the empty key that ends the list. In
    // "pairs" B has an empty value, which is not the end: after "B" the NULs close the key, close
    // the empty value and end the list. The literals leave out the compiler's own closing NUL, so
    // "no end" and the cases after it really stop where they seem to.
    const struct {
        const char* Name;
        QByteArray Block;
        bool Ok;
        int Strings;
    } cases[] = {
        {"pairs", words + QByteArrayLiteral("A\0one\0B\0\0\0"), true, 2},
        {"no pairs", words + QByteArray(1, '\0'), true, 0},
        {"padding after the end", words + QByteArrayLiteral("A\0one\0\0\0\0\0"), true, 1},
        {"short", QByteArray::fromHex("01000500"), false, 0},
        {"words only", words, false, 0},
        {"no end", words + QByteArrayLiteral("A\0one\0"), false, 0},
        {"key without value", words + QByteArrayLiteral("A\0"), false, 0},
        {"unterminated value", words + QByteArrayLiteral("A\0one"), false, 0},
        {"not UTF-8", words + QByteArrayLiteral("A\0\xff\xfe\0\0"), false, 0},
    };
    for (const auto& c : cases) {
        TVersionBlock version;
        EXPECT_EQ(ParseVersionBlock(c.Block, version), c.Ok) << c.Name;
        // The contents are checked only after success; a failed parse promises nothing about them
        // here.
        if (c.Ok) {
            EXPECT_EQ(version.FileVersionMS, 0x00050001u) << c.Name;
            EXPECT_EQ(version.FileVersionLS, 0x00030002u) << c.Name;
            EXPECT_EQ(version.Strings.size(), c.Strings) << c.Name;
        }
    }
}
