// Update engines: the interface every source of an update offers, the base class with its
// class-level services, and the engine that updates from a shared folder.
#include "updater/engines/ClientUpdateUtils.h"

#include "common/DelimitedText.h"
#include "common/KsFileUtils.h"
#include "common/NError.h"
#include "common/Presenter.h"
#include "common/Utils.h"
#include "common/XMLPr.h"
#include "updater/inventory/ClientUpdateClasses.h"
#include "updater/params/Updater_Params.h"
#include "platform/Files.h"
#include "platform/Names.h"
#include "platform/Process.h"
#include "startup/KsParamStr.h"
#include "updater/transaction/UpdaterTransaction.h"

#include <QCursor>
#include <QGuiApplication>
#include <QSet>

bool ShowUpdateProgress = false;

namespace {

// Keeps the wait cursor up while it lives (only where there is a GUI application).
class TWaitCursor {
public:
    TWaitCursor()
    {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            FSet = true;
        }
    }
    ~TWaitCursor()
    {
        if (FSet)
            QGuiApplication::restoreOverrideCursor();
    }

private:
    bool FSet = false;
};

bool IsTransactionFile(const QString& AName)
{
    return AName.endsWith(QLatin1String(".~new"), Qt::CaseInsensitive) || AName.endsWith(QLatin1String(".~del"), Qt::CaseInsensitive);
}

QString CollapseBackslashes(QString APath)
{
    return APath.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
}

QString JoinPath(const QString& AFolder, const QString& ARelPath)
{
    if (AFolder.endsWith(u'\\') || AFolder.endsWith(u'/'))
        return AFolder + ARelPath;
    return AFolder + u'\\' + ARelPath;
}

} // namespace

// ---- TUpdateEngine

TUpdateEngine::TUpdateEngine() : FExePath(GetExePath())
{
    const QString resData = UpdaterParams ? UpdaterParams->ResData() : TUpdaterParams::BuiltInResData(ClientHost);
    FResData = LoadXMLRoot(resData);
    FResNames = TUpdaterParams::GetResNames(FResData);
}

QString TUpdateEngine::GetExePath()
{
    return IncludeBackslash(Platform::FromNativePath(Platform::ExecutableFolder()));
}

void TUpdateEngine::SetExePath(const QString& APath)
{
    FExePath = IncludeBackslash(Platform::FromNativePath(APath));
}

QString TUpdateEngine::LookupPath(const QString& APathes, bool ARaiseException)
{
    TWaitCursor waitCursor;
    for (const QString& rawItem : SplitDelimitedText(APathes, u';')) {
        const QString item = rawItem.trimmed();
        if (item.isEmpty())
            continue;
        if (Platform::DirectoryExists(NormalizeFileName(item)))
            return item;
    }
    const QString text = QStringLiteral("Ни один путь из списка ") + APathes + QStringLiteral(" не доступен. ");
    LogRecord(text);
    if (ARaiseException)
        throw ENError(text, -1);
    return QString();
}

QStringList TUpdateEngine::UpdaterArguments(bool AInteractive, const QString& AEngineParams)
{
    QStringList arguments = ParamList();
    arguments << QStringLiteral("/ROOTPROCESS:") + QString::number(Platform::CurrentProcessId());
    if (!AInteractive)
        arguments << QStringLiteral("/UPDATEMODE");
    if (!AEngineParams.isEmpty())
        arguments << AEngineParams;
    return arguments;
}

void TUpdateEngine::StartUpdater(bool AInteractive, const QString& AEngineParams)
{
    const QString program = Platform::ToNativePath(GetExePath() + Platform::UpdaterFileName);
    if (!Platform::StartDetached(program, UpdaterArguments(AInteractive, AEngineParams), Platform::ExecutableFolder()))
        LogRecord(QStringLiteral("Updater start failed: ") + program);
}

void TUpdateEngine::PrepareReplace(const QString& AFileName)
{
    ::PrepareReplace(AFileName);
}

QStringList TUpdateEngine::GetResourceMasks(const QStringList& ANames) const
{
    QStringList masks;
    const TXMLNode container = GetChildNode(FResData, QStringLiteral("RESOURCE"));
    for (const TXMLNode& resource : ChildElements(container)) {
        if (resource.NodeName() != QLatin1String("RESOURCE"))
            continue;
        QString name;
        if (!TryGetAttributeStr(resource, QStringLiteral("NAME"), name) || !ANames.contains(name, Qt::CaseInsensitive))
            continue;
        const TXMLNode items = GetChildNode(resource, QStringLiteral("ITEM"));
        for (const TXMLNode& item : ChildElements(items)) {
            QString path;
            if (TryGetAttributeNonEmpty(item, QStringLiteral("PATH"), path) && !masks.contains(path, Qt::CaseInsensitive))
                masks << path;
        }
    }
    return masks;
}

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
    std::unique_ptr<TFilesList> shareList;
    if (!TFilesList::BuildFileList(AMasks, FUpdatePath, shareList))
        RaiseLogged(invalidShare);
    std::unique_ptr<TFilesList> localList;
    if (TFilesList::BuildFileList(AMasks, FExePath, localList)) {
        // The transaction's own files (new copies kept for the next run, backups) are not part
        // of the installation: a mask such as "DIR\*.*" must not count them as files to delete.
        for (int i = localList->Count() - 1; i >= 0; --i)
            if (IsTransactionFile(localList->Strings(i)))
                localList->Delete(i);
    }

    QStringList changed;
    for (int i = 0; i < shareList->Count(); ++i) {
        const QString& key = shareList->Strings(i);
        // A file matched by two masks is listed twice but is one change. Names that differ only
        // in case are one name to the transaction, which records the first of them only: a
        // second spelling would be moved aside and never put back, so it is left alone.
        if (i > 0 && shareList->CompareStrings(shareList->Strings(i - 1), key) == 0)
            continue;
        int first = -1;
        if (localList && localList->Find(key, first)) {
            // Among the local names equal but for case, the one spelt like the share's is this
            // file; without one, the first stands for it.
            int found = first;
            for (int j = first; j < localList->Count() && localList->CompareStrings(localList->Strings(j), key) == 0; ++j)
                if (localList->Strings(j) == key) {
                    found = j;
                    break;
                }
            if (!shareList->Data(i)->Equals(localList->Data(found)))
                changed << key;
            const QString localKey = localList->Strings(found);
            for (int j = localList->Count() - 1; j >= first; --j)
                if (localList->Strings(j) == localKey)
                    localList->Delete(j);
        } else {
            changed << key;
        }
    }
    // Local files absent from the share, one per name ignoring case. A name the share holds in
    // this very spelling stays; another spelling of a name copied in this run waits for a later
    // run, for the reason above.
    QSet<QString> shareNames, changedKeys;
    for (int i = 0; i < shareList->Count(); ++i)
        shareNames.insert(shareList->Strings(i));
    for (const QString& path : changed)
        changedKeys.insert(path.toCaseFolded());
    QStringList deleted;
    if (localList)
        for (int i = 0; i < localList->Count(); ++i) {
            const QString& key = localList->Strings(i);
            if ((i == 0 || localList->CompareStrings(localList->Strings(i - 1), key) != 0) && !shareNames.contains(key)
                && !changedKeys.contains(key.toCaseFolded()))
                deleted << key;
        }

    // Inventory keys come from folder listings; still, nothing outside the installation folder
    // is ever touched, whatever a listing returned.
    for (const QStringList* list : {&changed, &deleted})
        for (const QString& path : *list)
            if (!IsPathInsideRoot(path))
                RaiseLogged(QStringLiteral("Недопустимое имя файла: ") + path);

    if (FProgForm)
        FProgForm->SetMax(int(changed.size() + deleted.size()));
    for (const QString& path : changed)
        AVisitor(path, 0);
    for (const QString& path : deleted)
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
    struct TCleanup {
        TUpdateFromShare* Self;
        ~TCleanup()
        {
            TUpdaterTransaction::GlobalFreeInstance();
            Self->FProgForm.reset();
        }
    } cleanup{this};
    if (ShowUpdateProgress) {
        FProgForm = Presenter().CreateProgressForm();
        FProgForm->SetCaption(QStringLiteral("Обновление файлов программы"));
        FProgForm->SetStatusText(QStringLiteral("Процесс обновления.."));
        FProgForm->Show();
    }
    TUpdaterTransaction::GlobalInitInstance();
    try {
        ForEachChange(masks, [this](const QString& APath, int AAction) { ApplyShareChange(APath, AAction); });
        TUpdaterTransaction::GlobalCommitChanges();
    } catch (...) {
        TUpdaterTransaction::GlobalRollbackChanges();
        throw;
    }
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
    // Not flushed here: the transaction flushes each file it takes in (AddChange) before a commit.
    if (!reuse && !Platform::CopyFile(source, newFile, false, false))
        RaiseLogged(QStringLiteral("Не удалось обновить файл: ") + ARelPath);
    TUpdaterTransaction::GlobalAddChange(newFile, actCopy);
}
