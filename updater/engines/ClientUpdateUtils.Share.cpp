// The update engine that brings the installation in step with a shared folder.
#include "updater/engines/ClientUpdateUtils.h"

#include "common/BootLog.h"
#include "common/KsFileUtils.h"
#include "common/NError.h"
#include "common/Presenter.h"
#include "updater/inventory/ClientUpdateClasses.h"
#include "platform/Files.h"
#include "platform/Names.h"
#include "updater/transaction/UpdaterTransaction.h"

#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <vector>

// ---- TUpdateFromShare

TUpdateFromShare::TUpdateFromShare(const QString& AUpdatePath, bool AExShare)
    : FUpdatePath(NormalizeFileName(AUpdatePath)), FExShare(AExShare)
{
}

void TUpdateFromShare::RaiseLogged(const QString& AText) const
{
    ENError error(AText, -1);
    LogError(error);
    throw error;
}

QString TUpdateFromShare::GetEngineParams()
{
    return QStringLiteral("/UPDATESHAREPATH:") + FUpdatePath;
}

void TUpdateFromShare::ForEachChange(const QStringList& AMasks, const std::function<void(const QString&, int)>& AVisitor)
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

    // The local entries of each name ignoring case, in the order of discovery (which is their
    // order in the sorted inventory, the sort being stable). The transaction's own files (new
    // copies kept for the next run, backups) are not part of the installation: a mask such as
    // "DIR\*.*" must not count them as files to delete.
    struct TLocalGroup {
        QList<int> Items;
    };
    QHash<QString, TLocalGroup> localGroups;
    QList<QString> localOrder; // the keys of localGroups, as first met
    if (localList) {
        localGroups.reserve(localList->Count());
        for (int i = 0; i < localList->Count(); ++i) {
            if (IsTransactionFile(localList->Strings(i)))
                continue;
            TLocalGroup& group = localGroups[localList->Keys(i)];
            if (group.Items.isEmpty())
                localOrder << localList->Keys(i);
            group.Items << i;
        }
    }

    // A change and the key that puts it in order.
    struct TChange {
        QString Key;
        QString Path;
    };
    const auto byKey = [](const TChange& A, const TChange& B) { return TFilesList::CompareKeys(A.Key, B.Key) < 0; };

    std::vector<TChange> changed;
    QSet<QString> shareKeys, shareNames, changedKeys;
    shareKeys.reserve(shareList->Count());
    shareNames.reserve(shareList->Count());
    for (int i = 0; i < shareList->Count(); ++i) {
        const QString& key = shareList->Strings(i);
        const QString& folded = shareList->Keys(i);
        shareNames.insert(key);
        // A file matched by two masks is listed twice but is one change. Names that differ only
        // in case are one name to the transaction, which records the first of them only: a
        // second spelling would be moved aside and never put back, so it is left alone.
        if (shareKeys.contains(folded))
            continue;
        shareKeys.insert(folded);
        const auto local = localGroups.find(folded);
        if (local != localGroups.end() && !local->Items.isEmpty()) {
            // Among the local names equal but for case, the one spelt like the share's is this
            // file; without one, the first stands for it.
            int found = local->Items.first();
            for (const int j : std::as_const(local->Items))
                if (localList->Strings(j) == key) {
                    found = j;
                    break;
                }
            if (!shareList->Data(i)->Equals(localList->Data(found))) {
                changed.push_back({folded, key});
                changedKeys.insert(folded);
            }
            const QString localKey = localList->Strings(found);
            local->Items.removeIf([&](int j) { return localList->Strings(j) == localKey; });
        } else {
            changed.push_back({folded, key});
            changedKeys.insert(folded);
        }
    }
    // Local files absent from the share, one per name ignoring case (the first left of it). A
    // name the share holds in this very spelling stays; another spelling of a name copied in
    // this run waits for a later run, for the reason above.
    std::vector<TChange> deleted;
    for (const QString& folded : std::as_const(localOrder)) {
        const TLocalGroup& group = localGroups[folded];
        if (group.Items.isEmpty())
            continue;
        const QString& key = localList->Strings(group.Items.first());
        if (!shareNames.contains(key) && !changedKeys.contains(folded))
            deleted.push_back({folded, key});
    }
    // Each list holds one entry per key, so the order is total.
    std::sort(changed.begin(), changed.end(), byKey);
    std::sort(deleted.begin(), deleted.end(), byKey);
    QStringList changedPaths, deletedPaths;
    changedPaths.reserve(qsizetype(changed.size()));
    deletedPaths.reserve(qsizetype(deleted.size()));
    for (const TChange& change : changed)
        changedPaths << change.Path;
    for (const TChange& change : deleted)
        deletedPaths << change.Path;

    // Inventory keys come from folder listings; still, nothing outside the installation folder
    // is ever touched, whatever a listing returned.
    for (const QStringList* list : {&changedPaths, &deletedPaths})
        for (const QString& path : *list)
            if (!IsPathInsideRoot(path))
                RaiseLogged(QStringLiteral("Недопустимое имя файла: ") + path);

    // Only regular files (or symlinks to one) are copied: a FIFO, a device or a link to one
    // would be read without end. Checked for every file before anything is changed.
    for (const QString& path : changedPaths) {
        const QString source = JoinPath(FUpdatePath, path);
        if (!Platform::IsRegularFile(source))
            RaiseLogged(QStringLiteral("Файл: ") + source + QStringLiteral(" не является обычным файлом."));
    }

    // The transaction's journal names every file that may be moved aside in one write.
    QStringList targets;
    for (const QStringList* list : {&changedPaths, &deletedPaths})
        for (const QString& path : *list)
            targets << CollapseBackslashes(JoinPath(FExePath, path));
    TUpdaterTransaction::GlobalPlanReplace(targets);

    if (FProgForm)
        FProgForm->SetMax(int(changedPaths.size() + deletedPaths.size()));
    for (const QString& path : changedPaths)
        AVisitor(path, 0);
    for (const QString& path : deletedPaths)
        AVisitor(path, 1);
}

bool TUpdateFromShare::HasChanges()
{
    const QStringList masks = GetResourceMasks(FResNames);
    ForEachChange(masks, [this](const QString&, int) { FIsUpdate = true; });
    return FIsUpdate;
}

void TUpdateFromShare::Update(const QStringList& ANames)
{
    FProgForm.reset();
    const QStringList masks = GetResourceMasks(ANames);
    const auto closeProgress = qScopeGuard([this] { FProgForm.reset(); });
    if (ShowUpdateProgress) {
        FProgForm = Presenter().CreateProgressForm();
        FProgForm->SetCaption(QStringLiteral("Обновление файлов программы"));
        FProgForm->SetStatusText(QStringLiteral("Процесс обновления.."));
        FProgForm->Show();
    }
    // A run killed earlier is finished or undone before the folders are compared.
    TUpdateRun run(FExePath);
    ForEachChange(masks, [this](const QString& APath, int AAction) { ApplyShareChange(APath, AAction); });
    run.Commit();
}

void TUpdateFromShare::ApplyShareChange(const QString& ARelPath, int AAction)
{
    const QString text = (AAction == 0 ? QStringLiteral("Копируется файл: ") : QStringLiteral("Удаляется файл: ")) + ARelPath;
    if (FProgForm)
        FProgForm->SetStatus(text);
    LogRecord(text);
    if (AAction == 0)
        CopyFromShare(ARelPath);
    else if (AAction == 1)
        ::PrepareReplace(JoinPath(FExePath, ARelPath));
}

void TUpdateFromShare::CopyFromShare(const QString& ARelPath)
{
    const QString source = FUpdatePath + u'\\' + ARelPath;
    const QString target = CollapseBackslashes(FExePath + u'\\' + ARelPath);
    const QString newFile = target + QStringLiteral(".~new");
    Platform::ForceDirectories(Platform::ExtractFilePath(target));
    // A copy left by an earlier, rolled-back run is reused while it still equals the source.
    const bool reuse = Platform::FileExists(newFile) && TFileInfo::CompareFilesEquals(newFile, source, false);
    ::PrepareReplace(target);
    // Written straight into ".~new": a copy cut short keeps the time of its writing, not the
    // source's, so it is never taken for a complete copy; the commit flushes all copies at once.
    if (!reuse && !Platform::CopyFileContent(source, newFile))
        RaiseLogged(QStringLiteral("Не удалось обновить файл: ") + ARelPath);
    TUpdaterTransaction::GlobalAddChange(newFile, actCopy);
}
