// The file transaction of an update run: files are moved aside to "<name>.~del" and new content is
// written to "<name>.~new"; commit renames the new files into place and deletes the backups,
// rollback puts the originals back. One transaction per process, main thread only.
#include "updater/transaction/UpdaterTransaction.h"

#include "common/NError.h"
#include "common/Utils.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"

#include <QCoreApplication>
#include <QThread>

std::unique_ptr<TUpdaterTransaction> TUpdaterTransaction::FInstance;

namespace {

const QString NewSuffix = QStringLiteral(".~new");
const QString DelSuffix = QStringLiteral(".~del");

// The target of a recorded ".~new" or ".~del" name.
QString TargetOf(const QString& AEntry)
{
    return AEntry.left(AEntry.size() - 5);
}

[[noreturn]] void RaiseLogged(const QString& AText)
{
    ENError error(AText, -1);
    LogError(error);
    throw error;
}

} // namespace

TUpdaterTransaction::TUpdaterTransaction()
{
    for (auto* list : {&FChangesList, &FCommitedChanges}) {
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

void TUpdaterTransaction::GlobalFreeInstance()
{
    FInstance.reset();
}

void TUpdaterTransaction::GlobalAddChange(const QString& AFileName, TActionUpdate AAction)
{
    if (FInstance)
        FInstance->AddChange(AFileName, AAction);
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
    if (FChangesList.IndexOf(AFileName) >= 0)
        return;
    // The new content must be on disk before a commit can make it the installation's file.
    if (AAction == actCopy && Platform::FileExists(AFileName) && !Platform::FlushFile(AFileName))
        RaiseLastOSError();
    FChangesList.AddData(AFileName, std::make_unique<TActionUpdate>(AAction));
}

void TUpdaterTransaction::CommitChanges()
{
    for (int i = 0; i < FChangesList.Count(); ++i) {
        if (*FChangesList.Data(i) != actCopy)
            continue;
        const QString target = TargetOf(FChangesList.Strings(i));
        if (!Platform::RenameFile(FChangesList.Strings(i), target, false))
            RaiseLogged(QStringLiteral("Не удалось скопировать файл: ") + target);
        FCommitedChanges.AddData(target, std::make_unique<TActionUpdate>(actCopy));
    }
    for (int i = 0; i < FChangesList.Count(); ++i)
        if (*FChangesList.Data(i) == actDelete)
            ForceDeleteFile(FChangesList.Strings(i));
}

void TUpdaterTransaction::RollbackChanges()
{
    for (int i = 0; i < FCommitedChanges.Count(); ++i) {
        const QString target = FCommitedChanges.Strings(i);
        const QString backup = target + DelSuffix;
        const int backupEntry = FChangesList.IndexOf(backup);
        const bool hadBackup = backupEntry >= 0 && *FChangesList.Data(backupEntry) == actDelete;
        if (hadBackup && !Platform::FileExists(backup)) {
            // The original is already deleted: moving the new file away would leave the
            // installation without this file at all, so it stays in place.
            LogRecord(QStringLiteral("Rollback keeps the new file: ") + target);
            continue;
        }
        if (Platform::FileExists(target))
            Platform::RenameFile(target, target + NewSuffix, false);
        if (Platform::FileExists(backup))
            Platform::RenameFile(backup, target, false);
    }
    for (int i = 0; i < FChangesList.Count(); ++i)
        if (*FChangesList.Data(i) == actDelete)
            Platform::RenameFile(FChangesList.Strings(i), TargetOf(FChangesList.Strings(i)), false);
}

void PrepareReplace(const QString& AFileName)
{
    if (!Platform::FileExists(AFileName))
        return;
    const QString backup = AFileName + DelSuffix;
    if (Platform::FileExists(backup))
        ForceDeleteFile(backup);
    bool moved = false;
    for (int attempt = 1; attempt <= 3 && !moved; ++attempt) {
        moved = Platform::RenameFile(AFileName, backup, false);
        if (!moved) {
            QThread::msleep(500 * attempt);
            for (int i = 0; i <= 100; ++i)
                QCoreApplication::processEvents();
        }
    }
    if (!moved) {
        const QString text = QStringLiteral("Не удалось обновить файл: ") + QString(AFileName).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        LogRecord(text);
        throw ENError(text, -1);
    }
    TUpdaterTransaction::GlobalAddChange(backup, actDelete);
}

void ForceDeleteFile(const QString& AFileName)
{
    if (!Platform::FileSetAttr(AFileName, Platform::faArchive))
        RaiseLastOSError();
    Platform::DeleteFile(AFileName);
}
