// Durable writes on real files: content and permissions after a replace, links written through,
// an abandoned or failed write leaving the target and the folder as they were.
#include "platform/DurableFile.h"

#include "platform/Exceptions.h"
#include "platform/ScopedFd_posix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Platform;

namespace {

// A test gets its own temporary folder, so a listing of that folder shows exactly what the test
// and the code under test left there.
class DurableFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FDir.isValid()); }

    QString Path(const QString& AName) const { return FDir.filePath(AName); }

    // The mode is set by chmod after the content is written, so the umask does not alter it and a
    // read-only file can still be filled. A failed assertion here returns from this helper only,
    // not from the calling test.
    void Put(const QString& AName, const QByteArray& AContent, int AMode) const
    {
        QFile file(Path(AName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(AContent);
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(Path(AName)).constData(), static_cast<mode_t>(AMode)), 0);
    }

    QByteArray Get(const QString& AName) const
    {
        QFile file(Path(AName));
        // The marker text keeps a file that cannot be opened apart from an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    int Mode(const QString& AName) const
    {
        struct stat st;
        // lstat does not follow links, so a link would report its own mode. The mask keeps the
        // permission, set-ID and sticky bits; -1 means there is no such entry.
        return ::lstat(QFile::encodeName(Path(AName)).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }

    QStringList Entries(const QString& AFolder = QString()) const
    {
        // Hidden and system entries are listed too, so a temporary with a leading dot cannot
        // escape the checks. An empty AFolder means the test's root folder.
        QStringList names = QDir(AFolder.isEmpty() ? FDir.path() : Path(AFolder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

    QTemporaryDir FDir;
};

TEST_F(DurableFileTest, ReplacesContentKeepsTheOldModeAndLeavesNoTemporary)
{
    struct TCase {
        const char* Label;
        int OldMode;  // -1: no file before
        int NewMode;  // option
        int Expected;
    };
    // In the first row the existing 0640 wins over the 0600 asked for; the option decides only in
    // the last row, where no file exists. The 0444 row works because putting a new file in place
    // of an old one needs write permission on the folder, not on the old file.
    const TCase cases[] = {
        {"replaced file keeps its mode", 0640, 0600, 0640},
        {"read-only file keeps its mode", 0444, -1, 0444},
        {"new file gets the mode asked for", -1, 0600, 0600},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        // The round before leaves its file behind, which would spoil the row that needs none and
        // could block reopening a read-only one.
        QFile::remove(Path(QStringLiteral("t.reg")));
        if (c.OldMode >= 0)
            Put(QStringLiteral("t.reg"), "old content that is longer than the new", c.OldMode);
        TDurableOptions options;
        options.NewMode = c.NewMode;
        {
            // The inner block ends the writer's life before the final listing, so that listing
            // also covers what its destructor does.
            TDurableFile file(Path(QStringLiteral("t.reg")), options);
            file.Write("new ");
            file.Write(QByteArray("content"));
            // Two entries are the old target and the temporary; one is the temporary alone, as a
            // new target appears only at Commit.
            EXPECT_EQ(Entries().size(), c.OldMode >= 0 ? 2 : 1) << "the temporary lies beside the target";
            if (c.OldMode >= 0) {
                EXPECT_EQ(Get(QStringLiteral("t.reg")), "old content that is longer than the new") << "not before Commit";
            }
            file.Commit();
        }
        // The new content is shorter than the old, so writing over the old file without truncating
        // it would leave a visible tail.
        EXPECT_EQ(Get(QStringLiteral("t.reg")), "new content");
        EXPECT_EQ(Mode(QStringLiteral("t.reg")), c.Expected);
        EXPECT_EQ(Entries(), QStringList{QStringLiteral("t.reg")});
    }
}

TEST_F(DurableFileTest, ALinkIsWrittenThroughToTheFileItNames)
{
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("managed"))));
    Put(QStringLiteral("managed/real.reg"), "old", 0640);
    // A relative link to a relative link: both stay links, the file at the end changes.
    ASSERT_EQ(::symlink("managed/real.reg", QFile::encodeName(Path(QStringLiteral("hop.reg"))).constData()), 0);
    // A relative link is resolved from the folder that holds it, not from the working directory of
    // the process.
    ASSERT_EQ(::symlink("hop.reg", QFile::encodeName(Path(QStringLiteral("user.reg"))).constData()), 0);

    TDurableFile file(Path(QStringLiteral("user.reg")));
    // The chain is already resolved before Commit, so the temporary can be placed in the folder of
    // the real file.
    EXPECT_EQ(file.TargetPath(), Path(QStringLiteral("managed/real.reg")));
    file.Write("new");
    file.Commit();

    // Renaming onto the link's own path would have turned it into a regular file.
    EXPECT_TRUE(QFileInfo(Path(QStringLiteral("user.reg"))).isSymLink());
    EXPECT_TRUE(QFileInfo(Path(QStringLiteral("hop.reg"))).isSymLink());
    EXPECT_EQ(Get(QStringLiteral("managed/real.reg")), "new");
    EXPECT_EQ(Mode(QStringLiteral("managed/real.reg")), 0640);
    EXPECT_EQ(Entries(QStringLiteral("managed")), QStringList{QStringLiteral("real.reg")});

    // A dangling link: the file it names is created.
    ASSERT_EQ(::symlink("managed/absent.reg", QFile::encodeName(Path(QStringLiteral("dangling.reg"))).constData()), 0);
    // The end of this chain does not exist, so resolving must not depend on finding a file there.
    WriteFileDurably(Path(QStringLiteral("dangling.reg")), "made");
    EXPECT_EQ(Get(QStringLiteral("managed/absent.reg")), "made");
}

TEST_F(DurableFileTest, AbandonedOrFailedWritesLeaveTargetAndFolderAsTheyWere)
{
    Put(QStringLiteral("keep.txt"), "kept", 0644);
    {
        TDurableFile file(Path(QStringLiteral("keep.txt")));
        file.Write("half");
    } // no Commit: an exception passed, say
    EXPECT_EQ(Get(QStringLiteral("keep.txt")), "kept");
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("keep.txt")});

    // Without replace, an existing target fails at Commit and stays.
    TDurableOptions noReplace;
    // With Replace off the old file has to survive and the temporary has to go, which the two
    // checks after the catch confirm.
    noReplace.Replace = false;
    try {
        WriteFileDurably(Path(QStringLiteral("keep.txt")), "other", noReplace);
        ADD_FAILURE() << "an existing target was replaced";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), EEXIST);
        EXPECT_TRUE(e.Message().contains(QStringLiteral("keep.txt"))) << e.Message().toStdString();
    }
    EXPECT_EQ(Get(QStringLiteral("keep.txt")), "kept");
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("keep.txt")});

    // A file where a folder is expected, and a folder as the target.
    const struct {
        // The first target uses a regular file as a path component, giving ENOTDIR; the second
        // would put a file in the place of a folder, giving EISDIR.
        QString Target;
        int Error;
    } failures[] = {
        {Path(QStringLiteral("keep.txt/inner.txt")), ENOTDIR},
        {FDir.path(), EISDIR},
    };
    for (const auto& f : failures) {
        try {
            WriteFileDurably(f.Target, "x");
            ADD_FAILURE() << f.Target.toStdString();
        } catch (const EOSError& e) {
            EXPECT_EQ(e.ErrorCode(), f.Error) << f.Target.toStdString();
        }
    }
    // The failed writes left no temporary behind either.
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("keep.txt")});
    EXPECT_THROW(FlushFolder(Path(QStringLiteral("keep.txt"))), EOSError);
    EXPECT_NO_THROW(FlushFolder(FDir.path()));
    EXPECT_NO_THROW(FlushFileSystem(FDir.path()));
}

TEST(ScopedFdTest, ClosesOnEveryPathAndKeepsErrno)
{
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        // The plain fd keeps the number, so its state can still be asked for after the owner has
        // closed it.
        TScopedFd owner(fd);
        errno = ENOSPC;
    }
    // errno is checked before fcntl, since the failing fcntl sets it to EBADF.
    EXPECT_EQ(errno, ENOSPC) << "closing does not hide the failure being reported";
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "closed when the owner went";

    TScopedFd moved;
    {
        TScopedFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        moved = std::move(first);
        // If the move left the descriptor in first as well, the end of the block would close it
        // under the new owner and the fcntl below would fail.
        EXPECT_FALSE(first.IsValid());
    }
    EXPECT_NE(::fcntl(moved.Get(), F_GETFD), -1) << "the moved-to owner holds it";
    // Close also empties the owner, so its destructor does not close the same number a second
    // time.
    EXPECT_TRUE(moved.Close());
    EXPECT_FALSE(moved.IsValid());
}

} // namespace
