// The update transaction on real files: moving aside, commit order, failures and rollback.
#include "updater/transaction/UpdaterTransaction.h"
#include "updater/tests/TestFiles.h"

#include "common/NError.h"

#include <gtest/gtest.h>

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
    QDir(Dir).mkdir("b.bpl");
    EXPECT_EQ(ErrorOf([] { TUpdaterTransaction::GlobalCommitChanges(); }), "Не удалось скопировать файл: " + P("b.bpl"));
    EXPECT_EQ(Read(Dir + "/A.bpl"), "new");
    EXPECT_EQ(Read(Dir + "/c.bpl.~new"), "new");
    EXPECT_EQ(Read(Dir + "/c.bpl"), "<missing>");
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
    EXPECT_EQ(Snapshot(Dir), QStringList({"a.bpl.~del=current"}));
    TUpdaterTransaction::GlobalRollbackChanges();
    EXPECT_EQ(Snapshot(Dir), QStringList({"a.bpl=current"}));
}

// A file that cannot be moved aside: its ".~del" name is taken by a folder, so every rename
// fails for real. Three attempts, then the error names the file with single backslashes.
TEST_F(Transaction, FileThatCannotBeMovedAside)
{
    Write(Dir, "held.bpl", "held");
    Write(Dir, "held.bpl.~del/inside", "blocks the rename");
    const QString doubled = Platform::FromNativePath(Dir) + "\\\\held.bpl";
    EXPECT_EQ(ErrorOf([&] { PrepareReplace(doubled); }), "Не удалось обновить файл: " + P("held.bpl"));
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
    EXPECT_EQ(ErrorOf([] { TUpdaterTransaction::GlobalCommitChanges(); }), "Не удалось скопировать файл: " + P("c.bpl"));
    TUpdaterTransaction::GlobalRollbackChanges();
    EXPECT_EQ(Snapshot(Dir), QStringList({"a.bpl=old a", "a.bpl.~new=new a", "b.bpl=old b", "b.bpl.~new=new b",
                                          "c.bpl=appeared", "c.bpl.~new=new c", "d.ocx=old d"}));
}

// A failure in the second pass, after some backups were deleted: the targets whose originals
// are gone keep their new content instead of being left without any file.
TEST_F(Transaction, RollbackAfterBackupsWereDeletedKeepsEveryTarget)
{
    Write(Dir, "a.bpl", "old a");
    Write(Dir, "b.bpl", "old b");
    Replace("a.bpl", "new a");
    Replace("b.bpl", "new b");
    Replace("new.bpl", "new only");
    TUpdaterTransaction::GlobalAddChange(P("z.ocx.~del"), actDelete); // vanished: pass two fails here
    EXPECT_THROW(TUpdaterTransaction::GlobalCommitChanges(), EOSError);
    TUpdaterTransaction::GlobalRollbackChanges();
    // new.bpl had no original: it goes back to ".~new" as before.
    EXPECT_EQ(Snapshot(Dir), QStringList({"a.bpl=new a", "b.bpl=new b", "new.bpl.~new=new only"}));
}
