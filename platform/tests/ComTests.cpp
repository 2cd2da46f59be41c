// The object model: GUID text forms, counting and QueryInterface, the catch-all, type libraries.
#include "platform/com/ComObject.h"
#include "platform/com/TypeLib.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Exercises the object model from small fixtures: two interfaces, a class that implements both and
// counts its destructions, and a tiny ELF image that can be damaged and placed right after an
// unreadable page. The GUID and result code tests check fixed values, the object tests follow
// references until the last one goes, and the type library tests go from XML text to whole files
// to damaged section tables. Pending error text is state that outlives a single call, so the
// ComSafeCall test sets it again before each case.
struct IFirst : IUnknown {
    static constexpr IID IID_ = MakeGuid("{11111111-2222-3333-4444-555555555501}");
    virtual int First() = 0;
};
struct ISecond : IUnknown {
    static constexpr IID IID_ = MakeGuid("{11111111-2222-3333-4444-555555555502}");
    virtual int Second() = 0;
};

// Each interface brings its own IUnknown base, so the object holds two of them and the identity
// check below has something to prove. The counter belongs to the test and must outlive the object.
class TBoth final : public TComObject<IFirst, ISecond> {
public:
    explicit TBoth(int* ADestroyed) : FDestroyed(ADestroyed) {}
    ~TBoth() override { ++*FDestroyed; }
    int First() override { return 1; }
    int Second() override { return 2; }

private:
    int* FDestroyed;
};

} // namespace

TEST(GUID, ParsesBothFormsAndWritesTheRegistryForm)
{
    constexpr GUID fixed = MakeGuid("{00000000-0000-0000-C000-000000000046}");
    // Checked at compile time, so a wrong constant or a broken MakeGuid stops the build.
    static_assert(fixed == IUnknown::IID_);
    GUID g;
    ASSERT_TRUE(TryStringToGUID(QStringLiteral("{6b1f4a10-3c2d-4e5f-8a9b-0c1d2e3f4a01}"), g));
    EXPECT_EQ(GUIDToString(g), QStringLiteral("{6B1F4A10-3C2D-4E5F-8A9B-0C1D2E3F4A01}"));
    EXPECT_EQ(g.Data1, 0x6B1F4A10u);
    // Data4 starts with the fourth group, so "8A9B" puts 0x8A first.
    EXPECT_EQ(g.Data4[0], 0x8A);
    GUID bare;
    ASSERT_TRUE(TryStringToGUID(QStringLiteral("6B1F4A10-3C2D-4E5F-8A9B-0C1D2E3F4A01"), bare));
    EXPECT_EQ(bare, g);
    // In order: empty, no closing brace, one digit short, a letter that is not hexadecimal, a
    // hyphen one place too late, and round brackets.
    for (const char* bad : {"", "{6B1F4A10-3C2D-4E5F-8A9B-0C1D2E3F4A01", "6B1F4A10-3C2D-4E5F-8A9B-0C1D2E3F4A0",
                            "{6B1F4A10-3C2D-4E5F-8A9B-0C1D2E3F4A0G}", "{6B1F4A103-C2D-4E5F-8A9B-0C1D2E3F4A01}",
                            "(6B1F4A10-3C2D-4E5F-8A9B-0C1D2E3F4A01)"})
        EXPECT_FALSE(TryStringToGUID(QString::fromUtf8(bad), g)) << bad;
    // The length and hyphens are right here, so only the check of the digits themselves can refuse
    // it.
    EXPECT_FALSE(TryStringToGUID(QStringLiteral("{6B1F4A10-3C2D-4E5F-8A9B-0C1D2E3F4AЖ1}"), g));
    try {
        StringToGUID(QStringLiteral("nonsense"));
        ADD_FAILURE() << "no exception";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), CO_E_CLASSSTRING);
    }
}

TEST(ResultCodes, HaveTheirFixedValues)
{
    // The casts compare bit patterns, whatever the signedness of the result type.
    EXPECT_EQ(quint32(E_ABORT), 0x80004004u);
    EXPECT_EQ(quint32(E_NOINTERFACE), 0x80004002u);
    EXPECT_EQ(quint32(CLASS_E_CLASSNOTAVAILABLE), 0x80040111u);
    EXPECT_TRUE(Failed(E_FAIL));
    EXPECT_TRUE(Succeeded(S_FALSE));
}

TEST(TComObject, AnswersItsInterfacesWithOneIdentityAndDiesOnce)
{
    // Lives outside the inner block so that it can still be read once the pointers there have
    // released the object.
    int destroyed = 0;
    {
        const ComPtr<IFirst> first(new TBoth(&destroyed));
        const ComPtr<ISecond> second = first.As<ISecond>();
        ASSERT_TRUE(second);
        EXPECT_EQ(second->Second(), 2);
        // Identity rests on this pointer: QueryInterface answers IUnknown through the first listed
        // interface, whichever interface it was asked on.
        EXPECT_EQ(first.As<IUnknown>().Get(), second.As<IUnknown>().Get());
        EXPECT_FALSE(first.As<IClassFactory>());
        // Starts as a non-null value to show that a refused query resets it.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(first->QueryInterface(IClassFactory::IID_, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(first->QueryInterface(IFirst::IID_, nullptr), E_POINTER);
        // The copy adds a reference and the move passes that reference on, leaving its source
        // empty. Neither may destroy the object while others hold it.
        ComPtr<IFirst> moved = first;
        ComPtr<IFirst> other(std::move(moved));
        EXPECT_FALSE(moved);
        EXPECT_EQ(destroyed, 0);
    }
    // A count of 0 here would mean that a reference was leaked.
    EXPECT_EQ(destroyed, 1);
}

TEST(ComSafeCall, TurnsEveryExceptionIntoAResult)
{
    struct Case { const char* Name; std::function<HRESULT()> Body; HRESULT Result; const char* Info; };
    // Each row gives a body, the result expected from it and the error text it should leave. An
    // exception that carries a success code must still come out as E_FAIL, or the caller would
    // take the throw for success.
    const Case cases[] = {
        {"result passes", [] { return S_FALSE; }, S_FALSE, ""},
        {"system error keeps its code", []() -> HRESULT { throw EOleSysError(QStringLiteral("ole"), CLASS_E_CLASSNOTAVAILABLE); }, CLASS_E_CLASSNOTAVAILABLE, "ole"},
        {"system error with success code", []() -> HRESULT { throw EOleSysError(QStringLiteral("odd"), S_OK); }, E_FAIL, "odd"},
        {"abort", []() -> HRESULT { throw EAbort(QStringLiteral("stop")); }, E_ABORT, "stop"},
        {"other error", []() -> HRESULT { throw EOSError(2, QStringLiteral("Сбой")); }, E_FAIL, "Сбой"},
        {"out of memory", []() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY, ""},
        {"standard exception", []() -> HRESULT { throw std::runtime_error("std"); }, E_FAIL, "std"},
        {"anything else", []() -> HRESULT { throw 42; }, E_UNEXPECTED, ""},
    };
    for (const Case& c : cases) {
        // Rows with empty text pass only if the stale message is gone, which also covers a body
        // that returns normally.
        SetComErrorInfo(QStringLiteral("stale"));
        EXPECT_EQ(ComSafeCall(c.Body), c.Result) << c.Name;
        EXPECT_EQ(TakeComErrorInfo(), QString::fromUtf8(c.Info)) << c.Name;
    }
    // A body that returns nothing counts as S_OK.
    EXPECT_EQ(ComSafeCall([] {}), S_OK);
    // Text left by a failed method becomes the message of the exception that OleCheck raises.
    SetComErrorInfo(QStringLiteral("left by the method"));
    try {
        OleCheck(E_FAIL);
        ADD_FAILURE() << "no exception";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("left by the method"));
    }
    EXPECT_THROW(OleCheck(REGDB_E_CLASSNOTREG), EOleSysError);
    EXPECT_NO_THROW(OleCheck(S_FALSE));
}

TEST(TypeLib, ParsesTheDescriptionAndRejectsMalformedOnes)
{
    Platform::TTypeLibrary lib;
    // Also covers two closing zero bytes, which are stripped, and an unknown element, which is
    // skipped without being counted among the types.
    ASSERT_EQ(Platform::ParseTypeLib(QByteArray("<?xml version=\"1.0\"?><typelib name=\"ServLib\"><interface name=\"IOrb\" iid=\"{11111111-2222-3333-4444-555555555501}\"/>"
                                                "<future/><coclass name=\"Orb\" clsid=\"{11111111-2222-3333-4444-555555555502}\"/></typelib>") + QByteArray(2, '\0'), lib), S_OK);
    EXPECT_EQ(lib.Name, QStringLiteral("ServLib"));
    ASSERT_EQ(lib.Types.size(), 2);
    EXPECT_EQ(lib.Types[0].Kind, Platform::TTypeKind::Interface);
    EXPECT_EQ(lib.Types[1].Name, QStringLiteral("Orb"));
    EXPECT_EQ(lib.Types[1].Guid, ISecond::IID_);
    // In order: no library name, a wrong root element, an invalid GUID, a coclass without a name,
    // text cut off inside a tag, and no text.
    for (const char* bad : {"<typelib/>", "<lib name=\"x\"/>", "<typelib name=\"x\"><coclass name=\"a\" clsid=\"{bad}\"/></typelib>",
                            "<typelib name=\"x\"><coclass clsid=\"{11111111-2222-3333-4444-555555555502}\"/></typelib>",
                            "<typelib name=\"x\"><coclass", ""})
        EXPECT_EQ(Platform::ParseTypeLib(QByteArray(bad), lib), TYPE_E_INVDATAREAD) << bad;
}

TEST(TypeLib, ReadsFilesWithoutLoadingThem)
{
    QTemporaryDir dir;
    // The file closes when f goes out of scope, so its contents are written out before the
    // returned path is opened for reading.
    const auto write = [&](const QString& AName, const QByteArray& AData) {
        QFile f(dir.filePath(AName));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(AData);
        return f.fileName();
    };
    Platform::TTypeLibrary lib;
    EXPECT_EQ(Platform::LoadTypeLib(write(QStringLiteral("a.tlb"), "\n <typelib name=\"T\"/>"), lib), S_OK);
    EXPECT_EQ(lib.Name, QStringLiteral("T"));
    EXPECT_EQ(Platform::LoadTypeLib(dir.filePath(QStringLiteral("missing.tlb")), lib), STG_E_FILENOTFOUND);
    // A folder exists but is not a file, so the result differs from that of a missing path.
    EXPECT_EQ(Platform::LoadTypeLib(dir.path(), lib), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(Platform::LoadTypeLib(write(QStringLiteral("empty.ocx"), ""), lib), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(Platform::LoadTypeLib(write(QStringLiteral("text.ocx"), "MZ not a library"), lib), TYPE_E_CANTLOADLIBRARY);
    // An ELF file without the section, whole and cut short.
    QFile self(QCoreApplication::applicationFilePath());
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    const QByteArray elf = self.readAll();
    EXPECT_EQ(Platform::LoadTypeLib(self.fileName(), lib), TYPE_E_CANTLOADLIBRARY);
    // 20 bytes are enough to be recognised as ELF but not for a file header; 64 bytes are exactly
    // a 64-bit file header with nothing after it.
    for (int size : {20, 64, 4096})
        EXPECT_EQ(Platform::LoadTypeLib(write(QStringLiteral("cut.so"), elf.left(size)), lib), TYPE_E_CANTLOADLIBRARY) << size;
}

namespace {

// A 64-bit ELF image of this machine's byte order: header, then the section header table (null,
// the names, the type library), then the names and the description.
struct TSmallElf {
    Elf64_Ehdr Header{};
    Elf64_Shdr Sections[3]{};
    // Section names are offsets into this table: offset 0 is the empty name, ".shstrtab" starts at
    // 1 and, after its closing zero at 10, ".ks_typelib" starts at 11.
    char Names[32] = "\0.shstrtab\0.ks_typelib";
    char Description[24] = "<typelib name=\"T\"/>";

    TSmallElf()
    {
        std::memcpy(Header.e_ident, ELFMAG, SELFMAG);
        Header.e_ident[EI_CLASS] = ELFCLASS64;
        Header.e_ident[EI_DATA] = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? ELFDATA2LSB : ELFDATA2MSB;
        // The struct is itself the file image, so member offsets serve as file offsets.
        Header.e_shoff = offsetof(TSmallElf, Sections);
        Header.e_shentsize = sizeof(Elf64_Shdr);
        Header.e_shnum = 3;
        Header.e_shstrndx = 1;
        Sections[1] = {1, SHT_STRTAB, 0, 0, offsetof(TSmallElf, Names), sizeof Names, 0, 0, 1, 0};
        // The size leaves out the closing zero, so the section equals the text exactly.
        Sections[2] = {11, SHT_PROGBITS, 0, 0, offsetof(TSmallElf, Description), std::strlen(Description), 0, 0, 1, 0};
    }
};

// Memory whose page before it is unreadable: a read before the image faults at once.
class TGuardedImage {
public:
    explicit TGuardedImage(const TSmallElf& AImage)
    {
        FPage = size_t(sysconf(_SC_PAGESIZE));
        // Two pages are mapped and the first is made unreadable; the image starts at the second
        // and must fit within it.
        FBase = mmap(nullptr, 2 * FPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(FBase, MAP_FAILED);
        EXPECT_EQ(mprotect(FBase, FPage, PROT_NONE), 0);
        std::memcpy(Data(), &AImage, sizeof AImage);
    }
    ~TGuardedImage() { munmap(FBase, 2 * FPage); }
    uchar* Data() const { return static_cast<uchar*>(FBase) + FPage; }

private:
    size_t FPage = 0;
    void* FBase = nullptr;
};

} // namespace

TEST(TypeLib, ElfOffsetsThatWrapAroundAreDamageNotReadsBeforeTheFile)
{
    {
        // Reading the undamaged image first shows that the failures below come from the damage and
        // not from the fixture.
        const TSmallElf good;
        const TGuardedImage image(good);
        QByteArray section;
        ASSERT_TRUE(Platform::ReadElfSection(image.Data(), sizeof good, Platform::TypeLibSectionName, section));
        EXPECT_EQ(section, QByteArray(good.Description));
    }
    constexpr quint64 Top = ~quint64(0);
    // Top - 15 is 2^64 - 16, so adding it to the image address would land 16 bytes before the
    // image, in the unreadable page. In the second row three 64-byte headers end exactly at 2^64,
    // where a summed end wraps to 0. In the last row no name matches, so the search goes on until
    // entry 3, the first outside the image, is refused.
    const struct {
        const char* Name;
        void (*Damage)(TSmallElf&);
    } cases[] = {
        {"table offset just below 2^64", [](TSmallElf& e) { e.Header.e_shoff = Top - 15; }},
        {"table offset a few entries below 2^64", [](TSmallElf& e) { e.Header.e_shoff = Top - 3 * sizeof(Elf64_Shdr) + 1; }},
        {"table offset past the end", [](TSmallElf& e) { e.Header.e_shoff = sizeof(TSmallElf) - 8; }},
        {"names offset near 2^64", [](TSmallElf& e) { e.Sections[1].sh_offset = Top - 7; }},
        {"names size near 2^64", [](TSmallElf& e) { e.Sections[1].sh_size = Top - 7; }},
        {"name index past the names", [](TSmallElf& e) { e.Sections[2].sh_name = 0xFFFFFFF0u; }},
        {"section offset near 2^64", [](TSmallElf& e) { e.Sections[2].sh_offset = Top - 7; }},
        {"section size near 2^64", [](TSmallElf& e) { e.Sections[2].sh_size = Top - 7; }},
        {"huge count from section 0", [](TSmallElf& e) { e.Header.e_shnum = 0; e.Sections[0].sh_size = Top; e.Sections[2].sh_name = 0; }},
    };
    for (const auto& c : cases) {
        TSmallElf elf;
        c.Damage(elf);
        const TGuardedImage image(elf);
        QByteArray section;
        EXPECT_FALSE(Platform::ReadElfSection(image.Data(), sizeof elf, Platform::TypeLibSectionName, section)) << c.Name;
    }
}
