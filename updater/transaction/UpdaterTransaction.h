// The file transaction of an update run: files are kept as "<name>.~del" (a hard link, so that
// the file keeps its name too) and new content is written to "<name>.~new"; commit renames each
// new file over its target in one step and deletes the backups, rollback puts the originals back. A journal in the installation folder lets the next start
// finish or undo a run that was killed. One transaction per process, main thread only.
#pragma once

#include "updater/inventory/KsGenerics.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

enum TActionUpdate {
    actCopy = 0,   // the recorded ".~new" file becomes its target at commit
    actDelete = 1, // the recorded ".~del" file is deleted at commit
};

class TUpdaterTransaction {
public:
    // Name of the journal kept in the installation folder while a transaction with a folder runs
    // (written through a temporary file beside it whose name begins with this name).
    static const QString JournalName;
    // Whether PrepareReplace keeps a file under its name with a hard-linked backup (true) or
    // moves it aside by renaming, as it must on a file system without hard links (false, also
    // taken when a link cannot be made).
    static bool UseHardLinks;

    // Frees any current transaction and starts a new, empty one without a journal (a kill in
    // the middle is not recovered).
    static void GlobalInitInstance();
    // Frees any current transaction, recovers a run interrupted in AFolder (RecoverInterrupted)
    // and starts a new, empty one that keeps its journal in AFolder ("\" or "/" separators).
    // Every recorded name must lie below AFolder. Raises what RecoverInterrupted raises.
    static void GlobalInitInstance(const QString& AFolder);
    // Frees the current transaction (neither commits nor rolls back; a journal stays for the
    // next start to recover).
    static void GlobalFreeInstance();
    // Records a full file name ending in ".~new" (actCopy) or ".~del" (actDelete). Names compare
    // without regard to case; the first record of a name wins. The files behind the records
    // are told apart by their exact names: "A.bpl.~new" and "a.bpl.~del" are two files, so a
    // run may bring one spelling of a name and delete the other. Nothing happens without a
    // current transaction.
    static void GlobalAddChange(const QString& AFileName, TActionUpdate AAction);
    // Announces, before any of them is moved aside, the full names of files that the run may
    // move aside: the journal names them all in one write, so that moving each aside needs no
    // journal write of its own. Names that do not exist now are left out. Without a current
    // transaction or journal the call does nothing. Raises EOSError when the journal cannot be
    // written.
    static void GlobalPlanReplace(const QStringList& AFileNames);
    // Flushes the new files to disk together, writes the commit mark into the journal, renames
    // every ".~new" file to its target (alphabetical order, ignoring case), deletes every
    // ".~del" file, flushes the folders and removes the journal. Raises ENError (-1)
    // "Не удалось скопировать файл: <target>" when a target cannot take its new file, and
    // EOSError when the new files cannot be flushed or the journal cannot be written (nothing
    // is renamed then). A backup that cannot be deleted is logged and left to the next start.
    // Starts an empty transaction first when there is none.
    static void GlobalCommitChanges();
    // Undoes a failed or partial commit and puts every moved-aside file back; never raises.
    // A committed target gets its original back over it in one rename and keeps the new content
    // as ".~new" only when that rename succeeded. ".~new" files stay for a later run to reuse.
    // The journal is removed when every step succeeded, else kept for the next start.
    static void GlobalRollbackChanges();

    // Finishes a run that was killed in AFolder: with the commit mark in its journal, the
    // commit is completed; without it (or when a committed target cannot take its file), every
    // file moved aside goes back and the commit's renames are undone. The result is all old or
    // all new files. No journal: nothing to do. Raises ENError (-1)
    // "Не удалось восстановить прерванное обновление: <folder>" when the journal is unreadable
    // or a step fails (the journal then stays for the next attempt). Main thread; the caller
    // holds the program's single-instance lock.
    static void RecoverInterrupted(const QString& AFolder);

    // The current transaction's recorded names in commit order (for diagnostics and tests).
    static QStringList GlobalChanges();

    ~TUpdaterTransaction();

    // The journal's state line: files being moved aside, the commit under way, the roll-back
    // under way (jsNone: no journal).
    enum TJournalState { jsNone, jsPrepare, jsCommit, jsRollback };

private:
    TUpdaterTransaction();
    void AddChange(const QString& AFileName, TActionUpdate AAction);
    void PlanReplace(const QStringList& AFileNames);
    void CommitChanges();
    void RollbackChanges();
    // Writes the journal in state AState durably (beside, flushed, renamed, folder flushed).
    void WriteJournal(TJournalState AState);
    void RemoveJournal();
    QString JournalPath() const;

    TStringList<TActionUpdate> FChangesList;
    TStringList<TActionUpdate> FCommittedChanges;
    // Installation folder holding the journal ("/" form, no trailing separator), or empty.
    QString FFolder;
    // Targets the journal names as possibly moved aside (exact names, as on the disk).
    QStringList FPlanned;
    QSet<QString> FPlannedKeys;
    TJournalState FJournalState = jsNone;

    static std::unique_ptr<TUpdaterTransaction> FInstance;

    friend void PrepareReplace(const QString& AFileName);
};

// Moves an existing file aside before it is replaced or deleted: any old "<name>.~del" is
// deleted, then the file gets the hard link "<name>.~del" and keeps its own name until the
// commit; without hard links it is renamed to "<name>.~del" in up to three attempts (pausing
// 500, 1000 and 1500 ms, processing events meanwhile). The backup is recorded as actDelete. When the
// transaction keeps a journal and the file was not announced by GlobalPlanReplace, the journal
// names it first. A missing file is left alone. Raises ENError (-1) "Не удалось обновить файл:
// <name>" when the file cannot be moved aside. Main thread.
void PrepareReplace(const QString& AFileName);

// Deletes a file (a symlink itself, never what it points to). Deletion needs no write bit here,
// so the file's mode is not touched. A file that is already gone is no error. Raises EOSError
// naming the file when it cannot be deleted.
void ForceDeleteFile(const QString& AFileName);
