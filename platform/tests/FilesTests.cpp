// Files and folders on real files: times with milliseconds, copy and rename, attributes and search.
#include "platform/Files.h"

#include "platform/DateTime.h"
#include "platform/tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

using namespace Platform;

namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FDir.isValid()); }

    // The parts are joined without cleaning, so a name such as "sub/../src.txt" reaches the tested
    // call as written.
    QString Path(const QString& AName) const { return FDir.path() + QLatin1Char('/') + AName; }

    void Put(const QString& AName, const QByteArray& AContent) const
    {
        QFile file(Path(AName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << AName.toStdString();
        file.write(AContent);
    }

    QByteArray Get(const QString& AName) const
    {
        QFile file(Path(AName));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QStringList Entries() const
    {
        QStringList names = QDir(FDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

    static TDateTime Stamp(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond, int AMSec)
    {
        TDateTime value = 0;
        // A fatal assertion cannot be used in a function that returns a value, so a bad date is
        // reported and the test goes on with what value holds.
        EXPECT_TRUE(TryEncodeDateTime(AYear, AMonth, ADay, AHour, AMinute, ASecond, AMSec, value));
        return value;
    }

    // Whole milliseconds are compared because a fractional day count may differ in its last bits
    // after a round trip.
    static qint64 MSecs(TDateTime AValue) { return DateTimeToQt(AValue).toMSecsSinceEpoch(); }

    QTemporaryDir FDir;
};

// A file's time read by the directory search and by GetLastWriteTime is the local time that
// QDateTime gives for the same instant, around a change to and from summer time, before 1970
// and in a zone east of Greenwich.
TEST_F(FilesTest, FileTimesAreTheLocalTimeOfTheirInstant)
{
    const QByteArray oldZone = qgetenv("TZ");
    // qgetenv gives an empty array both for an unset and for an empty variable, so whether TZ
    // existed is kept separately.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    // Restoring in a destructor also covers the early return of a failed assertion; otherwise
    // later tests in the process would run in the wrong zone.
    struct TRestore {
        QByteArray Zone;
        bool Had;
        ~TRestore()
        {
            if (Had)
                qputenv("TZ", Zone);
            else
                qunsetenv("TZ");
            ::tzset();
        }
    } restore{oldZone, hadZone};
    // The values after the two clock changes are the epoch itself, the millisecond before it, and
    // 1968-12-31 23:59:59.750 UTC, where seconds are negative and the fraction is not zero.
    const qint64 instants[] = {
        1711846799999, // 2024-03-31 01:59:59.999 in Berlin, the last moment of winter time
        1711846800000, // an hour later by the clock: summer time
        1729990799500, // 2024-10-27 02:59:59.500 summer time, the clock goes back after it
        1729990800001, 0, -1, -86400000 * 365LL - 250, 1797382068568,
    };
    Put(QStringLiteral("t.dll"), "t");
    const QByteArray name = QFile::encodeName(Path(QStringLiteral("t.dll")));
    for (const char* zone : {"Europe/Berlin", "Europe/Moscow", "UTC"}) {
        // The environment alone is not enough: tzset makes the C library take over the new zone
        // before times are converted.
        qputenv("TZ", zone);
        ::tzset();
        for (const qint64 msecs : instants) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(msecs));
            struct timespec times[2];
            times[0].tv_sec = 0;
            // UTIME_OMIT leaves the access time alone; only the modification time is set.
            times[0].tv_nsec = UTIME_OMIT;
            // Integer division rounds towards zero, but tv_nsec must not be negative, so seconds
            // are rounded down. For -1 ms this gives (-1 - 999) / 1000 = -1 second, with 999 ms
            // left for the next field.
            times[1].tv_sec = time_t(msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000);
            // The extra 654321 ns lie below a millisecond and must be dropped on reading. Rounding
            // would move the .999 instants into the next second.
            times[1].tv_nsec = long(msecs - qint64(times[1].tv_sec) * 1000) * 1000000 + 654321;
            ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
            const TDateTime expected = DateTimeFromQt(QDateTime::fromMSecsSinceEpoch(msecs));
            const QList<TSearchRec> found = FindFiles(Path(QStringLiteral("t.dll")));
            ASSERT_EQ(found.size(), 1);
            // Equality is exact here, not within a tolerance: the search, GetLastWriteTime and the
            // Qt route must yield the same double for one instant.
            EXPECT_EQ(found[0].Time, expected);
            TDateTime read = 0;
            ASSERT_TRUE(GetLastWriteTime(Path(QStringLiteral("t.dll")), read));
            EXPECT_EQ(read, expected);
        }
    }
}

TEST_F(FilesTest, LastWriteTimeKeepsMillisecondsThroughSetGetAndCopy)
{
    Put(QStringLiteral("a.dll"), "content");
    // The stamps cover a winter and a summer date, one millisecond after midnight, and the last
    // millisecond of a day on which European zones changed their clocks.
    for (TDateTime stamp : {Stamp(2026, 12, 14, 16, 5, 9, 123), Stamp(2026, 7, 1, 0, 0, 0, 1), Stamp(1999, 3, 28, 23, 59, 59, 999)}) {
        ASSERT_TRUE(SetLastWriteTime(Path(QStringLiteral("a.dll")), stamp));
        TDateTime read = 0;
        ASSERT_TRUE(GetLastWriteTime(Path(QStringLiteral("a.dll")), read));
        EXPECT_EQ(MSecs(read), MSecs(stamp)) << DateTimeToQt(stamp).toString(Qt::ISODateWithMs).toStdString();

        // With false as the last argument an existing target is replaced, which is needed from the
        // second round on, when b.dll is already there.
        ASSERT_TRUE(CopyFile(Path(QStringLiteral("a.dll")), Path(QStringLiteral("b.dll")), false));
        TDateTime copied = 0;
        ASSERT_TRUE(GetLastWriteTime(Path(QStringLiteral("b.dll")), copied));
        EXPECT_EQ(MSecs(copied), MSecs(stamp));
        // A backslash is accepted as a separator in the search path.
        const QList<TSearchRec> found = FindFiles(FDir.path() + QStringLiteral("\\b.dll"));
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(MSecs(found[0].Time), MSecs(stamp));
        EXPECT_EQ(found[0].Size, 7);
    }
    EXPECT_EQ(Get(QStringLiteral("b.dll")), QByteArray("content"));
    TDateTime missing = 0;
    EXPECT_FALSE(GetLastWriteTime(Path(QStringLiteral("none")), missing));
}

// A copy keeps the source's mode but never write for others nor the set-ID and sticky bits.
TEST_F(FilesTest, CopiedContentIsNeverWritableByOthersNorSetId)
{
    // The expected mode is the source mode without the bits 07002. For example 0666 becomes 0664,
    // and 01777 loses both the sticky bit and write for others, giving 0775.
    const struct {
        mode_t Source, Copy;
    } cases[] = {{0755, 0755}, {0644, 0644}, {0666, 0664}, {0777, 0775}, {04755, 0755}, {02775, 0775}, {01777, 0775}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Source);
        Put(QStringLiteral("src.bin"), "code");
        ASSERT_EQ(::chmod(QFile::encodeName(Path(QStringLiteral("src.bin"))).constData(), c.Source), 0);
        // From the second round on copy.bin exists with an earlier mode, so the mode has to be set
        // on a replaced file too. Creating the file is not enough in any case: a umask of 022
        // would turn 0664 into 0644.
        ASSERT_TRUE(CopyFileContent(Path(QStringLiteral("src.bin")), Path(QStringLiteral("copy.bin"))));
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(Path(QStringLiteral("copy.bin"))).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.Copy);
    }
}

TEST_F(FilesTest, CopyFileNeverLeavesAHalfOrStrayFile)
{
    Put(QStringLiteral("src.txt"), QByteArray(300000, 'x'));
    Put(QStringLiteral("dst.txt"), "old");
    // errno is cleared first so that the EEXIST seen below can only come from this call.
    errno = 0;
    EXPECT_FALSE(CopyFile(Path(QStringLiteral("src.txt")), Path(QStringLiteral("dst.txt")), true));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Get(QStringLiteral("dst.txt")), QByteArray("old"));

    ASSERT_TRUE(CopyFile(Path(QStringLiteral("src.txt")), Path(QStringLiteral("dst.txt")), false));
    EXPECT_EQ(Get(QStringLiteral("dst.txt")), QByteArray(300000, 'x'));

    // A folder as the source, a missing folder for the target, the file onto itself.
    ASSERT_TRUE(QDir(FDir.path()).mkdir(QStringLiteral("sub")));
    EXPECT_FALSE(CopyFile(Path(QStringLiteral("sub")), Path(QStringLiteral("new.txt")), false));
    EXPECT_FALSE(CopyFile(Path(QStringLiteral("src.txt")), Path(QStringLiteral("nofolder/new.txt")), false));
    // The same file under another spelling: comparing path texts would miss it, and truncating the
    // target would empty the source before it was read. The size check after it guards against
    // that.
    EXPECT_FALSE(CopyFile(Path(QStringLiteral("src.txt")), Path(QStringLiteral("sub/../src.txt")), false));
    EXPECT_EQ(Get(QStringLiteral("src.txt")).size(), 300000);
    // Neither new.txt nor a temporary remains after the three failures.
    EXPECT_EQ(Entries(), (QStringList{QStringLiteral("dst.txt"), QStringLiteral("src.txt"), QStringLiteral("sub")}));
}

TEST_F(FilesTest, RenameReplacesOnlyWhenAsked)
{
    Put(QStringLiteral("a"), "A");
    Put(QStringLiteral("b"), "B");
    errno = 0;
    // Without the third argument a taken name is refused, and both files must keep their content.
    EXPECT_FALSE(RenameFile(Path(QStringLiteral("a")), Path(QStringLiteral("b"))));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Get(QStringLiteral("a")), QByteArray("A"));
    EXPECT_EQ(Get(QStringLiteral("b")), QByteArray("B"));

    EXPECT_TRUE(RenameFile(Path(QStringLiteral("a")), Path(QStringLiteral("b")), true));
    EXPECT_EQ(Get(QStringLiteral("b")), QByteArray("A"));
    EXPECT_FALSE(FileExists(Path(QStringLiteral("a"))));

    // If the backslash were taken as part of the name, the file would land beside the test folder
    // instead of in it.
    EXPECT_TRUE(RenameFile(Path(QStringLiteral("b")), FDir.path() + QStringLiteral("\\c")));
    EXPECT_EQ(Get(QStringLiteral("c")), QByteArray("A"));

    ASSERT_TRUE(ForceDirectories(Path(QStringLiteral("folder"))));
    // Permission to replace covers files only; a folder in the way still makes the call fail, and
    // the source stays.
    EXPECT_FALSE(RenameFile(Path(QStringLiteral("c")), Path(QStringLiteral("folder")), true));
    EXPECT_TRUE(FileExists(Path(QStringLiteral("c"))));
}

TEST_F(FilesTest, AttributesDeleteAndFolders)
{
    Put(QStringLiteral("plain.txt"), "x");
    Put(QStringLiteral(".hidden"), "x");
    const QString plain = Path(QStringLiteral("plain.txt"));
    EXPECT_EQ(FileGetAttr(plain), faArchive);
    // The hidden attribute comes from the leading dot of the name, in addition to faArchive.
    EXPECT_EQ(FileGetAttr(Path(QStringLiteral(".hidden"))), faArchive | faHidden);
    EXPECT_EQ(FileGetAttr(FDir.path()) & faDirectory, faDirectory);
    // -1 has every bit set, so callers must compare with it before they test a single attribute.
    EXPECT_EQ(FileGetAttr(Path(QStringLiteral("none"))), -1);
    ASSERT_TRUE(FileSetAttr(plain, faReadOnly | faArchive));
    EXPECT_EQ(FileGetAttr(plain), faArchive | faReadOnly);
    // Leaving faReadOnly out of the set clears it again; the call sets the state as a whole and
    // does not merely add attributes.
    ASSERT_TRUE(FileSetAttr(plain, faArchive));
    EXPECT_EQ(FileGetAttr(plain), faArchive);

    // Mixed separators must give three nested folders, not one name with backslashes in it.
    const QString deep = FDir.path() + QStringLiteral("\\one\\two/three");
    EXPECT_TRUE(ForceDirectories(deep));
    EXPECT_TRUE(DirectoryExists(Path(QStringLiteral("one/two/three"))));
    // A folder that already exists counts as success, also when the path ends in a separator.
    EXPECT_TRUE(ForceDirectories(deep + QStringLiteral("\\")));
    EXPECT_FALSE(ForceDirectories(plain + QStringLiteral("/sub"))); // a file in the way
    EXPECT_FALSE(DirectoryExists(plain));
    EXPECT_FALSE(FileExists(FDir.path()));

    // DeleteFile refuses any folder, and RemoveDir refuses this one because it still contains
    // "two".
    EXPECT_FALSE(DeleteFile(Path(QStringLiteral("one"))));
    EXPECT_FALSE(RemoveDir(Path(QStringLiteral("one"))));
    EXPECT_TRUE(DeleteFile(plain));
    // The file is gone after the first call, so the second fails, and so does the flush of the
    // same path further down.
    EXPECT_FALSE(DeleteFile(plain));
    EXPECT_TRUE(FlushFile(Path(QStringLiteral(".hidden"))));
    EXPECT_FALSE(FlushFile(plain));

    // Both kinds of separator count and the last one decides. The path keeps its trailing
    // separator, so path and name joined give the original text.
    EXPECT_EQ(ExtractFilePath(QStringLiteral("C:\\dir\\sub/file.ocx")), QStringLiteral("C:\\dir\\sub/"));
    EXPECT_EQ(ExtractFileName(QStringLiteral("C:\\dir\\sub/file.ocx")), QStringLiteral("file.ocx"));
    EXPECT_EQ(ExtractFilePath(QStringLiteral("file.ocx")), QString());
}

TEST_F(FilesTest, DosFileDateHasTwoSecondResolution)
{
    const TDateTime stamp = Stamp(2026, 12, 14, 16, 5, 9, 500);
    const int dos = DateTimeToFileDate(stamp);
    // The year is stored as an offset from 1980 (46 for 2026) and seconds are halved: 9 / 2 gives
    // 4. The odd second and the 500 ms are lost, so decoding yields 16:05:08. The cast keeps the
    // comparison unsigned.
    EXPECT_EQ(static_cast<quint32>(dos), (46u << 25 | 12u << 21 | 14u << 16 | 16u << 11 | 5u << 5 | 4u));
    EXPECT_EQ(MSecs(FileDateToDateTime(dos)), MSecs(Stamp(2026, 12, 14, 16, 5, 8, 0)));
    // Years before 1980 do not fit the offset, and the result is 0 instead of a wrapped date.
    EXPECT_EQ(DateTimeToFileDate(Stamp(1979, 12, 31, 0, 0, 0, 0)), 0);
    EXPECT_EQ(FileDateToDateTime(0), 0.0); // month 0 is no date
}

TEST_F(FilesTest, FindFilesSeesHiddenEntriesAndFiltersFolders)
{
    Put(QStringLiteral(".hidden"), "h");
    Put(QStringLiteral("abc.txt"), "1");
    Put(QStringLiteral("ФАЙЛ.txt"), "22");
    Put(QStringLiteral("noext"), "");
    ASSERT_TRUE(ForceDirectories(Path(QStringLiteral("folder.d"))));

    auto names = [&](const QString& AMask, int AAttr) {
        QStringList result;
        // The mask is joined with a backslash, so all these searches also pass through separator
        // conversion.
        for (const TSearchRec& rec : FindFiles(FDir.path() + QLatin1Char('\\') + AMask, AAttr))
            result.append(rec.Name);
        // Sorting makes the comparison independent of the order in which the folder is read.
        result.sort();
        return result;
    };
    const QStringList files = {QStringLiteral(".hidden"), QStringLiteral("abc.txt"), QStringLiteral("noext"), QStringLiteral("ФАЙЛ.txt")};
    EXPECT_EQ(names(QStringLiteral("*.*"), faAnyFile & ~faDirectory), files);
    // The hidden file is found although only faArchive is asked for, so an additional attribute on
    // an entry does not exclude it; the folder is left out.
    EXPECT_EQ(names(QStringLiteral("*"), faArchive), files);
    QStringList all = QStringList(files) << QStringLiteral("folder.d");
    all.sort();
    EXPECT_EQ(names(QStringLiteral("*.*"), faAnyFile), all);
    // Letter case is ignored for Cyrillic as well as Latin letters, while the record keeps the
    // name as stored on disk.
    EXPECT_EQ(names(QStringLiteral("файл.TXT"), faAnyFile), QStringList{QStringLiteral("ФАЙЛ.txt")});
    EXPECT_EQ(names(QStringLiteral("*.d"), faDirectory), QStringList{QStringLiteral("folder.d")});
    // A missing folder gives an empty list, just as a search without matches does.
    EXPECT_TRUE(FindFiles(Path(QStringLiteral("absent/*.*"))).isEmpty());

    const QList<TSearchRec> hidden = FindFiles(Path(QStringLiteral(".hidden")));
    ASSERT_EQ(hidden.size(), 1);
    EXPECT_EQ(hidden[0].Attr, faArchive | faHidden);
    EXPECT_EQ(hidden[0].Size, 1);
}

struct TMaskCase {
    const char* Name;
    const char* Mask;
    bool Matches;
};

TEST(Wildcard, MatchesAsTheSystemSearchDoes)
{
    // Three forms differ from plain globbing: "*.*" also matches a name without a dot, "*."
    // matches only names without an extension, and "readme.*" accepts "readme" alone. An empty
    // mask does not match the name given here.
    const TMaskCase cases[] = {
        {"abc.txt", "*.*", true},
        {"noext", "*.*", true},
        {".hidden", "*", true},
        {"abc.txt", "a?c.txt", true},
        {"abbc.txt", "a?c.txt", false},
        {"ac.txt", "a?c.txt", false},
        {"a.txt", "a?.txt", true},   // "?" matches nothing before a dot
        {"ab", "ab??", true},         // ... or at the end
        {"ABC.TXT", "abc.txt", true},
        {"ФАЙЛ.txt", "файл.TXT", true},
        {"Файл.txt", "ф*.TXT", true},
        {"file.ocx", "*.ocx", true},
        {"file.ocx.bak", "*.ocx", false},
        {"file.tar.gz", "*.gz", true},
        {"noext", "*.", true},
        {"a.b", "*.", false},
        {"readme", "readme.*", true},
        {"readme.md", "readme.*", true},
        {"vkt2.spl", "vkt2.spl", true},
        {"vkt2.spl", "vkt2.sp", false},
        {"x", "", false},
    };
    for (const TMaskCase& c : cases)
        EXPECT_EQ(MatchesWildcard(QString::fromUtf8(c.Name), QString::fromUtf8(c.Mask)), c.Matches) << c.Name << " vs " << c.Mask;
}

} // namespace

// A failed operation keeps the error number with the file it concerned: the source that cannot
// be read, the place where the copy cannot go, the name that is taken.
TEST_F(FilesTest, FailuresNameTheFileThatFailed)
{
    Put(QStringLiteral("a"), "A");
    Put(QStringLiteral("b"), "B");
    Put(QStringLiteral("plain"), "a file where a folder is expected");
    ASSERT_TRUE(ForceDirectories(Path(QStringLiteral("folder"))));
    const struct {
        const char* Name;
        // The calls are stored and run later in the loop, so the failure record can be cleared
        // directly before each of them.
        std::function<bool()> Call;
        int Error;
        // The expected path is the one at fault, not always the one passed: for "plain/sub" it is
        // "plain", the file that blocks the folder, while a copy to "plain/x" names the target
        // itself.
        QString Path;
    } cases[] = {
        {"copy of a missing file", [&] { return CopyFileContent(Path("missing"), Path("x")); }, ENOENT, Path("missing")},
        {"copy into a file as folder", [&] { return CopyFileContent(Path("a"), Path("plain/x")); }, ENOTDIR, Path("plain/x")},
        {"durable copy into a file as folder", [&] { return CopyFile(Path("a"), Path("plain/x"), false); }, ENOTDIR, Path("plain/x")},
        {"folder below a file: the file in the way", [&] { return ForceDirectories(Path("plain/sub")); }, ENOTDIR, Path("plain")},
        {"link onto a taken name", [&] { return CreateHardLink(Path("a"), Path("b")); }, EEXIST, Path("b")},
        {"rename onto a taken name", [&] { return RenameFile(Path("a"), Path("b")); }, EEXIST, Path("b")},
        {"rename of a missing file", [&] { return RenameFile(Path("missing"), Path("c")); }, ENOENT, Path("missing")},
        {"delete of a folder", [&] { return DeleteFile(Path("folder")); }, EISDIR, Path("folder")},
        {"append below a file", [&] { return AppendToFile(Path("plain/log"), "line"); }, ENOTDIR, Path("plain/log")},
    };
    for (const auto& c : cases) {
        // Without this reset, the record of the row before could satisfy a check when two rows
        // expect the same error.
        SetFileFailure(0, QString());
        EXPECT_FALSE(c.Call()) << c.Name;
        EXPECT_EQ(errno, c.Error) << c.Name;
        EXPECT_EQ(LastFileFailure().Error, c.Error) << c.Name;
        EXPECT_EQ(LastFileFailure().Path, c.Path) << c.Name;
    }
}

// A copy whose bytes the caller watches hands over exactly what the new file holds, also for a
// file of several pieces; a refusal stops the copy, and a source longer than the bound is not
// copied at all. Either failure leaves no new file.
TEST_F(FilesTest, WatchedCopyHandsOverTheNewFilesBytes)
{
    // The three bytes over 9 MiB make the length no multiple of a usual buffer size, so the copy
    // has to deal with a short last piece.
    QByteArray several((9 << 20) + 3, '\0');
    // The term i * 7 repeats every 256 bytes; adding i >> 12 shifts the pattern at each 4 KiB
    // step, so neighbouring blocks differ and a swap between them would be noticed.
    for (qsizetype i = 0; i < several.size(); ++i)
        several[i] = char((i * 7 + (i >> 12)) & 0xFF);
    const struct {
        const char* Case;
        QByteArray Content;
        // -1 sets no bound. The bound itself is still allowed: "small file" has 10 bytes and
        // passes with 10, while "eleven byte" has 11 and fails with EFBIG.
        qint64 MaxSize;
        qint64 RefuseAfter; // the watcher refuses once it saw more; -1: never
        int Error;          // 0: the copy succeeds
    } cases[] = {
        {"empty", QByteArray(), -1, -1, 0},
        {"small", "small file", 10, -1, 0},
        {"several pieces", several, several.size(), -1, 0},
        {"longer than the bound", "eleven byte", 10, -1, EFBIG},
        {"refused by the watcher", several, -1, 1 << 20, EFBIG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        Put(QStringLiteral("source"), c.Content);
        const QString copy = Path(QStringLiteral("copy.~new"));
        // The copy of the round before is removed, so a file found after a failed row could only
        // come from that row.
        QFile::remove(copy);
        QByteArray seen;
        const bool copied = CopyFileContent(Path(QStringLiteral("source")), copy, false, false,
                                            [&](const char* AData, qsizetype ASize) {
                                                // The piece is recorded before the decision, so seen
                                                // also includes the piece that is refused.
                                                seen.append(AData, ASize);
                                                return c.RefuseAfter < 0 || seen.size() <= c.RefuseAfter;
                                            },
                                            c.MaxSize);
        if (c.Error == 0) {
            EXPECT_TRUE(copied);
            // The arrays are compared inside EXPECT_TRUE so that a mismatch does not print
            // megabytes of content.
            EXPECT_TRUE(seen == c.Content);
            EXPECT_TRUE(Get(QStringLiteral("copy.~new")) == c.Content);
        } else {
            EXPECT_FALSE(copied);
            EXPECT_EQ(LastFileFailure().Error, c.Error);
            EXPECT_FALSE(QFile::exists(copy));
            // A refusal has to stop the reading early, and a source over the bound must not be
            // handed over in full.
            EXPECT_LT(seen.size(), c.Content.size());
        }
    }
}

// On a file system that fills up, a copy or an appended record fails as no space, names the
// file written, and leaves nothing partial taking the space.
TEST_F(FilesTest, FullFileSystemFailsAsNoSpaceAndKeepsNothingPartial)
{
    // The source is twice the size of this file system, so the copy has to run out of space
    // whatever the file system uses for itself.
    TSmallFileSystem small(64 * 1024);
    if (!small.Mounted())
        GTEST_SKIP() << "a full file system needs a tmpfs mount, which only root may make here";
    Put(QStringLiteral("big"), QByteArray(128 * 1024, 'b'));
    const QString copy = small.Path() + QStringLiteral("/big.~new");
    EXPECT_FALSE(CopyFileContent(Path(QStringLiteral("big")), copy));
    EXPECT_EQ(LastFileFailure().Error, ENOSPC);
    // The target is named, not the source, because it is the side that ran out of space.
    EXPECT_EQ(LastFileFailure().Path, copy);
    EXPECT_FALSE(QFile::exists(copy));

    const QString log = small.Path() + QStringLiteral("/log");
    // One complete record is written while there is still room, so the failed append has earlier
    // content that it must preserve.
    ASSERT_TRUE(AppendToFile(log, "first\n"));
    ASSERT_TRUE(small.FillUp());
    // With 4 KiB pages the log's own page still has 4090 bytes free after the six of "first\n", so
    // part of this record can be written before space runs out. That part must be taken back, as
    // the final read checks.
    EXPECT_FALSE(AppendToFile(log, QByteArray(8192, 'x')));
    EXPECT_EQ(LastFileFailure().Error, ENOSPC);
    EXPECT_EQ(LastFileFailure().Path, log);
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("first\n"));
}
