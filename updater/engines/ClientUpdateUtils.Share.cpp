// The update engine that brings the installation in step with a shared folder.
#include "updater/engines/ClientUpdateUtils.h"

#include "common/BootLog.h"
#include "common/KsFileUtils.h"
#include "common/NError.h"
#include "common/Presenter.h"
#include "common/Sha256.h"
#include "updater/engines/ReleaseCheck.h"
#include "updater/inventory/ClientUpdateClasses.h"
#include "platform/Files.h"
#include "platform/Names.h"
#include "updater/transaction/UpdaterTransaction.h"

#include <QFile>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// ---- TPassingHash

// The SHA-256 of a copy's bytes taken as they pass, for the release check; the copy stops once
// they exceed the size the manifest gives the file.
struct TPassingHash {
    explicit TPassingHash(qint64 ALimit) : Limit(ALimit) {}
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
};

// ---- TCopyAhead

// Copies share files into their ".~new" companions in the order of the run, on a second thread
// at most Window files ahead of it, so that copying overlaps the run's own work on each file (its
// log line, moving the old file aside); a copy not yet begun when the run needs it is made by the
// run itself. The run takes each result in turn and reports a failed copy where the copy would
// have been made, so its log lines and messages are those of copying file after file. A
// companion left by an earlier run is not touched here: the run decides whether to reuse it.
// When the run ends before taking every copy (it failed), the companions made ahead that it never
// took are removed: each was created new by this run, and a failed run leaves none behind.
class TCopyAhead {
public:
    struct TJob {
        QString Source;
        QString NewFile;
        TPassingHash* Hash = nullptr; // hashes the bytes as they pass (the run's, outlives the copier)
    };
    enum TResult {
        crPending,
        crCopied, // the companion is a complete copy
        crFailed, // the copy failed (nothing is left under the companion's name)
        crLeft,   // a companion was there already and is left as it was
    };

    explicit TCopyAhead(std::vector<TJob> AJobs)
        : FJobs(std::move(AJobs)), FResults(FJobs.size(), crPending), FThread([this] { Run(); })
    {
    }
    ~TCopyAhead()
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStop = true;
        }
        FRoom.notify_all();
        FThread.join();
        for (size_t i = FTaken; i < FJobs.size(); ++i)
            if (FResults[i] == crCopied)
                Platform::DeleteFile(FJobs[i].NewFile);
    }
    TCopyAhead(const TCopyAhead&) = delete;
    TCopyAhead& operator=(const TCopyAhead&) = delete;

    // The result of job AIndex; jobs are taken in order, each once.
    TResult Take(size_t AIndex)
    {
        std::unique_lock<std::mutex> lock(FLock);
        FTaken = AIndex + 1;
        if (FNext == AIndex) {
            // Not begun: made here rather than waited for.
            ++FNext;
            lock.unlock();
            FRoom.notify_all();
            return Copy(FJobs[AIndex], FRunFolders);
        }
        FDone.wait(lock, [&] { return FResults[AIndex] != crPending; });
        lock.unlock();
        FRoom.notify_all();
        return FResults[AIndex];
    }

private:
    static constexpr size_t Window = 64;

    // Copies one file; AFolders holds the folders this caller has made sure of.
    static TResult Copy(const TJob& AJob, QSet<QString>& AFolders)
    {
        const QString folder = Platform::ExtractFilePath(AJob.NewFile);
        if (!AFolders.contains(folder)) {
            Platform::ForceDirectories(folder);
            AFolders.insert(folder);
        }
        if (Platform::CopyFileContent(AJob.Source, AJob.NewFile, true, true, AJob.Hash ? AJob.Hash->Observer() : nullptr))
            return crCopied;
        return errno == EEXIST ? crLeft : crFailed;
    }

    void Run()
    {
        QSet<QString> folders;
        for (;;) {
            size_t job;
            {
                std::unique_lock<std::mutex> lock(FLock);
                FRoom.wait(lock, [&] { return FStop || FNext >= FJobs.size() || FNext < FTaken + Window; });
                if (FStop || FNext >= FJobs.size())
                    return;
                job = FNext++;
            }
            const TResult result = Copy(FJobs[job], folders);
            {
                std::lock_guard<std::mutex> lock(FLock);
                FResults[job] = result;
            }
            FDone.notify_all();
        }
    }

    std::vector<TJob> FJobs;
    std::vector<TResult> FResults;
    QSet<QString> FRunFolders; // the run's own, for the copies it makes itself
    std::mutex FLock;
    std::condition_variable FDone, FRoom;
    size_t FNext = 0;  // the first job not begun
    size_t FTaken = 0; // jobs the run has taken
    bool FStop = false;
    std::thread FThread;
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

void TUpdateFromShare::ForEachChange(const QStringList& AMasks, const std::function<void(const QString&, TActionUpdate)>& AVisitor)
{
    if (FUpdatePath.isEmpty())
        return;
    FIsUpdate = false;
    if (!Platform::DirectoryExists(FUpdatePath))
        RaiseLogged(QStringLiteral("Указанный путь: ") + FUpdatePath + QStringLiteral(" не доступен. "));
    const QString invalidShare = QStringLiteral("Папка: ") + FUpdatePath + QStringLiteral(" не содержит необходимых файлов.");
    // The client's CORBA library marks a complete reference copy.
    if (!Platform::FileExists(JoinPath(FUpdatePath, Platform::SrvLinkFileName)))
        RaiseLogged(invalidShare);
    // Both folders are listed once, in the order of discovery; entries are matched by their
    // case-folded path through a hash, and only the changes found are put in the inventories'
    // sorted order, the order in which they are visited.
    std::unique_ptr<TFilesList> shareList = std::make_unique<TFilesList>();
    const bool shareFound = shareList->BuildFileList(AMasks, FUpdatePath, false);
    // A name that is no valid text cannot be copied under its own name: the run fails rather
    // than leave the file out and report success.
    if (!shareList->Undecodable().isEmpty()) {
        const TFilesList::TUndecodable& bad = shareList->Undecodable().first();
        RaiseLogged(QStringLiteral("Папка: ") + (bad.Folder.isEmpty() ? FUpdatePath : JoinPath(FUpdatePath, bad.Folder))
                    + QStringLiteral(" содержит файл с недопустимым именем: ") + bad.Name);
    }
    if (!shareFound)
        RaiseLogged(invalidShare);
    std::unique_ptr<TFilesList> localList;
    TFilesList::BuildFileList(AMasks, FExePath, localList, false);

    // The local files by their exact name, the first of a name only. The transaction's own files
    // (new copies kept for the next run, backups) are not part of the installation: a mask such
    // as "DIR\*.*" must not count them as files to delete.
    QHash<QString, int> localByName;
    if (localList) {
        localByName.reserve(localList->Count());
        for (int i = 0; i < localList->Count(); ++i)
            if (!IsTransactionFile(localList->Strings(i)) && !localByName.contains(localList->Strings(i)))
                localByName.insert(localList->Strings(i), i);
    }

    // A change and the key that puts it in the inventories' sorted order (ties between names
    // equal but for case by the name itself, so the order is total).
    struct TChange {
        QString Key;
        QString Path;
        bool Regular = true; // a share file: what its listing saw
        bool Local = false;  // the installation has a file of this very name
    };
    const auto byKey = [](const TChange& A, const TChange& B) {
        const int order = TFilesList::CompareKeys(A.Key, B.Key);
        return order != 0 ? order < 0 : A.Path < B.Path;
    };

    // The installation takes the share's spelling of every name: a share file is compared with
    // the local file of the very same name; a local file whose name differs from every share
    // name (if only in case) is deleted in the same run. The transaction tells two spellings
    // apart, so one run brings the one and deletes the other.
    std::vector<TChange> changed, deleted;
    QSet<QString> shareNames;
    shareNames.reserve(shareList->Count());
    for (int i = 0; i < shareList->Count(); ++i) {
        const QString& key = shareList->Strings(i);
        // A file matched by two masks is listed twice but is one change.
        if (shareNames.contains(key))
            continue;
        shareNames.insert(key);
        const auto local = localByName.constFind(key);
        // Size and time decide (no CRC-32).
        if (local == localByName.cend() || !shareList->Data(i)->Equals(localList->Data(*local), false))
            changed.push_back({shareList->Keys(i), key, shareList->Data(i)->IsRegular(), local != localByName.cend()});
    }
    // Local files absent from the share under their own spelling, each once.
    if (localList)
        for (int i = 0; i < localList->Count(); ++i) {
            const QString& key = localList->Strings(i);
            const auto local = localByName.constFind(key);
            if (local != localByName.cend() && *local == i && !shareNames.contains(key))
                deleted.push_back({localList->Keys(i), key, true, true});
        }
    std::sort(changed.begin(), changed.end(), byKey);
    std::sort(deleted.begin(), deleted.end(), byKey);
    QStringList changedPaths, deletedPaths;
    changedPaths.reserve(qsizetype(changed.size()));
    deletedPaths.reserve(qsizetype(deleted.size()));
    for (const TChange& change : changed)
        changedPaths << change.Path;
    for (const TChange& change : deleted)
        deletedPaths << change.Path;
    // Announced to the transaction: the files the installation's listing found. A file that
    // appears later is still named in the journal before it is moved aside, on its own.
    QStringList present;
    for (const std::vector<TChange>* list : {&changed, &deleted})
        for (const TChange& change : *list)
            if (change.Local)
                present << change.Path;

    // Inventory keys come from folder listings; still, nothing outside the installation folder
    // is ever touched, whatever a listing returned.
    for (const QStringList* list : {&changedPaths, &deletedPaths})
        for (const QString& path : *list)
            if (!IsPathInsideRoot(path))
                RaiseLogged(QStringLiteral("Недопустимое имя файла: ") + path);

    // Only regular files (or symlinks to one) are copied: a FIFO, a device or a link to one
    // would be read without end. Checked for every file, as the listing saw it, before anything
    // is changed (the copy itself refuses anything else too).
    for (const TChange& change : changed)
        if (!change.Regular)
            RaiseLogged(QStringLiteral("Файл: ") + JoinPath(FUpdatePath, change.Path) + QStringLiteral(" не является обычным файлом."));

    // The transaction's journal names every file that may be moved aside in one write.
    QStringList targets;
    targets.reserve(present.size());
    for (const QString& path : present)
        targets << CollapseBackslashes(JoinPath(FExePath, path));
    TUpdaterTransaction::GlobalPlanReplace(targets);

    if (FProgForm)
        FProgForm->SetMax(int(changedPaths.size() + deletedPaths.size()));
    for (const QString& path : changedPaths)
        AVisitor(path, actCopy);
    for (const QString& path : deletedPaths)
        AVisitor(path, actDelete);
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
    if (FReleaseCheck)
        for (const auto& [path, action] : changes)
            if (action == actCopy) {
                const qint64 expected = FReleaseCheck->ExpectedSize(path);
                const qint64 size = Platform::FileSize(SourceOf(path));
                if (size != expected)
                    FReleaseCheck->Brought(path, TargetOf(path) + QStringLiteral(".~new"), size, QByteArray());
                hashes.push_back(std::make_unique<TPassingHash>(expected));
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
    copier.reset();
    if (FReleaseCheck)
        FReleaseCheck->CheckInstallation(FExePath, masks);
    run.Commit();
    if (FReleaseCheck)
        FReleaseCheck->Remember();
}

namespace {

// A file of the share read whole while it is no larger than AMax (one byte more is read, so a
// larger one is refused as damaged rather than taken in part); nothing when it is missing.
std::optional<QByteArray> ReadShareFile(const QString& APath, qint64 AMax)
{
    if (!Platform::FileExists(APath))
        return std::nullopt;
    QFile file(Platform::ToNativePath(APath));
    if (!Platform::IsRegularFile(APath) || !file.open(QIODevice::ReadOnly))
        RaiseLogged(QStringLiteral("Не удалось прочитать файл: ") + APath);
    return file.read(AMax + 1);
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
        switch (ACopier->Take(AJob)) {
        case TCopyAhead::crCopied:
            if (AHash)
                checkCopy(AHash);
            TUpdaterTransaction::GlobalAddChange(newFile, actCopy);
            return;
        case TCopyAhead::crFailed:
            if (AHash && AHash->TooLong)
                TReleaseCheck::RaiseTooLong(ARelPath, AHash->Limit);
            RaiseLogged(QStringLiteral("Не удалось обновить файл: ") + ARelPath);
        default: // a companion of an earlier run, dealt with below
            break;
        }
    }
    Platform::ForceDirectories(Platform::ExtractFilePath(target));
    // A copy left by an earlier, rolled-back run is reused while it still equals the source.
    const bool reuse = Platform::FileExists(newFile) && TFileInfo::CompareFilesEquals(newFile, source, false);
    if (!ACopier)
        ::PrepareReplace(target);
    // Written straight into ".~new": a copy cut short keeps the time of its writing, not the
    // source's, so it is never taken for a complete copy; the commit flushes all copies at once.
    if (!reuse) {
        if (FReleaseCheck)
            ownHash = std::make_unique<TPassingHash>(FReleaseCheck->ExpectedSize(ARelPath));
        if (!Platform::CopyFileContent(source, newFile, false, false, ownHash ? ownHash->Observer() : nullptr)) {
            if (ownHash && ownHash->TooLong)
                TReleaseCheck::RaiseTooLong(ARelPath, ownHash->Limit);
            RaiseLogged(QStringLiteral("Не удалось обновить файл: ") + ARelPath);
        }
        if (ownHash)
            checkCopy(ownHash.get());
    }
    TUpdaterTransaction::GlobalAddChange(newFile, actCopy);
}
