// The file transaction of an update run: files are moved aside to "<name>.~del" and new content is
// written to "<name>.~new"; commit renames the new files into place and deletes the backups,
// rollback puts the originals back. One transaction per process, main thread only.
#pragma once

#include "updater/inventory/KsGenerics.h"

#include <QString>
#include <memory>

enum TActionUpdate {
    actCopy = 0,   // the recorded ".~new" file becomes its target at commit
    actDelete = 1, // the recorded ".~del" file is deleted at commit
};

class TUpdaterTransaction {
public:
    // Frees any current transaction and starts a new, empty one.
    static void GlobalInitInstance();
    // Frees the current transaction (neither commits nor rolls back).
    static void GlobalFreeInstance();
    // Records a full file name ending in ".~new" (actCopy) or ".~del" (actDelete). Names compare
    // without regard to case; the first record of a name wins. Nothing happens without a
    // current transaction.
    static void GlobalAddChange(const QString& AFileName, TActionUpdate AAction);
    // Renames every ".~new" file to its target (alphabetical order, ignoring case), then deletes
    // every ".~del" file. Raises ENError (-1) "Не удалось скопировать файл: <target>" when a
    // target cannot take its new file, or the system error of a backup that cannot be made
    // writable. Starts an empty transaction first when there is none.
    static void GlobalCommitChanges();
    // Undoes a failed or partial commit and puts every moved-aside file back. Never raises.
    // Committed targets go back to ".~new" when their original can return; a target whose
    // original is already gone keeps the new file under its name. ".~new" files stay for a
    // later run to reuse.
    static void GlobalRollbackChanges();

    // The current transaction's recorded names in commit order (for diagnostics and tests).
    static QStringList GlobalChanges();

    ~TUpdaterTransaction();

private:
    TUpdaterTransaction();
    void AddChange(const QString& AFileName, TActionUpdate AAction);
    void CommitChanges();
    void RollbackChanges();

    TStringList<TActionUpdate> FChangesList;
    TStringList<TActionUpdate> FCommitedChanges;

    static std::unique_ptr<TUpdaterTransaction> FInstance;
};

// Moves an existing file aside before it is replaced or deleted: any old "<name>.~del" is
// force-deleted, then the file is renamed to "<name>.~del" in up to three attempts (pausing
// 500, 1000 and 1500 ms, processing events meanwhile) and the backup is recorded as actDelete.
// A missing file is left alone. Raises ENError (-1) "Не удалось обновить файл: <name>" when the
// file cannot be moved aside. Main thread.
void PrepareReplace(const QString& AFileName);

// Makes a file writable and deletes it; the delete's own result is not checked. Raises EOSError
// when the attributes cannot be set (for example when the file is missing).
void ForceDeleteFile(const QString& AFileName);
