// The update engine that brings the installation in step with the application server.
#include "updater/engines/ClientUpdateUtils.h"

#include "updater/engines/ChunkWriter.h"
#include "updater/engines/ServerAnswers.h"

#include "common/BootLog.h"
#include "common/KsFileUtils.h"
#include "common/NError.h"
#include "common/Presenter.h"
#include "common/Sha256.h"
#include "common/XMLPr.h"
#include "updater/engines/ReleaseCheck.h"
#include "updater/inventory/ClientUpdateClasses.h"
#include "platform/FileOwner.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/Names.h"
#include "updater/transaction/UpdaterTransaction.h"
#include "common/NDataTypes.h"
#include "server/documents/NServerDocs.h"
#include "server/connection/NServerTransfer.h"
#include "server/jobs/NServerJobs.h"
#include "server/session/NServerMain.h"
#include "server/session/NServerSendAhead.h"
#include "server/tasks/NServerExec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <zlib.h>

namespace {

// A size for the user: megabytes with one decimal, as Russian writes them ("12,5 МБ").
QString MegabytesText(qint64 ABytes)
{
    return QString::number(double(ABytes) / (1024.0 * 1024.0), 'f', 1).replace(u'.', u',') + QStringLiteral(" МБ");
}

// Raises ENError (-1) when the downloads do not fit where they go: per file system, the size of
// each download (its ".~new" file and the server's SIZE), less what that file holds of it already
// from an earlier run, in whole blocks. Downloads of unknown size (negative) are not counted.
void CheckRoomForDownloads(const QList<QPair<QString, qint64>>& ADownloads)
{
    constexpr qint64 Block = 4096;
    struct TRoom {
        QStorageInfo Storage;
        QString Folder; // the first folder written to there, to name in the message
        qint64 Needed = 0;
    };
    QMap<QString, TRoom> rooms;
    for (const auto& [newFile, size] : ADownloads) {
        if (size < 0)
            continue;
        // The nearest folder that exists holds the file system the file will be written to.
        QString folder = Platform::ToNativePath(Platform::ExtractFilePath(newFile));
        while (!Platform::DirectoryExists(folder) && folder.size() > 1)
            folder = QFileInfo(QDir::cleanPath(folder)).path();
        const QStorageInfo storage(folder);
        if (!storage.isValid())
            continue;
        TRoom& room = rooms[storage.rootPath()];
        if (room.Folder.isEmpty()) {
            room.Storage = storage;
            room.Folder = QDir::cleanPath(folder);
        }
        const qint64 kept = std::max<qint64>(0, Platform::FileSize(newFile));
        room.Needed += (std::max<qint64>(0, size - kept) + Block - 1) / Block * Block;
    }
    for (const TRoom& room : rooms) {
        const qint64 available = room.Storage.bytesAvailable();
        if (available >= 0 && room.Needed > available)
            RaiseLogged(QStringLiteral("Недостаточно места на диске для обновления: требуется %1, свободно %2.\r\rПапка: %3")
                            .arg(MegabytesText(room.Needed), MegabytesText(available), room.Folder));
    }
}

// Raises the failure to write the download of the server's file AName into ANewFile, with the
// system's reason; kept as this thread's last file failure too.
[[noreturn]] void RaiseWriteFailure(const QString& AName, const QString& ANewFile, int AError)
{
    Platform::SetFileFailure(AError, ANewFile);
    RaiseFileError(QStringLiteral("Не удалось обновить файл: ") + AName, Platform::LastFileFailure());
}

} // namespace

TUpdateFromServer::TUpdateFromServer(const TUpdaterParams& AParams)
    : TUpdateEngine(AParams), FParams(AParams), FChunkStep(MaxChunkSize)
{
}

TUpdateFromServer::~TUpdateFromServer() = default;

TNServer& TUpdateFromServer::Server() const
{
    return FUpdateServer ? *FUpdateServer : NServer();
}

void TUpdateFromServer::BeginUpdate()
{
    LogRecord(QStringLiteral("Update from server..."));
    std::unique_ptr<TNServer> server;
    if (GetUpdateServerConnection(FParams, server))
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
    INServerSession* session = FAhead ? static_cast<INServerSession*>(FAhead.get()) : &Server();
    const QString result = CreateNServerTask(session, ATask)->ExecStr();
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
        RaiseLogged(QStringLiteral("Указанный путь: ") + Platform::ToNativePath(FExePath) + QStringLiteral(" не доступен. "));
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
        const QString name = AnswerAttr(entry, QStringLiteral("NAME"));
        if (!IsPathInsideRoot(name))
            RaiseLogged(QStringLiteral("Недопустимое имя файла: ") + name);
    }
    // With a release check the signed manifest comes first, from the same server, and every file
    // the server names for copying must be one it lists (ExpectedSize raises), before anything
    // is fetched.
    if (FReleaseCheck)
        AcceptServerManifest();
    // The downloads must fit before the first one begins: a disk that fills during the run
    // would leave nothing updated and nothing free. With a release check each download is held
    // to the manifest's size, so that is the room it takes, whatever the compare answer says.
    QList<QPair<QString, qint64>> downloads;
    // Nothing outside the release's scope, and nothing it lists, is deleted on an answer's word.
    if (FReleaseCheck)
        for (const TXMLNode& entry : files)
            if (AnswerAttr(entry, QStringLiteral("action")) == QLatin1String("delete"))
                FReleaseCheck->CheckDelete(AnswerAttr(entry, QStringLiteral("NAME")));
    for (const TXMLNode& entry : files)
        if (AnswerAttr(entry, QStringLiteral("action")) == QLatin1String("copy")) {
            const QString name = AnswerAttr(entry, QStringLiteral("NAME"));
            downloads.append({NewFileName(name), FReleaseCheck ? FReleaseCheck->ExpectedSize(name) : ServerSize(entry)});
        }
    CheckRoomForDownloads(downloads);

    FProgForm.reset();
    const auto closeProgress = qScopeGuard([this] { FProgForm.reset(); });
    if (FShowProgress && !files.isEmpty()) {
        FProgForm = Presenter().CreateProgressForm();
        FProgForm->SetCaption(QStringLiteral("Обновление файлов программы"));
        FProgForm->SetMax(int(files.size()));
        FProgForm->SetStatusText(QStringLiteral("Процесс обновления.."));
        FProgForm->Show();
    }
    TUpdateRun run(FExePath);
    FAhead = std::make_unique<TNServerSendAhead>(Server());
    const auto dropAhead = qScopeGuard([this] {
        FAhead.reset();
        FNextFileRequest.clear();
    });
    QString status;
    Platform::SetFileFailure(0, QString());
    // On a lack of space the downloads this run has not taken into its transaction (the one cut
    // short, and parts kept by earlier runs) give their room back; the complete ones it took
    // stay for the next run.
    auto givesRoomBack = qScopeGuard([&] {
        const int error = Platform::LastFileFailure().Error;
        if (error != ENOSPC && error != EDQUOT)
            return;
        const QStringList taken = TUpdaterTransaction::GlobalChanges();
        for (const auto& download : std::as_const(downloads))
            if (!taken.contains(download.first) && Platform::DeleteFile(download.first))
                LogRecord(QStringLiteral("Partial download removed: ") + Platform::ToNativePath(download.first));
    });
    for (qsizetype i = 0; i < files.size(); ++i) {
        const TXMLNode& entry = files[i];
        const QString action = AnswerAttr(entry, QStringLiteral("action"));
        const QString name = AnswerAttr(entry, QStringLiteral("NAME"));
        if (action == QLatin1String("delete")) {
            ::PrepareReplace(JoinPath(FExePath, name));
            status = QStringLiteral("Удаляется файл: ") + name;
        } else if (action == QLatin1String("copy")) {
            // The next file to download starts at 0 unless an earlier run left its ".~new".
            FNextFileRequest.clear();
            for (qsizetype j = i + 1; j < files.size(); ++j) {
                if (AnswerAttr(files[j], QStringLiteral("action")) != QLatin1String("copy"))
                    continue;
                const QString next = AnswerAttr(files[j], QStringLiteral("NAME"));
                if (!Platform::FileExists(NewFileName(next)))
                    FNextFileRequest = ChunkRequestText(next, 0);
                break;
            }
            // Checked, a file is fetched up to the manifest's size and no further.
            DownloadFile(name, ServerCRC(entry), FReleaseCheck ? FReleaseCheck->ExpectedSize(name) : ServerSize(entry));
            status = QStringLiteral("Копируется файл: ") + name;
        }
        if (FProgForm)
            FProgForm->SetStatus(status);
    }
    FAhead.reset();
    if (FReleaseCheck)
        FReleaseCheck->CheckInstallation(FExePath, GetResourceMasks(ANames));
    givesRoomBack.dismiss();
    run.Commit();
    if (FReleaseCheck)
        FReleaseCheck->Remember();
}

QString TUpdateFromServer::NewFileName(const QString& AName) const
{
    // The CORBA client library in use is never replaced in place: the new one arrives beside it.
    QString targetName = AName;
    QString bare = AName;
    if (bare.startsWith(u'\\'))
        bare.remove(0, 1);
    if (bare.toUpper() == Platform::SrvLinkFileName.toUpper())
        targetName = QStringLiteral("\\") + Platform::SrvLinkArrivalName;
    return CollapseBackslashes(FExePath + u'\\' + targetName) + QStringLiteral(".~new");
}

namespace {

TXMLNode ChunkRequest(const QString& AName, qint64 AOffset)
{
    const TXMLNode request = BuildClientUpdate(QStringLiteral("get_file"));
    SetTaskAttribute(request, QStringLiteral("file_name"), AName);
    SetTaskAttribute(request, QStringLiteral("max_size"), MaxChunkSize);
    SetTaskAttribute(request, QStringLiteral("offset"), AOffset);
    return request;
}

} // namespace

std::optional<QByteArray> TUpdateFromServer::FetchSmallFile(const QString& AName, qint64 AMax)
{
    QByteArray bytes;
    // Chunks: a server that stops sending them is a stall, however long the tasks it computes.
    TNServerTransferScope transfer;
    try {
        int emptyRounds = 0;
        for (bool finished = false; !finished && bytes.size() <= AMax;) {
            const TFileChunk chunk = ReadFileChunk(ExecTask(ChunkRequest(AName, bytes.size())), AName, MaxChunkSize);
            bytes += chunk.Bytes;
            finished = chunk.Finished;
            emptyRounds = chunk.Bytes.isEmpty() && !finished ? emptyRounds + 1 : 0;
            if (emptyRounds >= 2)
                RaiseLogged(QStringLiteral("Сервер не передает данные файла: ") + AName);
        }
    } catch (const ENError& e) {
        // A lost connection is no answer; any other failure means the server did not give the file.
        if (e.Code() == ENError::ConnectionLostCode)
            throw;
        LogRecord(QStringLiteral("Not received: ") + AName + QStringLiteral(": ") + e.Msg());
        return std::nullopt;
    }
    return bytes;
}

void TUpdateFromServer::AcceptServerManifest()
{
    const std::optional<QByteArray> manifest = FetchSmallFile(TReleaseManifest::FileName, TReleaseManifest::MaxTextSize);
    const std::optional<QByteArray> signature = FetchSmallFile(TReleaseManifest::SignatureName, TReleaseManifest::MaxSignatureSize);
    FReleaseCheck->Accept(manifest ? &*manifest : nullptr, signature ? &*signature : nullptr);
}

QString TUpdateFromServer::ChunkRequestText(const QString& AName, qint64 AOffset) const
{
    const TXMLNode request = ChunkRequest(AName, AOffset);
    PrepareJobTask(request, true, Server().ServerCompression());
    return request.XML();
}

void TUpdateFromServer::DownloadFile(const QString& AName, quint32 ACRC, qint64 ASize)
{
    const QString fullName = CollapseBackslashes(FExePath + u'\\' + AName);
    LogRecord(QStringLiteral("Копируется файл: ") + Platform::ToNativePath(fullName));
    if (!Platform::ForceDirectories(Platform::ExtractFilePath(fullName)))
        RaiseFileError(QStringLiteral("Не удалось обновить файл: ") + AName, Platform::LastFileFailure());

    const QString newFile = NewFileName(AName);
    const QString target = newFile.chopped(5);

    const int replacedMode = Platform::FileExists(target) ? Platform::FilePermissions(target) : -1;
    ::PrepareReplace(target);

    // A ".~new" that another user's run left in a shared installation cannot be finished nor
    // given its mode by this user: it goes, and the file comes whole.
    if (Platform::FileExists(newFile) && !Platform::OwnFile(newFile)) {
        if (!Platform::DeleteFile(newFile))
            RaiseFileError(QStringLiteral("Не удалось обновить файл: ") + AName, Platform::LastFileFailure());
        LogRecord(QStringLiteral("Companion of another user replaced: ") + Platform::ToNativePath(newFile));
    }
    // A ".~new" of an earlier run is taken whole when its CRC-32 is the server's; otherwise, with
    // a CRC-32 to check the end result against, the download goes on at its length.
    const quint32 emptyCRC = quint32(crc32(0, nullptr, 0));
    bool reuse = false;
    qint64 keptSize = 0;
    quint32 keptCRC = emptyCRC;
    // With a release check a kept copy is hashed again instead: taken when it is the release's
    // file, continued when it is shorter, and fetched anew when it cannot be the release's.
    const bool kept = Platform::FileExists(newFile) || QFileInfo(Platform::ToNativePath(newFile)).isSymLink();
    if (FReleaseCheck && kept) {
        switch (FReleaseCheck->Kept(AName, newFile)) {
        case TReleaseCheck::kpRelease:
            reuse = true;
            break;
        case TReleaseCheck::kpPart:
            keptCRC = FileCRC32(newFile);
            keptSize = Platform::FileSize(newFile);
            break;
        case TReleaseCheck::kpDiscarded:
            break;
        }
    } else if (ACRC != 0 && kept) {
        keptCRC = FileCRC32(newFile);
        reuse = keptCRC == ACRC;
        keptSize = Platform::FileSize(newFile);
    }
    if (!reuse) {
        QString time;
        // With a release check a file fetched from its start is hashed as its bytes pass; one
        // fetched on from a part kept is hashed before the commit.
        std::optional<TSha256> hash;
        if (FReleaseCheck && keptSize == 0)
            hash.emplace();
        quint32 crc = keptSize > 0 ? FetchFile(AName, newFile, keptSize, keptCRC, ASize, time)
                                   : FetchFile(AName, newFile, 0, emptyCRC, ASize, time, hash ? &*hash : nullptr);
        // The part kept was not the start of the server's file (changed since, or damaged): the
        // whole file once more.
        // Checked, the part and what followed it must make the release's file.
        if (keptSize > 0 && (crc != ACRC || (FReleaseCheck && FReleaseCheck->Kept(AName, newFile) != TReleaseCheck::kpRelease))) {
            if (FReleaseCheck)
                hash.emplace();
            crc = FetchFile(AName, newFile, 0, emptyCRC, ASize, time, hash ? &*hash : nullptr);
        }
        // A transfer that arrived damaged is never committed.
        if (ACRC != 0 && crc != ACRC) {
            Platform::DeleteFile(newFile);
            RaiseLogged(QStringLiteral("Файл ") + AName + QStringLiteral(" получен с ошибкой: контрольная сумма не совпадает с серверной."));
        }
        if (hash) {
            const qint64 size = hash->Size();
            // A refused copy is not kept for a later run to stumble on.
            try {
                FReleaseCheck->Brought(AName, newFile, size, hash->Final());
            } catch (...) {
                Platform::DeleteFile(newFile);
                throw;
            }
        }
        const TDateTime fileTime = Platform::FileDateToDateTime(Platform::DateTimeToFileDate(XMLStrToDateTime(time)));
        Platform::SetLastWriteTime(newFile, fileTime);
    }
    // A program that lost its mode on the way would no longer run: no commit without it.
    if (!Platform::SetReplacementMode(newFile, replacedMode))
        RaiseFileError(QStringLiteral("Не удалось обновить файл: ") + AName, Platform::LastFileFailure());
    TUpdaterTransaction::GlobalAddChange(newFile, actCopy);
}

quint32 TUpdateFromServer::FetchFile(const QString& AName, const QString& ANewFile, qint64 AOffset, quint32 ACRC,
                                     qint64 ASize, QString& ATime, TSha256* AHash)
{
    // Unbuffered: a write that fails fails at once, with its own error number.
    QFile file(Platform::ToNativePath(ANewFile));
    const bool opened = AOffset > 0 ? file.open(QIODevice::ReadWrite | QIODevice::Unbuffered) && file.seek(AOffset)
                                    : file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    if (!opened)
        RaiseWriteFailure(AName, ANewFile, errno);
    qint64 offset = AOffset;
    {
        // Chunks: a server that stops sending them is a stall, however long the tasks it computes.
        TNServerTransferScope transfer;
        TChunkWriter writer(AName, file, ACRC, MaxChunkSize, AHash);
        bool finished = false;
        int emptyRounds = 0;
        while (!finished) {
            const TXMLNode request = ChunkRequest(AName, offset);
            // While the answer is handled, the next request is on its way: the chunk after this
            // one while the server's size says there is one, else the next file's first.
            // A resumed download may be fetched whole again afterwards: no next file then.
            if (FAhead) {
                const QString next = ASize >= 0 && offset + FChunkStep < ASize ? ChunkRequestText(AName, offset + FChunkStep)
                                     : AOffset == 0                           ? FNextFileRequest
                                                                              : QString();
                if (!next.isEmpty())
                    FAhead->FollowWith(ChunkRequestText(AName, offset), next);
            }
            // The failure of the chunk before is raised here on the requesting thread; this
            // chunk is decoded, checked and written while the next one is on the wire.
            const TChunkAnswer answer = writer.Put(ExecTask(request));
            finished = answer.Finished();
            const qint64 size = answer.Size();
            // The server's chunks may be smaller than asked: the next request sent ahead takes
            // the size of the last one that did not end its file.
            if (!finished && size > 0)
                FChunkStep = size;
            ATime = answer.Time();
            // The windows stay alive; the user's input waits until the download is over.
            Platform::PumpEvents();
            offset += size;
            // Checked, the file ends where the manifest says: a server that sends more is stopped.
            if (FReleaseCheck && offset > ASize) {
                writer.Wait();
                TReleaseCheck::RaiseTooLong(AName, ASize);
            }
            if (FProgForm)
                FProgForm->SetTransfer(AName, offset, ASize);
            // A server that keeps sending nothing would be asked again for ever.
            emptyRounds = size == 0 && !finished ? emptyRounds + 1 : 0;
            if (emptyRounds >= 2) {
                writer.Wait();
                RaiseLogged(QStringLiteral("Сервер не передает данные файла: ") + AName);
            }
        }
        writer.Wait();
        ACRC = writer.CRC();
    }
    // Written straight through (unbuffered): the commit flushes every new file to disk at once.
    if (!file.resize(offset))
        RaiseWriteFailure(AName, ANewFile, errno);
    file.close();
    return ACRC;
}
