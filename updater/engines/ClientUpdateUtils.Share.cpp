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
            changed.push_back({shareList->Keys(i), key});
    }
    // Local files absent from the share under their own spelling, each once.
    if (localList)
        for (int i = 0; i < localList->Count(); ++i) {
            const QString& key = localList->Strings(i);
            const auto local = localByName.constFind(key);
            if (local != localByName.cend() && *local == i && !shareNames.contains(key))
                deleted.push_back({localList->Keys(i), key});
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
    // The transaction records one ".~new" and one ".~del" per name without regard to case: a
    // change whose record this run already holds for another spelling of the name waits for the
    // next run (ForEachChange reports it again until it is done).
    QSet<QString> newNames, delNames;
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
        ApplyShareChange(APath, AAction);
    });
    run.Commit();
}

void TUpdateFromShare::ApplyShareChange(const QString& ARelPath, TActionUpdate AAction)
{
    const QString text = (AAction == actCopy ? QStringLiteral("Копируется файл: ") : QStringLiteral("Удаляется файл: ")) + ARelPath;
    if (FProgForm)
        FProgForm->SetStatus(text);
    LogRecord(text);
    if (AAction == actCopy)
        CopyFromShare(ARelPath);
    else if (AAction == actDelete)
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
