// The file transaction of an update run: a file to be replaced or deleted gets the hard link
// "<name>.~del" and keeps its name, new content is written to "<name>.~new"; commit renames each
// new file over its target in one step, removes the deleted files and then the backups, rollback
// puts the originals back. So no file the update keeps is ever missing from the installation.
// Where the file system has no hard links, files are moved aside by renaming instead (a file is
// then absent from its name until the commit). A journal lets the next start finish or undo a
// killed run.
//
// The journal "update.~txn" lies in the installation folder while a transaction with a folder
// has anything to undo. It is always replaced whole (WriteFileDurably: written beside, flushed,
// renamed, folder flushed), so a reader sees one complete version. UTF-8 text, one item a line:
//
//   KS-UPDATE-JOURNAL 1
//   STATE PREPARE | COMMIT | ROLLBACK
//   <flags> <path>            one line per target file
//   END <number of target lines>
//
// <path> is the target (without ".~new"/".~del"), relative to the folder with "/" between
// folders, percent-encoded as UTF-8 so that any character fits on the line; a journal naming a
// path outside the folder is refused. <flags>: "D" the target is (or may be) moved aside to "<path>.~del"; "N" its new
// content waits in "<path>.~new"; "DN" both.
//
//   PREPARE   written before the first file is moved aside. It names every file that may be
//             moved aside, either all at once (GlobalPlanReplace) or each before it is moved.
//             Recovery puts each "<path>.~del" back where "<path>" is missing and removes
//             the ones that are only a second name of "<path>".
//   COMMIT    the commit mark, written once every ".~new" is complete and flushed, before the
//             first rename; it lists every recorded change. Recovery finishes the commit when
//             every target is still either waiting in its ".~new" or already renamed (and each
//             deleted file still absent), else rolls back.
//   ROLLBACK  written when a commit is being undone. Recovery rolls back: an original comes
//             back over its new file in one rename, a new file without an original goes back to
//             its ".~new".
//
// The journal is removed once the installation is all new (after commit) or all old (after
// rollback) and the folder is flushed. ".~new" files stay after a rollback for a later run to
// reuse, exactly as without a journal, so a folder left by an updater without journals is
// handled by the next run as before.
#include "updater/transaction/UpdaterTransaction.h"

#include "common/NError.h"
#include "common/Utils.h"
#include "platform/Exceptions.h"
#include "platform/DurableFile.h"
#include "platform/Files.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QSet>
#include <QThread>

#include <cerrno>

std::unique_ptr<TUpdaterTransaction> TUpdaterTransaction::FInstance;
const QString TUpdaterTransaction::JournalName = QStringLiteral("update.~txn");
bool TUpdaterTransaction::UseHardLinks = true;

namespace {

const QString NewSuffix = QStringLiteral(".~new");
const QString DelSuffix = QStringLiteral(".~del");
const QByteArray JournalMagic = "KS-UPDATE-JOURNAL 1";

// The target of a recorded ".~new" or ".~del" name.
QString TargetOf(const QString& AEntry)
{
    return AEntry.left(AEntry.size() - 5);
}

// A path in the one form the journal and the comparisons use: "/" separators, no "." or "..",
// no doubled separators.
QString CleanNative(const QString& APath)
{
    return QDir::cleanPath(Platform::ToNativePath(APath));
}

// One target of the transaction with what was done to it.
struct TTarget {
    QString Path; // native, clean
    bool Del = false;
    bool New = false;
};

// Targets in the order first seen, one per file. Names that differ only in case are two files
// here (a run that changes a name's spelling deletes one and brings the other).
class TTargets {
public:
    TTarget& Add(const QString& APath)
    {
        const QString& key = APath;
        auto it = FIndex.constFind(key);
        if (it != FIndex.constEnd())
            return FItems[*it];
        FIndex.insert(key, FItems.size());
        FItems.append(TTarget{APath, false, false});
        return FItems.back();
    }
    const QList<TTarget>& Items() const { return FItems; }

private:
    QList<TTarget> FItems;
    QHash<QString, qsizetype> FIndex;
};

using TJournalState = TUpdaterTransaction::TJournalState;

QByteArray StateName(TJournalState AState)
{
    switch (AState) {
    case TUpdaterTransaction::jsPrepare: return "PREPARE";
    case TUpdaterTransaction::jsCommit: return "COMMIT";
    case TUpdaterTransaction::jsRollback: return "ROLLBACK";
    case TUpdaterTransaction::jsNone: break;
    }
    return QByteArray();
}

QByteArray FormatJournal(const QString& AFolder, TJournalState AState, const QList<TTarget>& ATargets)
{
    QByteArray text = JournalMagic + "\nSTATE " + StateName(AState) + '\n';
    const QString prefix = AFolder + u'/';
    for (const TTarget& target : ATargets) {
        const QString path = target.Path.startsWith(prefix) ? target.Path.mid(prefix.size()) : target.Path;
        text += QByteArray(target.Del ? "D" : "") + (target.New ? "N" : "") + ' ' + path.toUtf8().toPercentEncoding("/") + '\n';
    }
    text += "END " + QByteArray::number(ATargets.size()) + '\n';
    return text;
}

// Parses a journal; false when it is not a complete journal of this format.
bool ParseJournal(const QByteArray& AText, const QString& AFolder, TJournalState& AState, QList<TTarget>& ATargets)
{
    QList<QByteArray> lines = AText.split('\n');
    if (lines.size() < 4 || lines[0] != JournalMagic || !lines.back().isEmpty())
        return false;
    lines.removeLast();
    AState = TUpdaterTransaction::jsNone;
    for (TJournalState state : {TUpdaterTransaction::jsPrepare, TUpdaterTransaction::jsCommit, TUpdaterTransaction::jsRollback})
        if (lines[1] == "STATE " + StateName(state))
            AState = state;
    bool ok = false;
    const QByteArray& end = lines.back();
    if (AState == TUpdaterTransaction::jsNone || !end.startsWith("END ") || end.mid(4).toLongLong(&ok) != lines.size() - 3 || !ok)
        return false;
    for (qsizetype i = 2; i < lines.size() - 1; ++i) {
        const QByteArray& line = lines[i];
        const qsizetype blank = line.indexOf(' ');
        if (blank < 1 || blank + 1 >= line.size())
            return false;
        const QByteArray flags = line.left(blank);
        if (flags != "D" && flags != "N" && flags != "DN")
            return false;
        const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(blank + 1)));
        if (path.isEmpty())
            return false;
        TTarget target{path.startsWith(u'/') ? CleanNative(path) : CleanNative(AFolder + u'/' + path), flags.contains('D'),
                       flags.contains('N')};
        // Every file of a transaction lies below its folder: a journal that names anything else
        // (an absolute path, a ".." that climbs out) is not this updater's and is not trusted.
        if (!target.Path.startsWith(AFolder + u'/'))
            return false;
        ATargets.append(target);
    }
    return true;
}

// Flushes the folders of the given files (their renames and removals); false (logged) when
// one cannot be flushed.
bool TryFlushFolders(const QStringList& AFiles, Platform::TFileFailure* AFailure = nullptr)
{
    QSet<QString> folders;
    for (const QString& file : AFiles)
        folders.insert(Platform::ExtractFilePath(CleanNative(file)));
    bool ok = true;
    for (const QString& folder : folders) {
        try {
            Platform::FlushFolder(folder);
        } catch (const EOSError& e) {
            LogError(e);
            if (AFailure)
                *AFailure = {e.ErrorCode(), e.FileName()};
            ok = false;
        }
    }
    return ok;
}

bool Exists(const QString& APath)
{
    return Platform::PathExists(APath);
}

// Puts one target back as it was before the run; false when a rename that was needed failed.
// ACommitted: the target's new file was renamed into place (only consulted for a new file
// without an original).
bool UndoTarget(const TTarget& ATarget, bool ACommitted)
{
    const QString& target = ATarget.Path;
    const QString backup = target + DelSuffix;
    const QString fresh = target + NewSuffix;
    if (ATarget.Del && Exists(backup)) {
        if (!Exists(target))
            return Platform::RenameFile(backup, target, false);
        // The original still has its name: the backup is only its second name.
        if (Platform::SameFile(target, backup))
            return Platform::DeleteFile(backup) || errno == ENOENT;
        if (!ATarget.New)
            return true; // an original that was never moved aside, beside an older backup
        // The new file is in place: the original comes back over it in one rename, so the
        // target is never without a file. The new content stays as ".~new" (a second name of
        // the same file) only when the original did come back.
        const bool linked = !Exists(fresh) && Platform::CreateHardLink(target, fresh);
        if (Platform::RenameFile(backup, target, true))
            return true;
        if (linked)
            Platform::DeleteFile(fresh);
        return false;
    }
    if (ATarget.New && !ATarget.Del && ACommitted && Exists(target) && !Exists(fresh))
        return Platform::RenameFile(target, fresh, false);
    return true;
}

// Whether the target still holds the original that was kept as its hard-linked backup.
bool HoldsOriginal(const TTarget& ATarget)
{
    return ATarget.Del && Platform::SameFile(ATarget.Path, ATarget.Path + DelSuffix);
}

// Whether a commit can be finished from what is on disk: every new file still waits in its
// ".~new" with the target free or holding its original, or is already in place; every deleted
// file is absent or still the original.
bool CanFinishCommit(const QList<TTarget>& ATargets)
{
    for (const TTarget& target : ATargets) {
        const bool hasTarget = Exists(target.Path);
        if (target.New) {
            const bool hasNew = Exists(target.Path + NewSuffix);
            if (hasNew ? hasTarget && !HoldsOriginal(target) : !hasTarget)
                return false;
        } else if (hasTarget && !HoldsOriginal(target)) {
            return false;
        }
    }
    return true;
}

// Deletes the backups of a finished commit. A backup that cannot be deleted is logged: the
// installation is complete, only the companion stays behind. False when one stayed.
bool DeleteBackups(const QStringList& ABackups)
{
    bool all = true;
    for (const QString& backup : ABackups) {
        try {
            ForceDeleteFile(backup);
        } catch (const Exception& e) {
            LogError(e);
            all = false;
        }
    }
    return all;
}

} // namespace

TUpdaterTransaction::TUpdaterTransaction()
{
    Platform::AssertMainThread();
    for (auto* list : {&FChangesList, &FCommittedChanges}) {
        list->SetCaseSensitive(false);
        list->SetSorted(true);
        list->SetDuplicates(TStringList<TActionUpdate>::dupIgnore);
    }
}

TUpdaterTransaction::~TUpdaterTransaction() = default;

void TUpdaterTransaction::GlobalInitInstance()
{
    FInstance.reset();
    FInstance.reset(new TUpdaterTransaction());
}

void TUpdaterTransaction::GlobalInitInstance(const QString& AFolder)
{
    FInstance.reset();
    RecoverInterrupted(AFolder);
    FInstance.reset(new TUpdaterTransaction());
    FInstance->FFolder = CleanNative(AFolder);
}

void TUpdaterTransaction::GlobalFreeInstance()
{
    FInstance.reset();
}

void TUpdaterTransaction::GlobalAddChange(const QString& AFileName, TActionUpdate AAction)
{
    if (FInstance)
        FInstance->AddChange(AFileName, AAction);
}

void TUpdaterTransaction::GlobalPlanReplace(const QStringList& AFileNames)
{
    if (FInstance)
        FInstance->PlanReplace(AFileNames);
}

void TUpdaterTransaction::GlobalCommitChanges()
{
    if (!FInstance)
        FInstance.reset(new TUpdaterTransaction());
    FInstance->CommitChanges();
}

void TUpdaterTransaction::GlobalRollbackChanges()
{
    if (!FInstance)
        FInstance.reset(new TUpdaterTransaction());
    FInstance->RollbackChanges();
}

QStringList TUpdaterTransaction::GlobalChanges()
{
    return FInstance ? FInstance->FChangesList.Texts() : QStringList();
}

void TUpdaterTransaction::AddChange(const QString& AFileName, TActionUpdate AAction)
{
    Platform::AssertMainThread();
    if (FChangesList.IndexOf(AFileName) >= 0)
        return;
    FChangesList.AddData(AFileName, std::make_unique<TActionUpdate>(AAction));
}

void TUpdaterTransaction::PlanReplace(const QStringList& AFileNames)
{
    Platform::AssertMainThread();
    if (FFolder.isEmpty())
        return;
    bool added = false;
    for (const QString& name : AFileNames) {
        const QString path = CleanNative(name);
        if (FPlannedKeys.contains(path) || !Exists(path))
            continue;
        FPlannedKeys.insert(path);
        FPlanned << path;
        added = true;
    }
    if (added)
        WriteJournal(jsPrepare);
}

QString TUpdaterTransaction::JournalPath() const
{
    return FFolder + u'/' + JournalName;
}

void TUpdaterTransaction::WriteJournal(TJournalState AState)
{
    TTargets targets;
    // Announced files matter until the commit: by then every file moved aside is recorded.
    if (AState == jsPrepare)
        for (const QString& path : FPlanned)
            targets.Add(path).Del = true;
    for (int i = 0; i < FChangesList.Count(); ++i) {
        TTarget& target = targets.Add(CleanNative(TargetOf(FChangesList.Strings(i))));
        (*FChangesList.Data(i) == actCopy ? target.New : target.Del) = true;
    }
    try {
        Platform::WriteFileDurably(JournalPath(), FormatJournal(FFolder, AState, targets.Items()));
    } catch (const EOSError& e) {
        const ENError error(FileErrorText(QStringLiteral("Не удалось записать журнал обновления: ") + JournalPath(), e), -1);
        LogError(error);
        throw error;
    }
    FJournalState = AState;
}

void TUpdaterTransaction::RemoveJournal()
{
    if (FJournalState == jsNone)
        return;
    if (Platform::DeleteFile(JournalPath()) || errno == ENOENT)
        FJournalState = jsNone;
}

void TUpdaterTransaction::CommitChanges()
{
    Platform::AssertMainThread();
    if (FChangesList.Count() == 0) {
        RemoveJournal();
        return;
    }
    // Every new file reaches the disk, in one flush of the file system, before the commit mark
    // makes it part of the installation.
    const QString anyFile = CleanNative(FChangesList.Strings(0));
    const QString folder = FFolder.isEmpty() ? Platform::ExtractFilePath(anyFile) : FFolder;
    try {
        Platform::FlushFileSystem(folder);
    } catch (const EOSError& e) {
        RaiseLogged(FileErrorText(QStringLiteral("Не удалось записать на диск новые файлы обновления: ") + folder, e));
    }
    if (!FFolder.isEmpty())
        WriteJournal(jsCommit);
    // The records by their exact names: two spellings of a name are two files here (a run that
    // changes a name's spelling deletes the one and brings the other), though the list itself
    // compares names without regard to case.
    QSet<QString> recorded;
    recorded.reserve(FChangesList.Count());
    for (int i = 0; i < FChangesList.Count(); ++i)
        recorded.insert(FChangesList.Strings(i));
    for (int i = 0; i < FChangesList.Count(); ++i) {
        if (*FChangesList.Data(i) != actCopy)
            continue;
        const QString target = TargetOf(FChangesList.Strings(i));
        // A target kept under its name beside its hard-linked backup is replaced in one rename;
        // any other file in the way (one that was never moved aside) fails the commit.
        const bool keptOriginal = recorded.contains(target + DelSuffix) && Platform::SameFile(target, target + DelSuffix);
        if (!Platform::RenameFile(FChangesList.Strings(i), target, keptOriginal))
            RaiseFileError(QStringLiteral("Не удалось скопировать файл: ") + CleanNative(target), Platform::LastFileFailure());
        FCommittedChanges.AddData(target, std::make_unique<TActionUpdate>(actCopy));
    }
    // Deleted files that kept their name until now lose it; their backup goes below.
    QStringList backups;
    for (int i = 0; i < FChangesList.Count(); ++i) {
        if (*FChangesList.Data(i) != actDelete)
            continue;
        const QString backup = FChangesList.Strings(i);
        const QString target = TargetOf(backup);
        if (!recorded.contains(target + NewSuffix) && Platform::SameFile(target, backup))
            ForceDeleteFile(target);
        backups << backup;
    }
    // Every target holds its new file now: the run has succeeded, whatever happens to the
    // backups. One that stayed keeps the journal, so that the next start deletes it.
    const bool backupsGone = DeleteBackups(backups);
    if (!TryFlushFolders(FChangesList.Texts()) || !backupsGone)
        return; // the journal stays: the next start finishes the commit again
    RemoveJournal();
}

void TUpdaterTransaction::RollbackChanges()
{
    Platform::AssertMainThread();
    if (FJournalState == jsCommit) {
        try {
            WriteJournal(jsRollback);
        } catch (const Exception& e) {
            // The commit mark stays: recovery then finds targets that cannot be finished and
            // rolls back as well.
            LogError(e);
        }
    }
    TTargets targets;
    for (int i = 0; i < FChangesList.Count(); ++i) {
        TTarget& target = targets.Add(CleanNative(TargetOf(FChangesList.Strings(i))));
        (*FChangesList.Data(i) == actCopy ? target.New : target.Del) = true;
    }
    QSet<QString> committedTargets;
    for (int i = 0; i < FCommittedChanges.Count(); ++i)
        committedTargets.insert(CleanNative(FCommittedChanges.Strings(i)));
    bool complete = true;
    for (const TTarget& target : targets.Items()) {
        const bool committed = committedTargets.contains(target.Path);
        if (!UndoTarget(target, committed)) {
            LogRecord(QStringLiteral("Rollback could not restore: ") + target.Path);
            complete = false;
        }
    }
    FCommittedChanges.Clear();
    if (FJournalState == jsNone)
        return;
    if (complete && TryFlushFolders(FChangesList.Texts()))
        RemoveJournal();
}

void TUpdaterTransaction::RecoverInterrupted(const QString& AFolder)
{
    Platform::AssertMainThread();
    const QString folder = CleanNative(AFolder);
    const QString journal = folder + u'/' + JournalName;
    // A journal write cut short leaves only its temporary file: the journal before it holds.
    for (const Platform::TSearchRec& temp : Platform::FindFiles(journal + QStringLiteral(".~tmp.*")))
        Platform::DeleteFile(folder + u'/' + temp.Name);
    if (!Platform::PathExists(journal))
        return;
    const QString failure = QStringLiteral("Не удалось восстановить прерванное обновление: ") + folder;
    TJournalState state = jsNone;
    QList<TTarget> targets;
    QByteArray text;
    char buffer[4096];
    if (!Platform::ReadRegularFile(journal, buffer, sizeof buffer, [&](const char* AData, qsizetype ASize) { text.append(AData, ASize); })) {
        LogRecord(QStringLiteral("Update journal unreadable: ") + journal);
        RaiseFileError(failure, Platform::LastFileFailure());
    }
    if (!ParseJournal(text, folder, state, targets)) {
        LogRecord(QStringLiteral("Update journal unreadable: ") + journal);
        RaiseLogged(FileErrorText(failure, QStringLiteral("Журнал обновления поврежден"), journal));
    }
    LogRecord(QStringLiteral("Recovering interrupted update: ") + QString::fromLatin1(StateName(state)));

    bool complete = true;
    // Why the last step that failed failed, for the message.
    Platform::TFileFailure stepFailure;
    if (state == jsCommit && CanFinishCommit(targets)) {
        for (const TTarget& target : targets) {
            if (target.New && Exists(target.Path + NewSuffix)) {
                if (!Platform::RenameFile(target.Path + NewSuffix, target.Path, HoldsOriginal(target))) {
                    complete = false;
                    stepFailure = Platform::LastFileFailure();
                }
            } else if (!target.New && HoldsOriginal(target)) {
                if (!Platform::DeleteFile(target.Path) && errno != ENOENT) {
                    complete = false;
                    stepFailure = Platform::LastFileFailure();
                }
            }
        }
        if (complete) {
            QStringList backups;
            for (const TTarget& target : targets)
                if (target.Del && Exists(target.Path + DelSuffix))
                    backups << target.Path + DelSuffix;
            DeleteBackups(backups);
        }
    }
    if (state != jsCommit || !complete || !CanFinishCommit(targets)) {
        complete = true;
        for (const TTarget& target : targets) {
            // Before the commit mark nothing was renamed into place; after it, a new file
            // without an original is in place when its ".~new" is gone.
            TTarget undo = target;
            if (state == jsPrepare)
                undo.New = false;
            const bool committed = state != jsPrepare && Exists(target.Path) && !Exists(target.Path + NewSuffix);
            if (!UndoTarget(undo, committed)) {
                complete = false;
                stepFailure = Platform::LastFileFailure();
            }
        }
    }
    QStringList touched;
    for (const TTarget& target : targets)
        touched << target.Path;
    if (!complete || !TryFlushFolders(touched, &stepFailure))
        RaiseFileError(failure, stepFailure);
    if (!Platform::DeleteFile(journal) && errno != ENOENT)
        RaiseFileError(failure, Platform::LastFileFailure());
}

void PrepareReplace(const QString& AFileName)
{
    Platform::AssertMainThread();
    if (!Platform::FileExists(AFileName))
        return;
    const QString backup = AFileName + DelSuffix;
    // The journal names the file before it is moved, so that a kill right after the move is
    // recovered.
    if (TUpdaterTransaction::FInstance)
        TUpdaterTransaction::FInstance->PlanReplace({AFileName});
    if (Platform::FileExists(backup))
        ForceDeleteFile(backup);
    // The file keeps its name until the commit renames its new content over it, so that the
    // installation is never without it: the backup is a second name of the same file. Where
    // the file system has no hard links, the file itself is moved aside.
    if (TUpdaterTransaction::UseHardLinks && Platform::CreateHardLink(AFileName, backup)) {
        TUpdaterTransaction::GlobalAddChange(backup, actDelete);
        return;
    }
    bool moved = false;
    Platform::TFileFailure failure;
    for (int attempt = 1; attempt <= 3 && !moved; ++attempt) {
        moved = Platform::RenameFile(AFileName, backup, false);
        if (!moved) {
            failure = Platform::LastFileFailure();
            QThread::msleep(500 * attempt);
            for (int i = 0; i <= 100; ++i)
                Platform::PumpEvents();
        }
    }
    if (!moved) {
        // Named as the platform writes paths, so that it can be pasted into a shell.
        const QString text = FileErrorText(QStringLiteral("Не удалось обновить файл: ") + CleanNative(AFileName), failure);
        LogRecord(text);
        throw ENError(text, -1);
    }
    TUpdaterTransaction::GlobalAddChange(backup, actDelete);
}

void ForceDeleteFile(const QString& AFileName)
{
    if (Platform::DeleteFile(AFileName) || errno == ENOENT)
        return;
    const Platform::TFileFailure failure = Platform::LastFileFailure();
    const QString path = CleanNative(AFileName);
    throw EOSError(failure.Error, FileErrorText(QStringLiteral("Не удалось удалить файл: ") + path, failure), path);
}
