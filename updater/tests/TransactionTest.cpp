// The update transaction on real files: moving aside, commit order, failures and rollback.
#include "updater/transaction/UpdaterTransaction.h"
#include "updater/tests/TestFiles.h"

#include "common/NError.h"

#include <QProcess>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <utility>

using namespace TestFiles;

class Transaction : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        Dir = FDir.path();
        TUpdaterTransaction::GlobalInitInstance();
    }
    void TearDown() override { TUpdaterTransaction::GlobalFreeInstance(); }

    // Backslash path of a file in the folder, as the engines pass them.
    QString P(const QString& AName) const { return Platform::FromNativePath(Dir) + u'\\' + AName; }
    // The same as the platform writes it, as messages name files.
    QString N(const QString& AName) const { return Dir + u'/' + AName; }

    // What an engine does for one replaced file: move the target aside, write and record the new.
    void Replace(const QString& AName, const QByteArray& ANew)
    {
        PrepareReplace(P(AName));
        Write(Dir, AName + ".~new", ANew);
        TUpdaterTransaction::GlobalAddChange(P(AName) + ".~new", actCopy);
    }

    // The ENError a call raises, or an empty message when it raises none.
    template <typename F>
    QString ErrorOf(F&& ACall)
    {
        try {
            ACall();
        } catch (const ENError& e) {
            EXPECT_EQ(e.Code(), -1);
            return e.Msg();
        }
        return QString();
    }

    QTemporaryDir FDir;
    QString Dir;
};

TEST_F(Transaction, CommitReplacesAddsAndDeletes)
{
    Write(Dir, "a.bpl", "old a");
    Write(Dir, "gone.ocx", "old gone");
    Write(Dir, "keep.ini", "mine");
    Replace("a.bpl", "new a");
    Replace("fresh.bpl", "new fresh");
    PrepareReplace(P("gone.ocx"));
    PrepareReplace(P("absent.ocx")); // nothing to move aside: nothing recorded
    TUpdaterTransaction::GlobalCommitChanges();
    EXPECT_EQ(Snapshot(Dir), QStringList({"a.bpl=new a", "fresh.bpl=new fresh", "keep.ini=mine"}));
}

TEST_F(Transaction, CommitOrderIsAlphabeticalWhateverTheProcessingOrder)
{
    for (const char* name : {"c.bpl", "A.bpl", "b.bpl"})
        Write(Dir, name, "old");
    for (const char* name : {"c.bpl", "A.bpl", "b.bpl"})
        Replace(name, "new");
    EXPECT_EQ(TUpdaterTransaction::GlobalChanges(),
              QStringList({P("A.bpl.~del"), P("A.bpl.~new"), P("b.bpl.~del"), P("b.bpl.~new"), P("c.bpl.~del"), P("c.bpl.~new")}));
    // b cannot take its new file: A (before it) is already committed, c (after it) is not.
    QFile::remove(Dir + "/b.bpl");
    QDir(Dir).mkdir("b.bpl");
    EXPECT_EQ(ErrorOf([] { TUpdaterTransaction::GlobalCommitChanges(); }),
              "Не удалось скопировать файл: " + N("b.bpl") + "\r\rПричина: Файл уже существует");
    EXPECT_EQ(Read(Dir + "/A.bpl"), "new");
    EXPECT_EQ(Read(Dir + "/c.bpl.~new"), "new");
    EXPECT_EQ(Read(Dir + "/c.bpl"), "old");
}

TEST_F(Transaction, FirstRecordOfANameWinsWhateverTheCase)
{
    Write(Dir, "x.bpl.~new", "new x");
    TUpdaterTransaction::GlobalAddChange(P("x.bpl.~new"), actCopy);
    TUpdaterTransaction::GlobalAddChange(P("X.BPL.~NEW"), actDelete);
    EXPECT_EQ(TUpdaterTransaction::GlobalChanges(), QStringList({P("x.bpl.~new")}));
    TUpdaterTransaction::GlobalCommitChanges();
    EXPECT_EQ(Snapshot(Dir), QStringList({"x.bpl=new x"}));
}

TEST_F(Transaction, NothingIsRecordedWithoutAnInstance)
{
    TUpdaterTransaction::GlobalFreeInstance();
    Write(Dir, "x.bpl.~new", "new x");
    TUpdaterTransaction::GlobalAddChange(P("x.bpl.~new"), actCopy);
    TUpdaterTransaction::GlobalCommitChanges(); // commits an empty, fresh instance
    EXPECT_EQ(Snapshot(Dir), QStringList({"x.bpl.~new=new x"}));
    EXPECT_TRUE(TUpdaterTransaction::GlobalChanges().isEmpty());
}

TEST_F(Transaction, ReadOnlyFileIsDeletedAtCommit)
{
    const QString path = Write(Dir, "ro.ocx", "old");
    ASSERT_TRUE(Platform::FileSetAttr(path, Platform::faReadOnly));
    PrepareReplace(P("ro.ocx"));
    TUpdaterTransaction::GlobalCommitChanges();
    EXPECT_TRUE(Snapshot(Dir).isEmpty());
}

TEST_F(Transaction, StaleBackupIsReplacedWhenMovingAside)
{
    Write(Dir, "a.bpl", "current");
    Write(Dir, "a.bpl.~del", "stale backup");
    PrepareReplace(P("a.bpl"));
    EXPECT_EQ(Snapshot(Dir), QStringList({"a.bpl=current", "a.bpl.~del=current"}));
    EXPECT_TRUE(Platform::SameFile(Dir + "/a.bpl", Dir + "/a.bpl.~del"));
    TUpdaterTransaction::GlobalRollbackChanges();
    EXPECT_EQ(Snapshot(Dir), QStringList({"a.bpl=current"}));
}

// Every file the update replaces or deletes keeps its name until the commit: a client started
// at any moment before it finds the whole old installation. Without hard links (a file system
// that has none) the files are moved aside instead, and the same run ends the same way.
TEST_F(Transaction, FilesKeepTheirNamesUntilTheCommitWhereHardLinksExist)
{
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "hard links" : "no hard links");
        const bool saved = std::exchange(TUpdaterTransaction::UseHardLinks, links);
        QTemporaryDir dir;
        const QString folder = Platform::FromNativePath(dir.path()) + u'\\';
        Write(dir.path(), "a.bpl", "old a");
        Write(dir.path(), "gone.ocx", "old gone");
        TUpdaterTransaction::GlobalInitInstance(dir.path());
        PrepareReplace(folder + "a.bpl");
        Write(dir.path(), "a.bpl.~new", "new a");
        TUpdaterTransaction::GlobalAddChange(folder + "a.bpl.~new", actCopy);
        PrepareReplace(folder + "gone.ocx");
        const QStringList before = links ? QStringList{"a.bpl=old a", "a.bpl.~del=old a", "a.bpl.~new=new a", "gone.ocx=old gone",
                                                       "gone.ocx.~del=old gone"}
                                         : QStringList{"a.bpl.~del=old a", "a.bpl.~new=new a", "gone.ocx.~del=old gone"};
        QStringList seen = Snapshot(dir.path());
        seen.removeAll(QStringLiteral("update.~txn=") + Read(dir.path() + "/update.~txn"));
        EXPECT_EQ(seen, before);
        TUpdaterTransaction::GlobalCommitChanges();
        EXPECT_EQ(Snapshot(dir.path()), QStringList({"a.bpl=new a"}));
        TUpdaterTransaction::UseHardLinks = saved;
    }
}

// Recovery where the backups are hard links of files still in place: the originals stay, the
// second names go; a commit that was cut short finishes with one rename per file.
TEST_F(Transaction, RecoveryWithHardLinkedBackups)
{
    struct TCase {
        const char* Name;
        const char* Journal;
        const char* State;
        QStringList Files;  // "name=content"; "name=>other" makes name a hard link of other
        QStringList Expected;
    };
    const TCase cases[] = {
        {"killed before the commit mark", "DN a.bpl\nD c.ocx\n", "PREPARE",
         {"a.bpl=old a", "a.bpl.~del=>a.bpl", "a.bpl.~new=new a", "c.ocx=old c", "c.ocx.~del=>c.ocx"},
         {"a.bpl=old a", "a.bpl.~new=new a", "c.ocx=old c"}},
        {"commit mark, nothing renamed", "DN a.bpl\nD c.ocx\nN n.bpl\n", "COMMIT",
         {"a.bpl=old a", "a.bpl.~del=>a.bpl", "a.bpl.~new=new a", "c.ocx=old c", "c.ocx.~del=>c.ocx", "n.bpl.~new=new n"},
         {"a.bpl=new a", "n.bpl=new n"}},
        {"commit mark, renamed, the deleted file gone, backups left", "DN a.bpl\nD c.ocx\n", "COMMIT",
         {"a.bpl=new a", "a.bpl.~del=old a", "c.ocx.~del=old c"},
         {"a.bpl=new a"}},
        {"commit mark, a target changed meanwhile: undone", "DN a.bpl\nDN b.bpl\n", "COMMIT",
         {"a.bpl=new a", "a.bpl.~del=old a", "b.bpl=someone else's", "b.bpl.~del=old b", "b.bpl.~new=new b"},
         {"a.bpl=old a", "a.bpl.~new=new a", "b.bpl=old b", "b.bpl.~new=new b"}},
        {"rollback half done", "DN a.bpl\nDN b.bpl\nD c.ocx\n", "ROLLBACK",
         {"a.bpl=new a", "a.bpl.~del=old a", "b.bpl=old b", "b.bpl.~del=>b.bpl", "b.bpl.~new=new b", "c.ocx.~del=old c"},
         {"a.bpl=old a", "a.bpl.~new=new a", "b.bpl=old b", "b.bpl.~new=new b", "c.ocx=old c"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        for (const QString& file : c.Files) {
            const QString name = file.section(u'=', 0, 0), value = file.section(u'=', 1);
            if (value.startsWith(u'>'))
                ASSERT_TRUE(Platform::CreateHardLink(dir.path() + u'/' + value.mid(1), dir.path() + u'/' + name));
            else
                Write(dir.path(), name, value.toUtf8());
        }
        const QByteArray body(c.Journal);
        Write(dir.path(), TUpdaterTransaction::JournalName,
              "KS-UPDATE-JOURNAL 1\nSTATE " + QByteArray(c.State) + "\n" + body + "END " + QByteArray::number(body.count('\n')) + "\n");
        TUpdaterTransaction::RecoverInterrupted(dir.path());
        EXPECT_EQ(Snapshot(dir.path()), c.Expected);
    }
}

// A file that cannot be moved aside: its ".~del" name is taken by a folder, so every rename
// fails for real. Three attempts, then the error names the file as the platform writes paths,
// and why: the name it was to be moved to is taken.
TEST_F(Transaction, FileThatCannotBeMovedAside)
{
    Write(Dir, "held.bpl", "held");
    Write(Dir, "held.bpl.~del/inside", "blocks the rename");
    const QString doubled = Platform::FromNativePath(Dir) + "\\\\held.bpl";
    EXPECT_EQ(ErrorOf([&] { PrepareReplace(doubled); }),
              "Не удалось обновить файл: " + N("held.bpl") + "\r\rПричина: Файл уже существует\rФайл: " + N("held.bpl.~del"));
    EXPECT_TRUE(TUpdaterTransaction::GlobalChanges().isEmpty());
    EXPECT_EQ(Read(Dir + "/held.bpl"), "held");
}

TEST_F(Transaction, RollbackAfterPartialCommitRestoresOriginalsAndKeepsNewCopies)
{
    Write(Dir, "a.bpl", "old a");
    Write(Dir, "b.bpl", "old b");
    Write(Dir, "d.ocx", "old d");
    Replace("a.bpl", "new a");
    Replace("b.bpl", "new b");
    PrepareReplace(P("d.ocx"));
    Replace("c.bpl", "new c");           // c did not exist when it was prepared ...
    Write(Dir, "c.bpl", "appeared");     // ... but appeared before the commit
    EXPECT_EQ(ErrorOf([] { TUpdaterTransaction::GlobalCommitChanges(); }),
              "Не удалось скопировать файл: " + N("c.bpl") + "\r\rПричина: Файл уже существует");
    TUpdaterTransaction::GlobalRollbackChanges();
    EXPECT_EQ(Snapshot(Dir), QStringList({"a.bpl=old a", "a.bpl.~new=new a", "b.bpl=old b", "b.bpl.~new=new b",
                                          "c.bpl=appeared", "c.bpl.~new=new c", "d.ocx=old d"}));
}

// A backup that is already gone when the commit deletes the backups: every target holds its new
// file, so the commit has succeeded; nothing is undone and no target is left without a file.
TEST_F(Transaction, BackupAlreadyGoneDoesNotUndoACompleteCommit)
{
    Write(Dir, "a.bpl", "old a");
    Write(Dir, "b.bpl", "old b");
    Replace("a.bpl", "new a");
    Replace("b.bpl", "new b");
    Replace("new.bpl", "new only");
    TUpdaterTransaction::GlobalAddChange(P("z.ocx.~del"), actDelete); // vanished meanwhile
    TUpdaterTransaction::GlobalCommitChanges();
    EXPECT_EQ(Snapshot(Dir), QStringList({"a.bpl=new a", "b.bpl=new b", "new.bpl=new only"}));
}

// Deleting a backup never changes a file through a symlink: the link goes, the file it points to
// (outside the installation) keeps its content and its mode.
TEST_F(Transaction, DeletingASymlinkLeavesItsTargetAlone)
{
    QTemporaryDir outside;
    const QString file = Write(outside.path(), "system.conf", "not ours");
    ASSERT_TRUE(Platform::FileSetAttr(file, Platform::faReadOnly));
    ASSERT_TRUE(QFile::link(file, Dir + "/link.bpl"));
    PrepareReplace(P("link.bpl"));
    TUpdaterTransaction::GlobalCommitChanges();
    EXPECT_TRUE(Snapshot(Dir).isEmpty());
    EXPECT_EQ(Read(file), "not ours");
    EXPECT_TRUE(Platform::FileGetAttr(file) & Platform::faReadOnly);
}

// A run with a journal that ends without commit or rollback (as a killed one does): the next
// start puts every moved-aside file back, announced in advance or not, and keeps the new copies.
TEST_F(Transaction, RunEndedWithoutCommitIsUndoneAtTheNextStart)
{
    Write(Dir, "a.bpl", "old a");
    Write(Dir, "b.bpl", "old b");
    Write(Dir, "gone.ocx", "old gone");
    TUpdaterTransaction::GlobalInitInstance(Dir);
    TUpdaterTransaction::GlobalPlanReplace({P("a.bpl"), P("gone.ocx"), P("absent.bpl")});
    Replace("a.bpl", "new a");
    Replace("b.bpl", "new b"); // not announced: the journal names it before it is moved
    PrepareReplace(P("gone.ocx"));
    TUpdaterTransaction::GlobalFreeInstance();
    EXPECT_TRUE(QFileInfo::exists(Dir + "/" + TUpdaterTransaction::JournalName));
    TUpdaterTransaction::GlobalInitInstance(Dir);
    EXPECT_EQ(Snapshot(Dir), QStringList({"a.bpl=old a", "a.bpl.~new=new a", "b.bpl=old b", "b.bpl.~new=new b", "gone.ocx=old gone"}));
}

TEST_F(Transaction, CommitAndRollbackWithAJournalLeaveNoJournal)
{
    Write(Dir, "a.bpl", "old a");
    TUpdaterTransaction::GlobalInitInstance(Dir);
    Replace("a.bpl", "new a");
    TUpdaterTransaction::GlobalCommitChanges();
    EXPECT_EQ(Snapshot(Dir), QStringList({"a.bpl=new a"}));

    TUpdaterTransaction::GlobalInitInstance(Dir);
    Replace("a.bpl", "newer a");
    Replace("c.bpl", "new c");
    Write(Dir, "c.bpl", "appeared"); // the commit cannot put c in place
    EXPECT_EQ(ErrorOf([] { TUpdaterTransaction::GlobalCommitChanges(); }),
              "Не удалось скопировать файл: " + N("c.bpl") + "\r\rПричина: Файл уже существует");
    TUpdaterTransaction::GlobalRollbackChanges();
    EXPECT_EQ(Snapshot(Dir), QStringList({"a.bpl=new a", "a.bpl.~new=newer a", "c.bpl=appeared", "c.bpl.~new=new c"}));
}

// Recovery from each state a killed run can leave, written as the journal and the files found.
TEST_F(Transaction, RecoveryFinishesOrUndoesEveryState)
{
    struct TCase {
        const char* Name;
        const char* Journal; // lines between the state line and END
        const char* State;
        QStringList Files;
        QStringList Expected;
    };
    const TCase cases[] = {
        {"moved aside, no commit mark", "D a.bpl\n", "PREPARE", {"a.bpl.~del=old a", "a.bpl.~new=new a"},
         {"a.bpl=old a", "a.bpl.~new=new a"}},
        {"announced, an older backup beside the untouched file", "D a.bpl\n", "PREPARE", {"a.bpl=cur", "a.bpl.~del=older"},
         {"a.bpl=cur", "a.bpl.~del=older"}},
        {"commit mark, nothing renamed yet", "DN a.bpl\nN b.bpl\nD c.ocx\nDN sub/x%20y.dat\n", "COMMIT",
         {"a.bpl.~del=old a", "a.bpl.~new=new a", "b.bpl.~new=new b", "c.ocx.~del=old c", "sub/x y.dat.~del=old x", "sub/x y.dat.~new=new x"},
         {"a.bpl=new a", "b.bpl=new b", "sub/x y.dat=new x"}},
        {"commit mark, half renamed, some backups deleted", "DN a.bpl\nN b.bpl\nD c.ocx\nDN d.bpl\n", "COMMIT",
         {"a.bpl=new a", "b.bpl.~new=new b", "c.ocx.~del=old c", "d.bpl=new d", "d.bpl.~del=old d"},
         {"a.bpl=new a", "b.bpl=new b", "d.bpl=new d"}},
        {"commit mark, a target taken meanwhile: undone", "DN a.bpl\nN b.bpl\nD c.ocx\n", "COMMIT",
         {"a.bpl=new a", "a.bpl.~del=old a", "b.bpl=appeared", "b.bpl.~new=new b", "c.ocx.~del=old c"},
         {"a.bpl=old a", "a.bpl.~new=new a", "b.bpl=appeared", "b.bpl.~new=new b", "c.ocx=old c"}},
        {"rollback half done", "DN a.bpl\nN b.bpl\nD c.ocx\nDN d.bpl\n", "ROLLBACK",
         {"a.bpl=old a", "a.bpl.~new=new a", "b.bpl=new b", "c.ocx.~del=old c", "d.bpl=new d", "d.bpl.~del=old d"},
         {"a.bpl=old a", "a.bpl.~new=new a", "b.bpl.~new=new b", "c.ocx=old c", "d.bpl=old d", "d.bpl.~new=new d"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        for (const QString& file : c.Files)
            Write(dir.path(), file.section(u'=', 0, 0), file.section(u'=', 1).toUtf8());
        const QByteArray body(c.Journal);
        Write(dir.path(), TUpdaterTransaction::JournalName,
              "KS-UPDATE-JOURNAL 1\nSTATE " + QByteArray(c.State) + "\n" + body + "END " + QByteArray::number(body.count('\n')) + "\n");
        TUpdaterTransaction::RecoverInterrupted(dir.path());
        EXPECT_EQ(Snapshot(dir.path()), c.Expected);
    }
}

// Killed between giving the new file its ".~new" name and putting the original back over it:
// both names hold the new file; recovery finishes putting the original back.
TEST_F(Transaction, RecoveryCompletesARollbackCutShort)
{
    Write(Dir, "a.bpl", "new a");
    Write(Dir, "a.bpl.~del", "old a");
    ASSERT_TRUE(Platform::CreateHardLink(Dir + "/a.bpl", Dir + "/a.bpl.~new"));
    Write(Dir, TUpdaterTransaction::JournalName, "KS-UPDATE-JOURNAL 1\nSTATE ROLLBACK\nDN a.bpl\nEND 1\n");
    TUpdaterTransaction::RecoverInterrupted(Dir);
    EXPECT_EQ(Snapshot(Dir), QStringList({"a.bpl=old a", "a.bpl.~new=new a"}));
}

// A journal cut short, of another version, or naming files outside the folder is not trusted:
// the run stops with the system's error and touches nothing, the journal stays.
TEST_F(Transaction, UntrustedJournalStopsTheRunAndStays)
{
    QTemporaryDir outside;
    Write(outside.path(), "x.bpl.~del", "not ours");
    const QString outsideName = QString::fromUtf8(QDir(Dir).relativeFilePath(outside.path() + "/x.bpl").toUtf8().toPercentEncoding("/"));
    const QByteArray journals[] = {
        "KS-UPDATE-JOURNAL 1\nSTATE COMMIT\nDN a.bpl\n",
        "KS-UPDATE-JOURNAL 2\nSTATE COMMIT\nDN a.bpl\nEND 1\n",
        "KS-UPDATE-JOURNAL 1\nSTATE PREPARE\nD " + outsideName.toUtf8() + "\nEND 1\n",
        "KS-UPDATE-JOURNAL 1\nSTATE PREPARE\nD " + QFile::encodeName(outside.path()) + "/x.bpl\nEND 1\n",
    };
    for (const QByteArray& journal : journals) {
        SCOPED_TRACE(journal.toStdString());
        Write(Dir, "a.bpl.~del", "old a");
        Write(Dir, TUpdaterTransaction::JournalName, journal);
        EXPECT_EQ(ErrorOf([&] { TUpdaterTransaction::GlobalInitInstance(Dir); }),
                  "Не удалось восстановить прерванное обновление: " + QDir::cleanPath(Dir) + "\r\rПричина: Журнал обновления поврежден\rФайл: "
                      + QDir::cleanPath(Dir) + "/" + TUpdaterTransaction::JournalName);
        EXPECT_EQ(Read(Dir + "/" + TUpdaterTransaction::JournalName), journal);
        EXPECT_EQ(Read(Dir + "/a.bpl.~del"), "old a");
        EXPECT_EQ(Snapshot(outside.path()), QStringList({"x.bpl.~del=not ours"}));
    }
}

// Failures the file system gives for real say why and name the file: a journal on a full disk,
// a file the system will not let go of (immutable).
TEST_F(Transaction, FailuresOfTheFileSystemSayWhy)
{
    TSmallFileSystem small(64 * 1024);
    if (small.Mounted()) {
        const QString folder = small.Path();
        Write(folder, "a.bpl", "old a");
        ASSERT_TRUE(small.FillUp());
        TUpdaterTransaction::GlobalInitInstance(folder);
        EXPECT_EQ(ErrorOf([&] { PrepareReplace(folder + "/a.bpl"); }),
                  "Не удалось записать журнал обновления: " + folder + "/" + TUpdaterTransaction::JournalName
                      + "\r\rПричина: На устройстве не осталось свободного места");
        EXPECT_EQ(Read(folder + "/a.bpl"), "old a");
        TUpdaterTransaction::GlobalFreeInstance();
        TUpdaterTransaction::GlobalInitInstance();
    }
    Write(Dir, "locked.bpl", "locked");
    const QString locked = Dir + "/locked.bpl";
    QProcess chattr;
    chattr.start("chattr", {"+i", locked});
    if (!chattr.waitForFinished() || chattr.exitCode() != 0)
        GTEST_SKIP() << "an immutable file needs chattr on a file system that keeps the flag";
    const auto unlock = qScopeGuard([&] { QProcess::execute("chattr", {"-i", locked}); });
    EXPECT_EQ(ErrorOf([&] { PrepareReplace(P("locked.bpl")); }),
              "Не удалось обновить файл: " + N("locked.bpl") + "\r\rПричина: Операция не позволена");
    EXPECT_EQ(Read(locked), "locked");
}
