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
#include "common/NDataTypes.h"
#include "server/session/NServerMain.h"
#include "server/tasks/NServerExec.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QSet>

#include <zlib.h>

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
    return AName.endsWith(QLatin1String(".~new"), Qt::CaseInsensitive) || AName.endsWith(QLatin1String(".~del"), Qt::CaseInsensitive)
           || AName.startsWith(TUpdaterTransaction::JournalName, Qt::CaseInsensitive);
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

TUpdateEngine::~TUpdateEngine() = default;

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
    // A run killed earlier is finished or undone before the folders are compared.
    TUpdaterTransaction::GlobalInitInstance(FExePath);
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
    // Written straight into ".~new": a copy cut short keeps the time of its writing, not the
    // source's, so it is never taken for a complete copy; the commit flushes all copies at once.
    if (!reuse && !Platform::CopyFileContent(source, newFile))
        RaiseLogged(QStringLiteral("Не удалось обновить файл: ") + ARelPath);
    TUpdaterTransaction::GlobalAddChange(newFile, actCopy);
}

// ---- Class services that talk to the server

namespace {

int StrToIntStrict(const QString& AText)
{
    bool ok = false;
    const int value = AText.trimmed().toInt(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(AText));
    return value;
}

} // namespace

void TUpdateEngine::LoadParamsFromServer()
{
    if (!UpdaterParams)
        TUpdaterParams::Init();
    const INServerTaskPtr task = GetNServerTaskIntf(1, QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_resource_description"));
    ApplyServerParams(CleanServerResult(task->ExecStr()));
}

void TUpdateEngine::ApplyServerParams(const QString& AResultText)
{
    const TXMLNode root = LoadXMLRoot(AResultText);
    QString value;
    if (TryGetAttributeNonEmpty(root, QStringLiteral("client_resource_description"), value))
        UpdaterParams->SetResData(XMLStrToStr(value, true));
    if (TryGetAttributeNonEmpty(root, QStringLiteral("client_update_type_default"), value)) {
        UpdaterParams->SetServerUpdateKind(StrToIntStrict(value));
        UpdaterParams->SetTakedServer(true);
    }
    if (TryGetAttributeNonEmpty(root, QStringLiteral("client_share_folder"), value))
        UpdaterParams->SetPath(value);
    if (TryGetAttributeNonEmpty(root, QStringLiteral("client_pathes_list"), value))
        UpdaterParams->SetExPathes(value);
    if (TryGetAttributeNonEmpty(root, QStringLiteral("update_server_ini"), value))
        UpdaterParams->SetConnectionIni(value);
    if (TryGetChildValueStr(root, QStringLiteral("client_updater_params"), value) && !value.trimmed().isEmpty()) {
        const TXMLNode params = LoadXMLRoot(value);
        TXMLNode ini;
        if (FindChildNode(params, QStringLiteral("ini"), ini) && !ini.Text().isEmpty())
            UpdaterParams->SetConnectionIni(ini.Text());
    }
}

bool TUpdateEngine::GetUpdateServerConnection(std::unique_ptr<TNServer>& AServer)
{
    if (!UpdaterParams || UpdaterParams->ConnectionIni().isEmpty())
        return false;
    LogRecord(QStringLiteral("Switching to update server.."));
    AServer = std::make_unique<TNServer>();
    try {
        {
            const std::unique_ptr<TMemIniFile> ini = UpdaterParams->CreateConnectionIniFile();
            AServer->Init(ini.get());
        }
        LogRecord(QStringLiteral("Open connection..."));
        AServer->OpenNoBody();
    } catch (...) {
        AServer.reset();
        throw;
    }
    return true;
}

// ---- TUpdateFromServer

quint32 ServerCRC(const TXMLNode& AEntry)
{
    QString text;
    if (!TryGetAttributeStr(AEntry, QStringLiteral("CRC"), text))
        return 0;
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (ok)
        return quint32(quint64(value) & 0xFFFFFFFFu);
    const qulonglong unsignedValue = text.trimmed().toULongLong(&ok);
    return ok ? quint32(unsignedValue & 0xFFFFFFFFu) : 0;
}

bool StrToBoolText(const QString& AText)
{
    const QString text = AText.trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok || text.isEmpty())
        throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(AText));
    return number != 0;
}

TFileChunk ReadFileChunk(const TXMLNode& ARoot, const QString& AName, qint64 AMaxSize)
{
    TFileChunk chunk;
    const QList<TXMLNode> fileElements = FileElements(ARoot);
    if (fileElements.isEmpty()) {
        ENError error(QStringLiteral("Сервер не передал данные файла: ") + AName, -1);
        LogError(error);
        throw error;
    }
    const QString base64 = fileElements.first().Text().simplified().remove(u' ');
    if (!base64.isEmpty()) {
        auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            ENError error(QStringLiteral("Сервер передал искаженные данные файла: ") + AName, -1);
            LogError(error);
            throw error;
        }
        chunk.Bytes = *decoded;
        QString partText;
        TryGetAttributeStr(ARoot, QStringLiteral("part_size"), partText);
        const qint64 partSize = StrToIntStrict(partText);
        // A chunk is never larger than what was asked for, whatever the server claims.
        if (partSize != chunk.Bytes.size() || chunk.Bytes.size() > AMaxSize)
            throw Exception(QStringLiteral("Assertion failure: the chunk of %1 has %2 bytes, part_size %3, at most %4 asked")
                                .arg(AName).arg(chunk.Bytes.size()).arg(partSize).arg(AMaxSize));
    }
    QString text;
    TryGetAttributeStr(ARoot, QStringLiteral("finished"), text);
    chunk.Finished = StrToBoolText(text);
    TryGetAttributeStr(ARoot, QStringLiteral("time"), chunk.Time);
    return chunk;
}

// Every element named FILE below ARoot, in document order.
QList<TXMLNode> FileElements(const TXMLNode& ARoot)
{
    QList<TXMLNode> result;
    for (pugi::xml_node n = ARoot.Handle().first_child(); n;) {
        if (n.type() == pugi::node_element && QString::fromUtf8(n.name()) == QLatin1String("FILE"))
            result << TXMLNode(ARoot.Document(), n);
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && !n.next_sibling() && n != ARoot.Handle())
            n = n.parent();
        if (!n || n == ARoot.Handle())
            break;
        n = n.next_sibling();
    }
    return result;
}

namespace {

QString AttrText(const TXMLNode& ANode, const QString& AName)
{
    QString value;
    TryGetAttributeStr(ANode, AName, value);
    return value;
}

// The mode a downloaded file takes: that of the file it replaces, else executable when it is a
// program (an ELF header or "#!"), else an ordinary file; the process's umask applies to both.
void SetDownloadedMode(const QString& ANewFile, QFileDevice::Permissions AReplacedMode, bool AHadTarget)
{
    const QString path = Platform::ToNativePath(ANewFile);
    QFile file(path);
    QFileDevice::Permissions mode = AReplacedMode;
    if (!AHadTarget) {
        QByteArray head;
        if (file.open(QIODevice::ReadOnly)) {
            head = file.read(4);
            file.close();
        }
        const bool program = head.startsWith("\x7F" "ELF") || head.startsWith("#!");
        mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        if (program)
            mode |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    }
    file.setPermissions(mode);
}

} // namespace

TUpdateFromServer::TUpdateFromServer() = default;

TUpdateFromServer::~TUpdateFromServer() = default;

TNServer& TUpdateFromServer::Server() const
{
    return FUpdateServer ? *FUpdateServer : NServer();
}

void TUpdateFromServer::RaiseLogged(const QString& AText) const
{
    ENError error(AText, -1);
    LogError(error);
    throw error;
}

void TUpdateFromServer::BeginUpdate()
{
    LogRecord(QStringLiteral("Update from server..."));
    std::unique_ptr<TNServer> server;
    if (GetUpdateServerConnection(server))
        FUpdateServer = std::move(server);
}

void TUpdateFromServer::EndUpdate()
{
    if (!FUpdateServer)
        return;
    LogRecord(QStringLiteral("Switching back to main server.."));
    FUpdateServer.reset();
}

TXMLNode TUpdateFromServer::ExecTask(const TXMLNode& ATask)
{
    const QString result = CreateNServerTask(&Server(), ATask)->ExecStr();
    TXMLNode doc;
    ShowResultMessages(result, doc);
    return FirstChildElement(doc);
}

bool TUpdateFromServer::HasChanges()
{
    return !FileElements(CompareWithServer(FResNames)).isEmpty();
}

TXMLNode TUpdateFromServer::CompareWithServer(const QStringList& ANames)
{
    const TXMLNode root = CreateXMLRoot(QStringLiteral("CLIENTUPDATE"));
    root.Handle().append_attribute("action") = "compare_files";
    TXMLNode files = root;
    files = files.AddChild(QStringLiteral("FILE"));
    AddLocalFiles(GetResourceMasks(ANames), files);
    TXMLNode resources = root;
    resources = resources.AddChild(QStringLiteral("RESOURCE"));
    for (const QString& name : ANames) {
        TXMLNode entry = resources.AddChild(QStringLiteral("RESOURCE"));
        entry.SetAttribute(QStringLiteral("NAME"), name);
    }
    return ExecTask(root);
}

void TUpdateFromServer::AddLocalFiles(const QStringList& AMasks, const TXMLNode& AContainer)
{
    if (!Platform::DirectoryExists(FExePath))
        RaiseLogged(QStringLiteral("Указанный путь: ") + FExePath + QStringLiteral(" не доступен. "));
    std::unique_ptr<TFilesList> list;
    if (!TFilesList::BuildFileList(AMasks, FExePath, list))
        return;
    list->ComputeCRCs();
    TXMLNode container = AContainer;
    for (int i = 0; i < list->Count(); ++i) {
        const QString& name = list->Strings(i);
        // A new copy kept for the next run and a backup are the transaction's, not the client's:
        // listed, the server would have them deleted and the kept copy could not be reused.
        if (IsTransactionFile(name))
            continue;
        TFileInfo* info = list->Data(i);
        TXMLNode entry = container.AddChild(QStringLiteral("FILE"));
        entry.SetAttribute(QStringLiteral("NAME"), name);
        entry.SetAttribute(QStringLiteral("SIZE"), QString::number(info->Size()));
        entry.SetAttribute(QStringLiteral("TIME"), DateTimeToXMLStr(info->FileTime()));
        entry.SetAttribute(QStringLiteral("CRC"), QString::number(info->CRC32()));
    }
}

void TUpdateFromServer::Update(const QStringList& ANames)
{
    LogRecord(QStringLiteral("Synchronize..."));
    // A run killed part-way is finished or undone before the installation is listed.
    TUpdaterTransaction::RecoverInterrupted(FExePath);
    const QList<TXMLNode> files = FileElements(CompareWithServer(ANames));
    LogRecord(QStringLiteral("Changed files: ") + QString::number(files.size()));
    for (const TXMLNode& entry : files) {
        const QString name = AttrText(entry, QStringLiteral("NAME"));
        if (!IsPathInsideRoot(name))
            RaiseLogged(QStringLiteral("Недопустимое имя файла: ") + name);
    }

    FProgForm.reset();
    struct TCleanup {
        TUpdateFromServer* Self;
        ~TCleanup()
        {
            TUpdaterTransaction::GlobalFreeInstance();
            Self->FProgForm.reset();
        }
    } cleanup{this};
    if (ShowUpdateProgress && !files.isEmpty()) {
        FProgForm = Presenter().CreateProgressForm();
        FProgForm->SetCaption(QStringLiteral("Обновление файлов программы"));
        FProgForm->SetMax(int(files.size()));
        FProgForm->SetStatusText(QStringLiteral("Процесс обновления.."));
        FProgForm->Show();
    }
    TUpdaterTransaction::GlobalInitInstance(FExePath);
    try {
        QString status;
        for (const TXMLNode& entry : files) {
            const QString action = AttrText(entry, QStringLiteral("action"));
            const QString name = AttrText(entry, QStringLiteral("NAME"));
            if (action == QLatin1String("delete")) {
                ::PrepareReplace(JoinPath(FExePath, name));
                status = QStringLiteral("Удаляется файл: ") + name;
            } else if (action == QLatin1String("copy")) {
                DownloadFile(name, ServerCRC(entry));
                status = QStringLiteral("Копируется файл: ") + name;
            }
            if (FProgForm)
                FProgForm->SetStatus(status);
        }
        TUpdaterTransaction::GlobalCommitChanges();
    } catch (...) {
        TUpdaterTransaction::GlobalRollbackChanges();
        throw;
    }
}

void TUpdateFromServer::DownloadFile(const QString& AName, quint32 ACRC)
{
    const QString fullName = CollapseBackslashes(FExePath + u'\\' + AName);
    LogRecord(QStringLiteral("Копируется файл: ") + Platform::ToNativePath(fullName));
    Platform::ForceDirectories(Platform::ExtractFilePath(fullName));

    // The CORBA client library in use is never replaced in place: the new one arrives beside it.
    QString targetName = AName;
    QString bare = AName;
    if (bare.startsWith(u'\\'))
        bare.remove(0, 1);
    if (bare.toUpper() == Platform::SrvLinkFileName.toUpper())
        targetName = QStringLiteral("\\") + Platform::SrvLinkArrivalName;
    const QString target = CollapseBackslashes(FExePath + u'\\' + targetName);
    const QString newFile = target + QStringLiteral(".~new");

    const bool hadTarget = Platform::FileExists(target);
    const QFileDevice::Permissions replacedMode = hadTarget ? QFile::permissions(Platform::ToNativePath(target)) : QFileDevice::Permissions();
    ::PrepareReplace(target);

    const bool reuse = ACRC != 0 && Platform::FileExists(newFile) && FileCRC32(newFile) == ACRC;
    if (!reuse) {
        QFile file(Platform::ToNativePath(newFile));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            RaiseLogged(QStringLiteral("Не удалось обновить файл: ") + AName);
        qint64 offset = 0;
        bool finished = false;
        int emptyRounds = 0;
        quint32 crc = quint32(crc32(0, nullptr, 0));
        QString time;
        while (!finished) {
            const TXMLNode request = CreateXMLRoot(QStringLiteral("CLIENTUPDATE"));
            request.Handle().append_attribute("action") = "get_file";
            TXMLNode(request).SetAttribute(QStringLiteral("file_name"), AName);
            TXMLNode(request).SetAttribute(QStringLiteral("max_size"), QString::number(MaxChunkSize));
            TXMLNode(request).SetAttribute(QStringLiteral("offset"), QString::number(offset));
            const TFileChunk chunk = ReadFileChunk(ExecTask(request), AName, MaxChunkSize);
            const QByteArray& bytes = chunk.Bytes;
            if (!bytes.isEmpty()) {
                if (file.write(bytes) != bytes.size())
                    RaiseLogged(QStringLiteral("Не удалось обновить файл: ") + AName);
                crc = quint32(crc32(crc, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
            }
            finished = chunk.Finished;
            time = chunk.Time;
            QCoreApplication::processEvents();
            offset += bytes.size();
            // A server that keeps sending nothing would be asked again for ever.
            emptyRounds = bytes.isEmpty() && !finished ? emptyRounds + 1 : 0;
            if (emptyRounds >= 2)
                RaiseLogged(QStringLiteral("Сервер не передает данные файла: ") + AName);
        }
        file.resize(offset);
        if (!file.flush() || !Platform::FlushFile(newFile)) {
            file.close();
            RaiseLogged(QStringLiteral("Не удалось обновить файл: ") + AName);
        }
        file.close();
        // A transfer that arrived damaged is never committed.
        if (ACRC != 0 && crc != ACRC) {
            Platform::DeleteFile(newFile);
            RaiseLogged(QStringLiteral("Файл ") + AName + QStringLiteral(" получен с ошибкой: контрольная сумма не совпадает с серверной."));
        }
        const TDateTime fileTime = Platform::FileDateToDateTime(Platform::DateTimeToFileDate(XMLStrToDateTime(time)));
        Platform::SetLastWriteTime(newFile, fileTime);
    }
    SetDownloadedMode(newFile, replacedMode, hadTarget);
    TUpdaterTransaction::GlobalAddChange(newFile, actCopy);
}
