// Update engines: the base class with its class-level services and the run both engines update
// inside. The engines themselves: ClientUpdateUtils.Share.cpp and ClientUpdateUtils.Server.cpp.
#include "updater/engines/ClientUpdateUtils.h"

#include "common/IntText.h"
#include "common/DelimitedText.h"
#include "common/KsFileUtils.h"
#include "common/NError.h"
#include "common/Utils.h"
#include "common/XMLPr.h"
#include "updater/engines/ReleaseCheck.h"
#include "updater/params/Updater_Params.h"
#include "platform/Files.h"
#include "platform/Names.h"
#include "platform/Process.h"
#include "startup/KsParamStr.h"
#include "updater/transaction/UpdaterTransaction.h"
#include "server/session/NServerMain.h"
#include "server/tasks/NServerExec.h"

#include "common/KsRegistry.h"
#include "common/Presenter.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

#include <optional>

namespace {

// Keeps the wait cursor up while it lives (only where there is a GUI application).
class TWaitCursor {
public:
    // The cast gives null both without an application object and under a plain QCoreApplication,
    // so console runs never touch the cursor.
    TWaitCursor()
    {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            FSet = true;
        }
    }
    ~TWaitCursor()
    {
        // Qt stacks override cursors, so each set needs exactly one restore. Popping without a
        // push of our own could remove a cursor set by someone else.
        if (FSet)
            QGuiApplication::restoreOverrideCursor();
    }

private:
    bool FSet = false;
};

} // namespace

// ---- TUpdateEngine

TUpdateEngine::TUpdateEngine(const TUpdaterParams& AParams) : FExePath(GetExePath())
{
    // FResNames is derived from FResData, so the tree has to be loaded first.
    FResData = LoadXMLRoot(AParams.ResData());
    FResNames = TUpdaterParams::GetResNames(FResData);
}

TUpdateEngine::~TUpdateEngine() = default;

QString TUpdateEngine::GetExePath()
{
    return IncludeBackslash(Platform::FromNativePath(Platform::ExecutableFolder()));
}

void TUpdateEngine::SetReleaseCheck(std::unique_ptr<TReleaseCheck> ACheck)
{
    // Takes ownership; a check set earlier is destroyed here.
    FReleaseCheck = std::move(ACheck);
}

void TUpdateEngine::SetExePath(const QString& APath)
{
    // Changes only this engine's folder. StartUpdater calls GetExePath() again and so still starts
    // the updater from the running program's folder.
    FExePath = IncludeBackslash(Platform::FromNativePath(APath));
}

// Returns the first listed folder that exists, so order in the list is priority. With "; D:\a
// ;E:\b" and only E:\b present, the blank item is skipped, D:\a fails and "E:\b" is returned. The
// result is the trimmed item as written; the normalized form serves only the existence test. If
// none exists, the failure is logged in either mode, then thrown or returned as an empty string.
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
    // The child gets the id of the process that launches it, in addition to this process's own
    // parameters.
    arguments << QStringLiteral("/ROOTPROCESS:") + QString::number(Platform::CurrentProcessId());
    if (!AInteractive)
        arguments << QStringLiteral("/UPDATEMODE");
    if (!AEngineParams.isEmpty())
        arguments << AEngineParams;
    return arguments;
}

// A failed start is only logged: the caller gets no result and no exception.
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

// Collects the PATH values of the named resources from the loaded description, in document order.
// Names match regardless of case, and paths differing only in case are kept once: "Bin\*.dll"
// followed by "bin\*.DLL" yields just the first.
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

bool TUpdateEngine::IsTransactionFile(const QString& AName)
{
    // The two working suffixes are matched at the end of the name, but the journal by its
    // beginning, so names that extend the journal name count too.
    return AName.endsWith(QLatin1String(".~new"), Qt::CaseInsensitive) || AName.endsWith(QLatin1String(".~del"), Qt::CaseInsensitive)
           || AName.startsWith(TUpdaterTransaction::JournalName, Qt::CaseInsensitive);
}

QString TUpdateEngine::CollapseBackslashes(QString APath)
{
    // One pass, with replaced text not scanned again: four backslashes in a row become two, not
    // one.
    return APath.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
}

void TUpdateEngine::LoadParamsFromServer(TUpdaterParams& AParams)
{
    const INServerTaskPtr task = GetNServerTaskIntf(ptTask, QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_resource_description"));
    ApplyServerParams(AParams, CleanServerResult(task->ExecStr()));
}

// An attribute that is absent or empty leaves the matching parameter as it was, so the server may
// send just a part of the settings.
void TUpdateEngine::ApplyServerParams(TUpdaterParams& AParams, const QString& AResultText)
{
    const TXMLNode root = LoadXMLRoot(AResultText);
    // The values kept for later runs are in effect for this one once set, even when the
    // registry store cannot take them (a full home folder): that is reported as what it is, once,
    // and the run goes on.
    std::optional<ERegistryStoreError> storeError;
    // Catches the registry store error alone and keeps the first one; any other exception still
    // leaves the method.
    const auto keep = [&](const std::function<void()>& ASet) {
        try {
            ASet();
        } catch (const ERegistryStoreError& e) {
            if (!storeError)
                storeError = e;
        }
    };
    QString value;
    // The description is itself XML carried escaped inside an attribute, so it is unescaped before
    // being stored.
    if (TryGetAttributeNonEmpty(root, QStringLiteral("client_resource_description"), value))
        AParams.SetResData(XMLStrToStr(value, true));
    if (TryGetAttributeNonEmpty(root, QStringLiteral("client_update_type_default"), value)) {
        const int kind = StrToInt(value, TIntForm::Trimmed);
        keep([&] { AParams.SetServerUpdateKind(kind); });
        // Stays outside keep, so the flag is set even when storing the kind failed.
        AParams.SetTakedServer(true);
    }
    if (TryGetAttributeNonEmpty(root, QStringLiteral("client_share_folder"), value))
        keep([&] { AParams.SetPath(value); });
    if (TryGetAttributeNonEmpty(root, QStringLiteral("client_pathes_list"), value))
        keep([&] { AParams.SetExPathes(value); });
    // Reported after all three stored settings have been tried, so several failures give one
    // message.
    if (storeError) {
        LogError(*storeError);
        const QString text = FileErrorText(QStringLiteral("Не удалось сохранить настройки обновления в хранилище реестра. "
                                                          "Обновление продолжается с настройками сервера."),
                                           storeError->Failure());
        LogRecord(text);
        ShowMessage(text, MB_OK | MB_ICONWARNING);
    }
    if (TryGetAttributeNonEmpty(root, QStringLiteral("update_server_ini"), value))
        AParams.SetConnectionIni(value);
    // Read after the update_server_ini attribute, so a non-empty ini node here replaces the value
    // set from it.
    if (TryGetChildValueStr(root, QStringLiteral("client_updater_params"), value) && !value.trimmed().isEmpty()) {
        const TXMLNode params = LoadXMLRoot(value);
        TXMLNode ini;
        if (FindChildNode(params, QStringLiteral("ini"), ini) && !ini.Text().isEmpty())
            AParams.SetConnectionIni(ini.Text());
    }
}

// Returns false, leaving AServer untouched, when no connection settings exist. On true, AServer
// owns a server with an open connection.
bool TUpdateEngine::GetUpdateServerConnection(const TUpdaterParams& AParams, std::unique_ptr<TNServer>& AServer)
{
    if (AParams.ConnectionIni().isEmpty())
        return false;
    LogRecord(QStringLiteral("Switching to update server.."));
    AServer = std::make_unique<TNServer>();
    try {
        {
            // The ini object lives only to the end of this block and is gone before the connection
            // is opened.
            const std::unique_ptr<TMemIniFile> ini = AParams.CreateConnectionIniFile();
            AServer->Init(ini.get());
        }
        LogRecord(QStringLiteral("Open connection..."));
        AServer->OpenNoBody();
    } catch (...) {
        // Drops the half-prepared server, so the caller sees an exception and an empty pointer,
        // never an unopened connection.
        AServer.reset();
        throw;
    }
    return true;
}

// ---- TUpdateRun

TUpdateRun::TUpdateRun(const QString& AFolder)
{
    // A destructor does not run for an object whose constructor threw, so the global instance has
    // to be released here.
    try {
        TUpdaterTransaction::GlobalInitInstance(AFolder);
    } catch (...) {
        TUpdaterTransaction::GlobalFreeInstance();
        throw;
    }
}

TUpdateRun::~TUpdateRun()
{
    // Leaving the scope without Commit, by an exception or an early return, undoes the changes.
    // Rollback needs the global instance, so it comes before the release.
    if (!FCommitted)
        TUpdaterTransaction::GlobalRollbackChanges();
    TUpdaterTransaction::GlobalFreeInstance();
}

void TUpdateRun::Commit()
{
    TUpdaterTransaction::GlobalCommitChanges();
    // Set only once the commit has returned; if it throws, the flag stays false and the destructor
    // rolls back.
    FCommitted = true;
}
