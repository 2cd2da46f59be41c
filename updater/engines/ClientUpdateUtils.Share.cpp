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

#include <QScopeGuard>
#include <QSet>

// ---- TUpdateFromShare

TUpdateFromShare::TUpdateFromShare(const QString& AUpdatePath, bool AExShare)
    : FUpdatePath(NormalizeFileName(AUpdatePath)), FExShare(AExShare)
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
    std::unique_ptr<TFilesList> shareList = std::make_unique<TFilesList>();
    const bool shareFound = shareList->BuildFileList(AMasks, FUpdatePath);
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
    if (TFilesList::BuildFileList(AMasks, FExePath, localList)) {
        // The transaction's own files (new copies kept for the next run, backups) are not part
        // of the installation: a mask such as "DIR\*.*" must not count them as files to delete.
        for (int i = localList->Count() - 1; i >= 0; --i)
            if (IsTransactionFile(localList->Strings(i)))
                localList->Delete(i);
    }

    // The installation takes the share's spelling of every name: a share file is compared with
    // the local file of the very same name; a local file whose name differs from every share
    // name (if only in case) is deleted in the same run. The transaction tells two spellings
    // apart, so one run brings the one and deletes the other.
    QStringList changed;
    QSet<QString> shareNames;
    for (int i = 0; i < shareList->Count(); ++i) {
        const QString& key = shareList->Strings(i);
        // A file matched by two masks is listed twice but is one change.
        if (shareNames.contains(key))
            continue;
        shareNames.insert(key);
        int first = -1;
        int found = -1;
        if (localList && localList->Find(key, first))
            for (int j = first; j < localList->Count() && localList->CompareStrings(localList->Strings(j), key) == 0; ++j)
                if (localList->Strings(j) == key) {
                    found = j;
                    break;
                }
        // Size and time decide (no CRC-32).
        if (found < 0 || !shareList->Data(i)->Equals(localList->Data(found), false))
            changed << key;
    }
    // Local files absent from the share under their own spelling, each once.
    QStringList deleted;
    QSet<QString> deletedNames;
    if (localList)
        for (int i = 0; i < localList->Count(); ++i) {
            const QString& key = localList->Strings(i);
            if (!shareNames.contains(key) && !deletedNames.contains(key)) {
                deletedNames.insert(key);
                deleted << key;
            }
        }

    // Inventory keys come from folder listings; still, nothing outside the installation folder
    // is ever touched, whatever a listing returned.
    for (const QStringList* list : {&changed, &deleted})
        for (const QString& path : *list)
            if (!IsPathInsideRoot(path))
                RaiseLogged(QStringLiteral("Недопустимое имя файла: ") + path);

    // Only regular files (or symlinks to one) are copied: a FIFO, a device or a link to one
    // would be read without end. Checked for every file before anything is changed.
    for (const QString& path : changed) {
        const QString source = JoinPath(FUpdatePath, path);
        if (!Platform::IsRegularFile(source))
            RaiseLogged(QStringLiteral("Файл: ") + source + QStringLiteral(" не является обычным файлом."));
    }

    // The transaction's journal names every file that may be moved aside in one write.
    QStringList targets;
    for (const QStringList* list : {&changed, &deleted})
        for (const QString& path : *list)
            targets << CollapseBackslashes(JoinPath(FExePath, path));
    TUpdaterTransaction::GlobalPlanReplace(targets);

    if (FProgForm)
        FProgForm->SetMax(int(changed.size() + deleted.size()));
    for (const QString& path : changed)
        AVisitor(path, actCopy);
    for (const QString& path : deleted)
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
