// File inventory: mask matching, building a tree's inventory, and the file equality rule.
#include "updater/inventory/ClientUpdateClasses.h"
#include "updater/tests/TestFiles.h"

#include "platform/Exceptions.h"
#include "updater/inventory/ChecksumCache.h"

#include <QHash>
#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

using namespace TestFiles;

struct TMaskCase {
    const char* Name;
    const char* Mask;
    bool Matches;
};

TEST(MatchesMask, Table)
{
    const TMaskCase cases[] = {
        {"A.BPL", "*.BPL", true},
        {"core.bpl", "*.BPL", true},
        {"core.bpl.bak", "*.BPL", false},
        {"ABPL", "*.BPL", false},
        {"README", "*.*", true},          // "*.*" takes names without a dot
        {"a.b.c", "*.*", true},
        {".hidden", "*", true},
        {"README", "*.", false},
        {"UPDATER.EXE", "updater.exe", true},
        {"UPDATER.EXE", "updater.ex", false},
        {"a1.ocx", "a?.ocx", true},
        {"a.ocx", "a?.ocx", false},
        {"a12.ocx", "a?.ocx", false},
        {"b.txt", "[abc].txt", true},
        {"B.txt", "[abc].txt", true},
        {"d.txt", "[abc].txt", false},
        {"d.txt", "[!abc].txt", true},
        {"a.txt", "[!abc].txt", false},
        {"m.txt", "[a-z].txt", true},
        {"M.TXT", "[a-z].txt", true},
        {"5.txt", "[a-z].txt", false},
        {"a[b", "a[b", true},             // an unclosed bracket is an ordinary character
        {"Отчёт.XLS", "отчёт.xls", true}, // Cyrillic without regard to case
        {"ЁЛКА.txt", "ёлка.*", true},
        {"ОТЧЕТ.txt", "[о]*", true},
        {"ОТЧЕТ.txt", "[!о]*", false},
        {"Ведомость.doc", "*ость.DOC", true},
        {"abcabd", "*abd", true},         // backtracking after a partial match
        {"aaa", "a*a*a*a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesMask(QString::fromUtf8(c.Name), QString::fromUtf8(c.Mask)), c.Matches)
            << "name " << c.Name << " mask " << c.Mask;
}

TEST(MatchesMask, BlankMaskRaises)
{
    EXPECT_THROW(MatchesMask(QStringLiteral("a"), QString()), Exception);
    EXPECT_THROW(MatchesMask(QStringLiteral("a"), QStringLiteral("  ")), Exception);
}

TEST(IsPathInsideRoot, Table)
{
    const std::pair<const char*, bool> cases[] = {
        {"CLIENTHOST.EXE", true},  {"\\SRVLINK.DLL", true}, {"sub\\a.bpl", true},
        {"sub/a..b.bpl", true},    {"..\\evil.bpl", false}, {"sub\\..\\..\\x", false},
        {"sub/../x", false},       {"\\\\server\\x", false}, {"C:\\x", false},
        {"c:x", false},
    };
    for (const auto& [path, inside] : cases)
        EXPECT_EQ(IsPathInsideRoot(QString::fromUtf8(path)), inside) << path;
}

class InventoryTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        Root = FDir.path();
        Write(Root, "A.BPL", "a");
        Write(Root, "b.bpl", "bb");
        Write(Root, ".hidden.bpl", "h");
        Write(Root, "notes.txt", "n");
        Write(Root, "sub/C.OCX", "c");
        Write(Root, "sub/deeper/D.OCX", "d");
        Write(Root, "sub2", "file named like the folder below");
        Write(Root, "SUB2x/x.txt", "x");
        Write(Root, "other/sub2/y.txt", "y");
        Write(Root, "Папка/Файл.BPL", "ф");
    }

    QStringList Keys(const QStringList& AMasks)
    {
        // Compared in code-point order: the list's own order follows the locale's collation.
        TFilesList list;
        list.BuildFileList(AMasks, Root);
        QStringList keys = list.Texts();
        keys.sort(Qt::CaseSensitive);
        return keys;
    }

    QTemporaryDir FDir;
    QString Root;
};

TEST_F(InventoryTree, MasksSelectFilesLevelByLevel)
{
    EXPECT_EQ(Keys({"*.BPL"}), QStringList({".hidden.bpl", "A.BPL", "b.bpl"}));
    // A folder part descends; every level's files are matched against that level's part.
    EXPECT_EQ(Keys({"sub2\\*.*"}), QStringList({"sub2"}));
    EXPECT_EQ(Keys({"sub\\*.OCX"}), QStringList({"sub\\C.OCX"}));
    EXPECT_EQ(Keys({"sub/deeper//D.ocx/"}), QStringList({"sub\\deeper\\D.OCX"}));
    EXPECT_EQ(Keys({"*\\sub2\\*.txt"}),
              QStringList({".hidden.bpl", "A.BPL", "b.bpl", "notes.txt", "other\\sub2\\y.txt", "sub2"}));
    EXPECT_EQ(Keys({"папка\\*.bpl"}), QStringList({"Папка\\Файл.BPL"}));
    // A folder matching the last part is not descended, and folders are not listed.
    EXPECT_EQ(Keys({"sub*"}), QStringList({"sub2"}));
    // A file matched by two masks is listed twice; empty masks are skipped.
    EXPECT_EQ(Keys({"*.BPL", "", "A.BPL"}), QStringList({".hidden.bpl", "A.BPL", "A.BPL", "b.bpl"}));
}

TEST_F(InventoryTree, ItemsCarryTheFoundFiles)
{
    TFilesList list;
    ASSERT_TRUE(list.BuildFileList({"sub\\*.*"}, Root));
    int index = -1;
    ASSERT_TRUE(list.Find(QStringLiteral("SUB\\c.ocx"), index)); // keys ignore case
    TFileInfo* info = list.Data(index);
    EXPECT_EQ(info->FileName(), "C.OCX");
    EXPECT_EQ(info->Size(), 1);
    EXPECT_EQ(Read(info->FullPath()), "c");
    TDateTime onDisk = 0;
    ASSERT_TRUE(Platform::GetLastWriteTime(info->FullPath(), onDisk));
    EXPECT_EQ(info->FileTime(), onDisk);
    EXPECT_FALSE(list.Find(QStringLiteral("sub\\missing.ocx"), index));
}

TEST_F(InventoryTree, NothingFound)
{
    TFilesList list;
    EXPECT_FALSE(list.BuildFileList({"*.BPL"}, Root + "/absent"));
    EXPECT_FALSE(list.BuildFileList({"*.none"}, Root));
    EXPECT_EQ(list.Count(), 0);

    std::unique_ptr<TFilesList> created = std::make_unique<TFilesList>();
    EXPECT_FALSE(TFilesList::BuildFileList({"*.none"}, Root, created));
    EXPECT_EQ(created, nullptr);
    EXPECT_TRUE(TFilesList::BuildFileList({"*.bpl"}, Root, created));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->Count(), 3);
}

TEST_F(InventoryTree, MaskWithEmptyPartRaises)
{
    TFilesList list;
    EXPECT_THROW(list.BuildFileList({"\\*.BPL"}, Root), Exception);
    EXPECT_THROW(list.BuildFileList({"sub\\ \\*.OCX"}, Root), Exception);
}

// The sort and the binary search must agree on one order, also for names that differ only in
// case, Cyrillic letters, punctuation and digits, or the lookup misses files that are there.
TEST(FilesListOrder, EveryKeyIsFoundAgain)
{
    TFilesList list;
    const QStringList names = {"b.bpl",  "A.bpl",   "a_b.bpl", "a-b.bpl", "a.b.bpl", "Я.bpl",  "я2.bpl",
                               "ё.bpl",  "Е.bpl",   "10.bpl",  "9.bpl",   "sub\\x",  "sub_x",  "sub-x",
                               "SUB\\Y", "Ω.bpl",   "ω2.bpl",  "z",       "Z1",      "ß.txt",  "ss.txt"};
    for (const QString& name : names)
        list.AddData(name, std::make_unique<TFileInfo>(name, QString(), 0, 0));
    list.Sort();
    for (const QString& name : names) {
        int index = -1;
        EXPECT_TRUE(list.Find(name.toUpper(), index)) << name.toStdString();
        EXPECT_TRUE(list.Find(name.toLower(), index)) << name.toStdString();
    }
    for (int i = 1; i < list.Count(); ++i)
        EXPECT_LE(list.CompareStrings(list.Strings(i - 1), list.Strings(i)), 0) << i;
}

class FileEquality : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FDir.isValid()); }

    QString Make(const char* AName, const QByteArray& AContent, TDateTime ATime)
    {
        const QString path = Write(FDir.path(), AName, AContent);
        SetTime(path, ATime);
        return path;
    }

    QTemporaryDir FDir;
};

TEST_F(FileEquality, SizeAndExactTimeDecideUnlessCrcIsAsked)
{
    const QString one = Make("one", "abcd", Time(1, 10));
    const QString same = Make("same", "wxyz", Time(1, 10));
    const QString later = Make("later", "abcd", Time(1, 10, 1));
    const QString longer = Make("longer", "abcde", Time(1, 10));

    EXPECT_TRUE(TFileInfo::CompareFilesEquals(one, same, false));
    EXPECT_FALSE(TFileInfo::CompareFilesEquals(one, same, true));
    // Each comparison takes its own option: the CRC asked for above changes no later comparison.
    EXPECT_TRUE(TFileInfo::CompareFilesEquals(one, same, false));
    TFileInfo a(one), b(same);
    EXPECT_FALSE(a.Equals(&b, true));
    EXPECT_TRUE(a.Equals(&b, false));
    EXPECT_FALSE(TFileInfo::CompareFilesEquals(one, later, false)); // one millisecond apart
    EXPECT_FALSE(TFileInfo::CompareFilesEquals(one, longer, false));
    EXPECT_TRUE(TFileInfo::CompareFilesEquals(one, one, true));
    EXPECT_FALSE(a.Equals(nullptr, false));
}

TEST_F(FileEquality, MissingEmptyAndZeroSizeFiles)
{
    const QString one = Make("one", "abcd", Time(1, 10));
    const QString empty1 = Make("empty1", "", Time(1, 10));
    const QString empty2 = Make("empty2", "", Time(2, 11));

    EXPECT_FALSE(TFileInfo::CompareFilesEquals(one, FDir.path() + "/absent", false));
    EXPECT_FALSE(TFileInfo::CompareFilesEquals(QString(), one, false));
    EXPECT_TRUE(TFileInfo::CompareFilesEquals(empty1, empty2, false)); // zero size: times ignored
    EXPECT_FALSE(TFileInfo::CompareFilesEquals(empty1, one, false));

    TFileInfo info(empty1);
    EXPECT_EQ(info.FileName(), QString());
    EXPECT_EQ(info.Size(), 0);
    EXPECT_EQ(info.FileTime(), 0);
}

TEST_F(FileEquality, FromFullNameAndSearchRecord)
{
    const QString path = Make("Name.Ext", "content", Time(3, 12, 345));
    TFileInfo info(path);
    EXPECT_EQ(info.FileName(), "Name.Ext");
    EXPECT_EQ(info.Size(), 7);
    EXPECT_EQ(info.FileTime(), Time(3, 12, 345));
    EXPECT_EQ(QString(info.FullPath()).replace(u'\\', u'/'), path);
    EXPECT_THROW(TFileInfo(FDir.path() + "/"), Exception);
}

TEST_F(FileEquality, CrcIsComputedOnceUnlessItIsZero)
{
    Make("crc", "", Time(1, 10));
    TFileInfo info(QStringLiteral("crc"), FDir.path(), 0, Time(1, 10));
    EXPECT_EQ(info.CRC32(), 0u); // a genuine 0 ...
    Write(FDir.path(), "crc", "123456789");
    EXPECT_EQ(info.CRC32(), 0xCBF43926u); // ... is computed again on the next read
    Write(FDir.path(), "crc", "changed");
    EXPECT_EQ(info.CRC32(), 0xCBF43926u); // a known value is kept
    TFileInfo missing(QStringLiteral("absent"), FDir.path(), 0, 0);
    EXPECT_EQ(missing.CRC32(), 0u);
}

// Every file's CRC-32 in one pass gives zlib's values, small and large files alike, and a file
// that is no regular file is refused instead of read without end.
TEST(InventoryChecksums, AllAtOnceGiveZlibValues)
{
    QTemporaryDir dir;
    qputenv("XDG_CACHE_HOME", (dir.path() + "/cache").toUtf8());
    Write(dir.path() + "/tree", "check.bpl", "123456789");
    Write(dir.path() + "/tree", "sub/empty.bpl", "");
    QByteArray large(5 * 1024 * 1024 + 7, '\0');
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 + i / 4096);
    Write(dir.path() + "/tree", "sub/large.bpl", large);
    TFilesList list;
    ASSERT_TRUE(list.BuildFileList({"*\\*.*"}, dir.path() + "/tree"));
    list.ComputeCRCs();
    QHash<QString, quint32> crcs;
    for (int i = 0; i < list.Count(); ++i)
        crcs.insert(list.Strings(i), list.Data(i)->CRC32());
    EXPECT_EQ(crcs.value("check.bpl"), 0xCBF43926u);
    EXPECT_EQ(crcs.value("sub\\empty.bpl"), 0u);
    EXPECT_EQ(crcs.value("sub\\large.bpl"), quint32(::crc32(0, reinterpret_cast<const Bytef*>(large.constData()), uInt(large.size()))));

    ASSERT_EQ(::mkfifo((dir.path() + "/tree/pipe.bpl").toUtf8().constData(), 0644), 0);
    ASSERT_TRUE(list.BuildFileList({"*.*"}, dir.path() + "/tree"));
    EXPECT_THROW(list.ComputeCRCs(), EFOpenError);
    qunsetenv("XDG_CACHE_HOME");
}

// The checksum cache answers only while size, write time, change time and inode are all the
// same; a damaged cache file is an empty cache.
TEST(InventoryChecksums, CacheIsTrustedOnlyForAnUnchangedIdentity)
{
    QTemporaryDir dir;
    qputenv("XDG_CACHE_HOME", (dir.path() + "/cache").toUtf8());
    const QString root = dir.path() + "/tree";
    const QString file = Write(root, "a.bpl", "aaaa");
    SetTime(file, Time(1, 1, 500));
    Platform::TFileIdentity original;
    ASSERT_TRUE(Platform::GetFileIdentity(file, original));
    const qint64 later = original.ChangeTimeNs + 60'000'000'000LL;
    // Names with blanks, "%", other scripts and folders come back as they were stored.
    const QStringList odd = {"lib\\sub\\x y.dat", "100%.bpl", "папка\\файл.bpl", "%41.bpl"};
    {
        TChecksumCache cache(root);
        cache.Store("a.bpl", original, 0xAAAA, later);
        for (const QString& name : odd)
            cache.Store(name, original, quint32(0xB000 + odd.indexOf(name)), later);
        cache.Save();
    }
    quint32 crc = 0;
    EXPECT_TRUE(TChecksumCache(root).Lookup("a.bpl", original, crc));
    EXPECT_EQ(crc, 0xAAAAu);
    for (const QString& name : odd) {
        EXPECT_TRUE(TChecksumCache(root).Lookup(name, original, crc)) << name.toStdString();
        EXPECT_EQ(crc, quint32(0xB000 + odd.indexOf(name)));
    }
    EXPECT_FALSE(TChecksumCache(root).Lookup("A.bpl", original, crc));

    // Same size and write time, another file (inode) put in its place.
    const QString other = Write(root, "b.tmp", "bbbb");
    SetTime(other, Time(1, 1, 500));
    ASSERT_TRUE(QFile::remove(file) && QFile::rename(other, file));
    Platform::TFileIdentity replaced;
    ASSERT_TRUE(Platform::GetFileIdentity(file, replaced));
    ASSERT_EQ(replaced.Size, original.Size);
    ASSERT_EQ(replaced.WriteTimeNs, original.WriteTimeNs);
    EXPECT_FALSE(TChecksumCache(root).Lookup("a.bpl", replaced, crc));

    // Same file rewritten in place and its time set back: only the change time tells.
    Platform::TFileIdentity rewritten = original;
    rewritten.ChangeTimeNs += 1;
    EXPECT_FALSE(TChecksumCache(root).Lookup("a.bpl", rewritten, crc));

    // A file changed just before it was read is not remembered at all.
    {
        TChecksumCache cache(root);
        cache.Store("a.bpl", replaced, 0xBBBB, replaced.ChangeTimeNs);
        cache.Save();
    }
    EXPECT_FALSE(TChecksumCache(root).Lookup("a.bpl", replaced, crc));

    // A damaged cache file is not trusted and is rebuilt.
    {
        TChecksumCache cache(root);
        cache.Store("a.bpl", replaced, 0xBBBB, later);
        cache.Save();
    }
    QFile cacheFile(TChecksumCache::CacheFileName(root));
    ASSERT_TRUE(cacheFile.open(QIODevice::ReadWrite));
    QByteArray text = cacheFile.readAll();
    text.replace("48059", "48060"); // 0xBBBB, one more
    cacheFile.seek(0);
    cacheFile.write(text);
    cacheFile.close();
    EXPECT_FALSE(TChecksumCache(root).Lookup("a.bpl", replaced, crc));
    qunsetenv("XDG_CACHE_HOME");
}
