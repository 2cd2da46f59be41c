// The update engine that brings the installation in step with a shared folder.
#include "updater/engines/ClientUpdateUtils.h"

#include "common/BootLog.h"
#include "common/KsFileUtils.h"
#include "common/NError.h"
#include "common/Presenter.h"
#include "common/SequencedWorker.h"
#include "common/Sha256.h"
#include "updater/engines/ReleaseCheck.h"
#include "platform/OutsideFile.h"
#include "updater/inventory/ClientUpdateClasses.h"
#include "platform/DurableFile.h"
#include "platform/Files.h"
#include "platform/Names.h"
#include "updater/transaction/UpdaterTransaction.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// ---- TPassingHash

// The SHA-256 of a copy, for the release check. A file longer than the size the manifest gives
// it is not copied. A copy the run makes itself is hashed as its bytes pass (Observer, then Sha);
// a copy made ahead is hashed from the new file once it is complete (HashCopy), on a thread of
// its own while the run goes on: the new file is the run's own, so what is hashed is what the
// commit installs, never the share's file, which others may change.
struct TPassingHash {
    explicit TPassingHash(qint64 ALimit) : Limit(ALimit) {}
    // Whether a copy that failed with AFailure failed for the size.
    bool RefusedSize(const Platform::TFileFailure& AFailure) const { return TooLong || AFailure.Error == EFBIG; }
    void HashCopy(const QString& ANewFile) { CopyRead = TSha256::OfFile(ANewFile, CopyDigest, &CopySize); }
    std::function<bool(const char*, qsizetype)> Observer()
    {
        return [this](const char* AData, qsizetype ASize) {
            if (Sha.Size() + ASize > Limit) {
                TooLong = true;
                return false;
            }
            Sha.Add(AData, ASize);
            return true;
        };
    }
    TSha256 Sha;
    const qint64 Limit;
    bool TooLong = false;
    // Of HashCopy.
    bool CopyRead = false;
    QByteArray CopyDigest;
    qint64 CopySize = -1;
    // A copy made ahead that the run took: its name and new file, checked once hashed.
    bool Behind = false;
    QString Name, NewFile;
};

// ---- TCopyAhead

// Copies share files into their ".~new" companions in the order of the run, on a second thread
// at most Window files ahead of it, so that copying overlaps the run's own work on each file (its
// log line, moving the old file aside); a copy not yet begun when the run needs it is made by the
// run itself. The run takes each result in turn and reports a failed copy where the copy would
// have been made, so its log lines and messages are those of copying file after file. A
// companion left by an earlier run is not touched here: the run decides whether to reuse it.
// When the run ends before taking every copy (it failed), the companions made ahead that it never
// took are removed: each was created new by this run, and a failed run leaves none behind. A
// copy with a hash is hashed behind the copies, on a third thread (HashesDone waits for them).
class TCopyAhead {
public:
    struct TJob {
        QString Source;
        QString NewFile;
        TPassingHash* Hash = nullptr; // hashes the copy (the run's, outlives the copier)
    };
    enum TResult {
        crCopied, // the companion is a complete copy
        crFailed, // the copy failed (nothing is left under the companion's name)
        crLeft,   // a companion was there already and is left as it was
    };

    explicit TCopyAhead(std::vector<TJob> AJobs) : FJobs(std::move(AJobs))
    {
        FHashes.setMaxThreadCount(1);
        while (FSubmitted < FJobs.size() && !FWorker.Full())
            SubmitNext();
    }
    TCopyAhead(const TCopyAhead&) = delete;
    TCopyAhead& operator=(const TCopyAhead&) = delete;

    // The result of job AIndex; jobs are taken in order, each once. Raises what the copy raised.
    // AFailure: why a failed copy failed, and which file.
    TResult Take(size_t AIndex, Platform::TFileFailure& AFailure)
    {
        Q_ASSERT(AIndex == FTaken);
        TCopy copy = FWorker.Take();
        ++FTaken;
        if (FSubmitted < FJobs.size())
            SubmitNext();
        AFailure = copy.Failure();
        return copy.Keep();
    }

    // Hashes the new file of every copy taken (each hash that Behind marks) on a thread of its
    // own; HashesDone waits for them.
    void StartHashes(const std::vector<std::unique_ptr<TPassingHash>>& AHashes)
    {
        for (const std::unique_ptr<TPassingHash>& hash : AHashes)
            if (hash->Behind)
                FHashes.start([hash = hash.get()] { hash->HashCopy(hash->NewFile); });
    }
    void HashesDone() { FHashes.waitForDone(); }

private:
    static constexpr size_t Window = 64;

    // The outcome of one copy. A complete copy that the run has not kept is removed with it.
    class TCopy {
    public:
        TCopy(TResult AResult, const QString& ANewFile, const Platform::TFileFailure& AFailure = {})
            : FResult(AResult), FNewFile(AResult == crCopied ? ANewFile : QString()), FFailure(AFailure)
        {
        }
        TCopy(TCopy&& AOther) noexcept
            : FResult(AOther.FResult), FNewFile(std::exchange(AOther.FNewFile, QString())), FFailure(std::move(AOther.FFailure))
        {
        }
        TCopy& operator=(TCopy&&) = delete;
        ~TCopy()
        {
            if (!FNewFile.isEmpty())
                Platform::DeleteFile(FNewFile);
        }
        // The run takes the copy over.
        TResult Keep()
        {
            FNewFile.clear();
            return FResult;
        }
        const Platform::TFileFailure& Failure() const { return FFailure; }

    private:
        TResult FResult;
        QString FNewFile; // the companion to remove, while not kept
        Platform::TFileFailure FFailure; // of a failed copy, recorded on the copying thread
    };

    void SubmitNext()
    {
        const size_t job = FSubmitted++;
        FWorker.Submit([this, job] { return Copy(FJobs[job]); });
    }

    // Copies one file. The worker has one thread: copies run one at a time, so the folders made
    // sure of need no lock.
    TCopy Copy(const TJob& AJob)
    {
        const QString folder = Platform::ExtractFilePath(AJob.NewFile);
        if (!FFolders.contains(folder)) {
            // A folder that cannot be made is the failure to tell, not the copy's missing folder.
            if (!Platform::ForceDirectories(folder))
                return TCopy(crFailed, AJob.NewFile, Platform::LastFileFailure());
            FFolders.insert(folder);
        }
        // A checked copy never follows a link on the share: the release names files, not links.
        if (Platform::CopyFileContent(AJob.Source, AJob.NewFile, true, true, nullptr, AJob.Hash ? AJob.Hash->Limit : -1, !AJob.Hash))
            return TCopy(crCopied, AJob.NewFile);
        return TCopy(errno == EEXIST ? crLeft : crFailed, AJob.NewFile, Platform::LastFileFailure());
    }

    const std::vector<TJob> FJobs;
    QSet<QString> FFolders;
    size_t FSubmitted = 0; // jobs handed to the worker
    size_t FTaken = 0;     // jobs the run has taken
    // One thread, so the copies are hashed in turn; destroyed after the copier, which feeds it.
    QThreadPool FHashes;
    // Last: destroyed first, so that no copy runs once the members above are gone.
    TSequencedWorker<TCopy> FWorker{Window};
};

// ---- TUpdateFromShare

TUpdateFromShare::TUpdateFromShare(const TUpdaterParams& AParams, const QString& AUpdatePath, bool AExShare)
    : TUpdateEngine(AParams), FUpdatePath(NormalizeFileName(AUpdatePath)), FExShare(AExShare)
{
}

QString TUpdateFromShare::GetEngineParams()
{
    return QStringLiteral("/UPDATESHAREPATH:") + FUpdatePath;
}

// A change and the key that puts it in the inventories' sorted order (ties between names equal
// but for case by the name itself, so the order is total).
struct TUpdateFromShare::TChange {
    QString Key;
    QString Path;
    bool Regular = true; // a share file: what its listing saw
    bool Local = false;  // the installation has a file of this very name

    bool operator<(const TChange& AOther) const
    {
        const int order = TFilesList::CompareKeys(Key, AOther.Key);
        return order != 0 ? order < 0 : Path < AOther.Path;
    }
};

// The changes of one comparison, each list in sorted order.
struct TUpdateFromShare::TChanges {
    std::vector<TChange> Changed; // share files to copy
    std::vector<TChange> Deleted; // local files to delete
};

void TUpdateFromShare::ForEachChange(const QStringList& AMasks, const std::function<void(const QString&, TActionUpdate)>& AVisitor)
{
    if (FUpdatePath.isEmpty())
        return;
    FIsUpdate = false;
    // Both folders are listed once, in the order of discovery; entries are matched by their
    // case-folded path through a hash, and only the changes found are put in the inventories'
    // sorted order, the order in which they are visited.
    const std::unique_ptr<TFilesList> shareList = ListShare(AMasks);
    std::unique_ptr<TFilesList> localList;
    TFilesList::BuildFileList(AMasks, FExePath, localList, false);
    const TChanges changes = Compare(*shareList, localList.get());
    CheckChanges(changes);
    PlanReplace(changes);

    if (FProgForm)
        FProgForm->SetMax(int(changes.Changed.size() + changes.Deleted.size()));
    for (const TChange& change : changes.Changed)
        AVisitor(change.Path, actCopy);
    for (const TChange& change : changes.Deleted)
        AVisitor(change.Path, actDelete);
}

std::unique_ptr<TFilesList> TUpdateFromShare::ListShare(const QStringList& AMasks) const
{
    if (!Platform::DirectoryExists(FUpdatePath))
        RaiseLogged(QStringLiteral("Указанный путь: ") + Platform::ToNativePath(FUpdatePath) + QStringLiteral(" не доступен. "));
    const QString invalidShare = QStringLiteral("Папка: ") + Platform::ToNativePath(FUpdatePath) + QStringLiteral(" не содержит необходимых файлов.");
    // The client's CORBA library marks a complete reference copy.
    if (!Platform::FileExists(JoinPath(FUpdatePath, Platform::SrvLinkFileName)))
        RaiseLogged(invalidShare);
    std::unique_ptr<TFilesList> shareList = std::make_unique<TFilesList>();
    const bool shareFound = shareList->BuildFileList(AMasks, FUpdatePath, false);
    // A name that is no valid text cannot be copied under its own name: the run fails rather
    // than leave the file out and report success.
    if (!shareList->Undecodable().isEmpty()) {
        const TFilesList::TUndecodable& bad = shareList->Undecodable().first();
        RaiseLogged(QStringLiteral("Папка: ") + Platform::ToNativePath(bad.Folder.isEmpty() ? FUpdatePath : JoinPath(FUpdatePath, bad.Folder))
                    + QStringLiteral(" содержит файл с недопустимым именем: ") + bad.Name);
    }
    if (!shareFound)
        RaiseLogged(invalidShare);
    return shareList;
}

TUpdateFromShare::TChanges TUpdateFromShare::Compare(const TFilesList& AShare, const TFilesList* ALocal)
{
    // The local files by their exact name, the first of a name only. The transaction's own files
    // (new copies kept for the next run, backups) are not part of the installation: a mask such
    // as "DIR\*.*" must not count them as files to delete.
    QHash<QString, int> localByName;
    if (ALocal) {
        localByName.reserve(ALocal->Count());
        for (int i = 0; i < ALocal->Count(); ++i)
            if (!IsTransactionFile(ALocal->Strings(i)) && !localByName.contains(ALocal->Strings(i)))
                localByName.insert(ALocal->Strings(i), i);
    }

    // The installation takes the share's spelling of every name: a share file is compared with
    // the local file of the very same name; a local file whose name differs from every share
    // name (if only in case) is deleted in the same run. The transaction tells two spellings
    // apart, so one run brings the one and deletes the other.
    TChanges changes;
    QSet<QString> shareNames;
    shareNames.reserve(AShare.Count());
    for (int i = 0; i < AShare.Count(); ++i) {
        const QString& key = AShare.Strings(i);
        // A file matched by two masks is listed twice but is one change.
        if (shareNames.contains(key))
            continue;
        shareNames.insert(key);
        const auto local = localByName.constFind(key);
        // Size and time decide (no CRC-32).
        if (local == localByName.cend() || !AShare.Data(i)->Equals(ALocal->Data(*local), false))
            changes.Changed.push_back({AShare.Keys(i), key, AShare.Data(i)->IsRegular(), local != localByName.cend()});
    }
    // Local files absent from the share under their own spelling, each once.
    if (ALocal)
        for (int i = 0; i < ALocal->Count(); ++i) {
            const QString& key = ALocal->Strings(i);
            const auto local = localByName.constFind(key);
            if (local != localByName.cend() && *local == i && !shareNames.contains(key))
                changes.Deleted.push_back({ALocal->Keys(i), key, true, true});
        }
    std::sort(changes.Changed.begin(), changes.Changed.end());
    std::sort(changes.Deleted.begin(), changes.Deleted.end());
    return changes;
}

void TUpdateFromShare::CheckChanges(const TChanges& AChanges) const
{
    // Inventory keys come from folder listings; still, nothing outside the installation folder
    // is ever touched, whatever a listing returned.
    for (const std::vector<TChange>* list : {&AChanges.Changed, &AChanges.Deleted})
        for (const TChange& change : *list)
            if (!IsPathInsideRoot(change.Path))
                RaiseLogged(QStringLiteral("Недопустимое имя файла: ") + change.Path);

    // Only regular files (or symlinks to one) are copied: a FIFO, a device or a link to one
    // would be read without end. Checked for every file, as the listing saw it, before anything
    // is changed (the copy itself refuses anything else too).
    for (const TChange& change : AChanges.Changed)
        if (!change.Regular)
            RaiseLogged(QStringLiteral("Файл: ") + Platform::ToNativePath(JoinPath(FUpdatePath, change.Path)) + QStringLiteral(" не является обычным файлом."));
}

void TUpdateFromShare::PlanReplace(const TChanges& AChanges) const
{
    // Announced to the transaction in one journal write: the files the installation's listing
    // found, each of which may be moved aside. A file that appears later is still named in the
    // journal before it is moved aside, on its own.
    QStringList targets;
    for (const std::vector<TChange>* list : {&AChanges.Changed, &AChanges.Deleted})
        for (const TChange& change : *list)
            if (change.Local)
                targets << CollapseBackslashes(JoinPath(FExePath, change.Path));
    TUpdaterTransaction::GlobalPlanReplace(targets);
}

bool TUpdateFromShare::HasChanges()
{
    const QStringList masks = GetResourceMasks(FResNames);
    ForEachChange(masks, [this](const QString&, TActionUpdate) { FIsUpdate = true; });
    return FIsUpdate;
}

void TUpdateFromShare::Update(const QStringList& ANames)
{
    FProgForm.reset();
    const QStringList masks = GetResourceMasks(ANames);
    const auto closeProgress = qScopeGuard([this] { FProgForm.reset(); });
    if (FShowProgress) {
        FProgForm = Presenter().CreateProgressForm();
        FProgForm->SetCaption(QStringLiteral("Обновление файлов программы"));
        FProgForm->SetStatusText(QStringLiteral("Процесс обновления.."));
        FProgForm->Show();
    }
    // A run killed earlier is finished or undone before the folders are compared.
    TUpdateRun run(FExePath);
    if (FReleaseCheck)
        AcceptShareManifest();
    // The transaction records one ".~new" and one ".~del" per name without regard to case: a
    // change whose record this run already holds for another spelling of the name waits for the
    // next run (ForEachChange reports it again until it is done). Whether a target exists changes
    // only when that very target is moved aside, so the changes of the run are settled before
    // the first one is made.
    QSet<QString> newNames, delNames;
    std::vector<std::pair<QString, TActionUpdate>> changes;
    ForEachChange(masks, [&](const QString& APath, TActionUpdate AAction) {
        const QString key = APath.toCaseFolded();
        if (AAction == actCopy) {
            const bool moved = Platform::FileExists(CollapseBackslashes(JoinPath(FExePath, APath)));
            if (newNames.contains(key) || (moved && delNames.contains(key)))
                return;
            newNames.insert(key);
            if (moved)
                delNames.insert(key);
        } else {
            if (delNames.contains(key))
                return;
            delNames.insert(key);
        }
        changes.emplace_back(APath, AAction);
    });
    // With a release check, every file to copy is one the manifest lists at the size it has on
    // the share, before any is copied; each copy then hashes its bytes as they pass.
    std::vector<std::unique_ptr<TPassingHash>> hashes;
    if (FReleaseCheck) {
        for (const auto& [path, action] : changes)
            if (action == actDelete) {
                FReleaseCheck->CheckDelete(path);
            } else {
                FReleaseCheck->CheckSize(path, Platform::FileSize(SourceOf(path)));
                hashes.push_back(std::make_unique<TPassingHash>(FReleaseCheck->ExpectedSize(path)));
            }
    }
    // The copies are made ahead of the changes by a second thread when there are several.
    std::vector<TCopyAhead::TJob> jobs;
    for (const auto& [path, action] : changes)
        if (action == actCopy)
            jobs.push_back({SourceOf(path), TargetOf(path) + QStringLiteral(".~new"), hashes.empty() ? nullptr : hashes[jobs.size()].get()});
    std::unique_ptr<TCopyAhead> copier;
    if (jobs.size() > 1)
        copier = std::make_unique<TCopyAhead>(std::move(jobs));
    size_t job = 0;
    for (const auto& [path, action] : changes) {
        const QString text = (action == actCopy ? QStringLiteral("Копируется файл: ") : QStringLiteral("Удаляется файл: ")) + path;
        if (FProgForm)
            FProgForm->SetStatus(text);
        LogRecord(text);
        if (action == actCopy) {
            CopyFromShare(path, copier.get(), job, hashes.empty() ? nullptr : hashes[job].get());
            ++job;
        } else {
            ::PrepareReplace(JoinPath(FExePath, path));
        }
    }
    if (copier && FReleaseCheck) {
        // The new files are hashed while they go to the disk, so the commit's own flush has
        // little left to wait for (it reports a failure; this one need not).
        copier->StartHashes(hashes);
        try {
            Platform::FlushFileSystem(FExePath);
        } catch (const EOSError&) {
        }
        copier->HashesDone();
        for (const std::unique_ptr<TPassingHash>& hash : hashes)
            if (hash->Behind) {
                if (!hash->CopyRead)
                    RaiseLogged(QStringLiteral("Файл ") + hash->Name + QStringLiteral(" не удалось прочитать для проверки"));
                FReleaseCheck->Brought(hash->Name, hash->NewFile, hash->CopySize, hash->CopyDigest);
            }
    }
    copier.reset();
    if (FReleaseCheck)
        FReleaseCheck->CheckInstallation(FExePath, masks);
    run.Commit();
    if (FReleaseCheck)
        FReleaseCheck->Remember();
}

namespace {

// A file of the share read whole while it is no larger than AMax (a larger one is refused rather
// than taken in part); nothing when it is missing. Opened as an outside file: a FIFO or a link
// put in its place is refused at once, never waited on or followed.
std::optional<QByteArray> ReadShareFile(const QString& APath, qint64 AMax)
{
    if (!Platform::FileExists(APath) && !QFileInfo(Platform::ToNativePath(APath)).isSymLink())
        return std::nullopt;
    QByteArray bytes;
    QString reason;
    if (!Platform::ReadOutsideFile(APath, AMax, bytes, reason))
        RaiseLogged(QStringLiteral("Не удалось прочитать файл: %1 (%2)").arg(APath, reason));
    return bytes;
}

} // namespace

void TUpdateFromShare::AcceptShareManifest()
{
    const std::optional<QByteArray> manifest = ReadShareFile(SourceOf(TReleaseManifest::FileName), TReleaseManifest::MaxTextSize);
    const std::optional<QByteArray> signature = ReadShareFile(SourceOf(TReleaseManifest::SignatureName), TReleaseManifest::MaxSignatureSize);
    FReleaseCheck->Accept(manifest ? &*manifest : nullptr, signature ? &*signature : nullptr);
}

QString TUpdateFromShare::SourceOf(const QString& ARelPath) const
{
    return FUpdatePath + u'\\' + ARelPath;
}

QString TUpdateFromShare::TargetOf(const QString& ARelPath) const
{
    return CollapseBackslashes(FExePath + u'\\' + ARelPath);
}

void TUpdateFromShare::CopyFromShare(const QString& ARelPath, TCopyAhead* ACopier, size_t AJob, TPassingHash* AHash)
{
    const QString source = SourceOf(ARelPath);
    const QString target = TargetOf(ARelPath);
    const QString newFile = target + QStringLiteral(".~new");
    // Checked, a copy takes the installation's mode (the replaced file's, or by its kind), never
    // the share's: the share cannot make a file group- or world-writable or executable.
    const int replacedMode = FReleaseCheck && Platform::FileExists(target) ? Platform::FilePermissions(target) : -1;
    const auto installationMode = [&] {
        if (FReleaseCheck && !Platform::SetReplacementMode(newFile, replacedMode))
            RaiseFileError(QStringLiteral("Не удалось обновить файл: ") + ARelPath, Platform::LastFileFailure());
    };
    // The bytes of a copy made here are hashed as they pass too.
    std::unique_ptr<TPassingHash> ownHash;
    const auto checkCopy = [&](TPassingHash* AUsed) {
        if (!FReleaseCheck)
            return;
        const qint64 size = AUsed->Sha.Size();
        FReleaseCheck->Brought(ARelPath, newFile, size, AUsed->Sha.Final());
    };
    if (ACopier) {
        // The copy was made ahead; the old file is moved aside first, as without it.
        ::PrepareReplace(target);
        Platform::TFileFailure failure;
        switch (ACopier->Take(AJob, failure)) {
        case TCopyAhead::crCopied:
            if (AHash) {
                AHash->Behind = true;
                AHash->Name = ARelPath;
                AHash->NewFile = newFile;
            }
            // Before its bytes are hashed, which happens once every copy is made.
            installationMode();
            TUpdaterTransaction::GlobalAddChange(newFile, actCopy);
            return;
        case TCopyAhead::crFailed:
            if (AHash && AHash->RefusedSize(failure))
                TReleaseCheck::RaiseTooLong(ARelPath, AHash->Limit);
            RaiseFileError(QStringLiteral("Не удалось обновить файл: ") + ARelPath, failure);
        default: // a companion of an earlier run, dealt with below
            break;
        }
    }
    if (!Platform::ForceDirectories(Platform::ExtractFilePath(target)))
        RaiseFileError(QStringLiteral("Не удалось обновить файл: ") + ARelPath, Platform::LastFileFailure());
    // A copy left by an earlier, rolled-back run is reused while it still equals the source.
    // Checked, it is hashed again instead and taken only when it is the release's file.
    const bool kept = Platform::FileExists(newFile) || QFileInfo(Platform::ToNativePath(newFile)).isSymLink();
    const bool reuse = FReleaseCheck ? kept && FReleaseCheck->Kept(ARelPath, newFile) == TReleaseCheck::kpRelease
                                     : kept && TFileInfo::CompareFilesEquals(newFile, source, false);
    if (!ACopier)
        ::PrepareReplace(target);
    // Written straight into ".~new": a copy cut short keeps the time of its writing, not the
    // source's, so it is never taken for a complete copy; the commit flushes all copies at once.
    if (!reuse) {
        if (FReleaseCheck)
            ownHash = std::make_unique<TPassingHash>(FReleaseCheck->ExpectedSize(ARelPath));
        if (!Platform::CopyFileContent(source, newFile, false, false, ownHash ? ownHash->Observer() : nullptr, ownHash ? ownHash->Limit : -1,
                                       !FReleaseCheck)) {
            if (ownHash && ownHash->RefusedSize(Platform::LastFileFailure()))
                TReleaseCheck::RaiseTooLong(ARelPath, ownHash->Limit);
            RaiseFileError(QStringLiteral("Не удалось обновить файл: ") + ARelPath, Platform::LastFileFailure());
        }
        if (ownHash)
            checkCopy(ownHash.get());
        installationMode();
    }
    TUpdaterTransaction::GlobalAddChange(newFile, actCopy);
}
