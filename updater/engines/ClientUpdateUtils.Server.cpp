// The update engine that brings the installation in step with the application server.
#include "updater/engines/ClientUpdateUtils.h"

#include "common/IntText.h"
#include "common/BootLog.h"
#include "common/KsFileUtils.h"
#include "common/NError.h"
#include "common/Presenter.h"
#include "common/XMLPr.h"
#include "updater/inventory/ClientUpdateClasses.h"
#include "platform/Files.h"
#include "platform/Names.h"
#include "updater/transaction/UpdaterTransaction.h"
#include "common/NDataTypes.h"
#include "server/documents/NServerDocs.h"
#include "server/session/NServerMain.h"
#include "server/tasks/NServerExec.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>

#include <zlib.h>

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

namespace {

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

QString AttrText(const TXMLNode& ANode, const QString& AName)
{
    QString value;
    TryGetAttributeStr(ANode, AName, value);
    return value;
}

} // namespace

TUpdateFromServer::TUpdateFromServer() = default;

TUpdateFromServer::~TUpdateFromServer() = default;

TNServer& TUpdateFromServer::Server() const
{
    return FUpdateServer ? *FUpdateServer : NServer();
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
    const TXMLNode root = BuildClientUpdate(QStringLiteral("compare_files"));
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
    const auto closeProgress = qScopeGuard([this] { FProgForm.reset(); });
    if (ShowUpdateProgress && !files.isEmpty()) {
        FProgForm = Presenter().CreateProgressForm();
        FProgForm->SetCaption(QStringLiteral("Обновление файлов программы"));
        FProgForm->SetMax(int(files.size()));
        FProgForm->SetStatusText(QStringLiteral("Процесс обновления.."));
        FProgForm->Show();
    }
    TUpdateRun run(FExePath);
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
    run.Commit();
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

    const int replacedMode = Platform::FileExists(target) ? Platform::FilePermissions(target) : -1;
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
            const TXMLNode request = BuildClientUpdate(QStringLiteral("get_file"));
            SetTaskAttribute(request, QStringLiteral("file_name"), AName);
            SetTaskAttribute(request, QStringLiteral("max_size"), 100000);
            SetTaskAttribute(request, QStringLiteral("offset"), offset);
            const TXMLNode root = ExecTask(request);
            const QList<TXMLNode> fileElements = FileElements(root);
            if (fileElements.isEmpty())
                RaiseLogged(QStringLiteral("Сервер не передал данные файла: ") + AName);
            const TXMLNode data = fileElements.first();
            QByteArray bytes;
            const QString base64 = data.Text().simplified().remove(u' ');
            if (!base64.isEmpty()) {
                auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded)
                    RaiseLogged(QStringLiteral("Сервер передал искаженные данные файла: ") + AName);
                bytes = *decoded;
                const qint64 partSize = StrToInt(AttrText(root, QStringLiteral("part_size")), TIntForm::Trimmed);
                if (partSize != bytes.size())
                    throw Exception(QStringLiteral("Assertion failure: the chunk of %1 has %2 bytes, part_size %3")
                                        .arg(AName).arg(bytes.size()).arg(partSize));
                if (file.write(bytes) != bytes.size())
                    RaiseLogged(QStringLiteral("Не удалось обновить файл: ") + AName);
                crc = quint32(crc32(crc, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
            }
            finished = StrToBoolText(AttrText(root, QStringLiteral("finished")));
            time = AttrText(root, QStringLiteral("time"));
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
    Platform::SetReplacementMode(newFile, replacedMode);
    TUpdaterTransaction::GlobalAddChange(newFile, actCopy);
}
