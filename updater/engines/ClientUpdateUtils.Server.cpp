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
#include "server/jobs/NServerJobs.h"
#include "server/session/NServerMain.h"
#include "server/tasks/NServerExec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStorageInfo>
#include <QScopeGuard>
#include <QThread>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>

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

qint64 ServerSize(const TXMLNode& AEntry)
{
    QString text;
    if (!TryGetAttributeStr(AEntry, QStringLiteral("SIZE"), text))
        return -1;
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok && value >= 0 ? value : -1;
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

// The values of the text and CDATA nodes below ANode, in document order (the parts of its Text).
void TextPieces(const TXMLNode& ANode, QVarLengthArray<std::string_view, 4>& APieces)
{
    ANode.ForEachTextValue([&](const char* AValue) { APieces.append(std::string_view(AValue)); });
}

bool IsAsciiBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// True when the element's text holds anything but blanks. Looks at the first characters only,
// unless the text begins with other than ASCII.
bool HasBase64Text(const TXMLNode& AData)
{
    QVarLengthArray<std::string_view, 4> pieces;
    TextPieces(AData, pieces);
    for (std::string_view piece : pieces)
        for (char c : piece) {
            if (IsAsciiBlank(c))
                continue;
            if (uchar(c) >= 0x80)
                return !AData.Text().simplified().remove(u' ').isEmpty();
            return true;
        }
    return false;
}

// Decodes base64 text given in pieces into AOut, skipping ASCII blanks, in one pass and without
// a copy of the text; AOut keeps its capacity from call to call. Takes the plain form only (the
// alphabet, blanks, and one or two "=" that complete the last group, with no stray bits): false
// for anything else, which the general decoder then judges.
bool DecodePlainBase64(const QVarLengthArray<std::string_view, 4>& APieces, QByteArray& AOut)
{
    enum : quint8 { Blank = 64, Pad = 65, Bad = 255 };
    static const std::array<quint8, 256> table = [] {
        std::array<quint8, 256> t{};
        t.fill(Bad);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[uchar(alphabet[i])] = quint8(i);
        for (char c : {' ', '\t', '\n', '\r', '\v', '\f'})
            t[uchar(c)] = Blank;
        t[uchar('=')] = Pad;
        return t;
    }();
    qsizetype total = 0;
    for (std::string_view piece : APieces)
        total += qsizetype(piece.size());
    AOut.resize(total / 4 * 3 + 3);
    uchar* out = reinterpret_cast<uchar*>(AOut.data());
    quint32 group = 0;
    int count = 0, pads = 0;
    for (std::string_view piece : APieces) {
        const auto* in = reinterpret_cast<const uchar*>(piece.data());
        const auto* end = in + piece.size();
        while (in != end) {
            // Whole groups of four alphabet characters, the bulk of the text, four at a time.
            if (count == 0 && !pads) {
                while (end - in >= 4) {
                    const quint32 a = table[in[0]], b = table[in[1]], c = table[in[2]], d = table[in[3]];
                    if ((a | b | c | d) >= 64)
                        break;
                    const quint32 bits = a << 18 | b << 12 | c << 6 | d;
                    out[0] = uchar(bits >> 16);
                    out[1] = uchar(bits >> 8);
                    out[2] = uchar(bits);
                    out += 3;
                    in += 4;
                }
                if (in == end)
                    break;
            }
            const quint8 v = table[*in++];
            if (v < 64) {
                if (pads)
                    return false;
                group = group << 6 | v;
                if (++count == 4) {
                    out[0] = uchar(group >> 16);
                    out[1] = uchar(group >> 8);
                    out[2] = uchar(group);
                    out += 3;
                    count = 0;
                    group = 0;
                }
            } else if (v == Pad) {
                if (++pads > 2)
                    return false;
            } else if (v != Blank) {
                return false;
            }
        }
    }
    if (pads) {
        if (count + pads != 4)
            return false;
        if (count == 2) {
            if (group & 0xF)
                return false;
            *out++ = uchar(group >> 4);
        } else {
            if (group & 0x3)
                return false;
            *out++ = uchar(group >> 10);
            *out++ = uchar(group >> 2);
        }
    } else if (count != 0) {
        return false;
    }
    AOut.resize(reinterpret_cast<char*>(out) - AOut.data());
    return true;
}

// Decodes the base64 text of the element AData into ABytes (reused); false when it is no base64.
bool DecodeChunk(const TXMLNode& AData, QByteArray& ABytes)
{
    QVarLengthArray<std::string_view, 4> pieces;
    TextPieces(AData, pieces);
    if (DecodePlainBase64(pieces, ABytes))
        return true;
    const QString base64 = AData.Text().simplified().remove(u' ');
    auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    ABytes = *decoded;
    return true;
}

// A chunk must have the length its part_size gives and never more than was asked for, whatever
// the server claims.
void CheckChunkSize(const QString& AName, const QByteArray& ABytes, const QString& APartSize, qint64 AMaxSize)
{
    const qint64 partSize = StrToInt(APartSize, TIntForm::Trimmed);
    if (partSize != ABytes.size() || ABytes.size() > AMaxSize)
        throw Exception(QStringLiteral("Assertion failure: the chunk of %1 has %2 bytes, part_size %3, at most %4 asked")
                            .arg(AName).arg(ABytes.size()).arg(partSize).arg(AMaxSize));
}

// A size for the user: megabytes with one decimal, as Russian writes them ("12,5 МБ").
QString MegabytesText(qint64 ABytes)
{
    return QString::number(double(ABytes) / (1024.0 * 1024.0), 'f', 1).replace(u'.', u',') + QStringLiteral(" МБ");
}

// Raises the failure to write the download of the server's file AName into ANewFile, with the
// system's reason; kept as this thread's last file failure too.
[[noreturn]] void RaiseWriteFailure(const QString& AName, const QString& ANewFile, int AError)
{
    Platform::SetFileFailure(AError, ANewFile);
    RaiseFileError(QStringLiteral("Не удалось обновить файл: ") + AName, Platform::LastFileFailure());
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

} // namespace

TFileChunk ReadFileChunk(const TXMLNode& ARoot, const QString& AName, qint64 AMaxSize)
{
    TFileChunk chunk;
    const QList<TXMLNode> fileElements = FileElements(ARoot);
    if (fileElements.isEmpty())
        RaiseLogged(QStringLiteral("Сервер не передал данные файла: ") + AName);
    const TXMLNode data = fileElements.first();
    if (HasBase64Text(data)) {
        if (!DecodeChunk(data, chunk.Bytes))
            RaiseLogged(QStringLiteral("Сервер передал искаженные данные файла: ") + AName);
        CheckChunkSize(AName, chunk.Bytes, AttrText(ARoot, QStringLiteral("part_size")), AMaxSize);
    }
    chunk.Finished = StrToBoolText(AttrText(ARoot, QStringLiteral("finished")));
    chunk.Time = AttrText(ARoot, QStringLiteral("time"));
    return chunk;
}

// Decodes, checks, counts into the CRC-32 and writes the chunks of one file on a thread of its
// own, one chunk behind the requests, so that a chunk is handled while the next one is on the
// wire. One chunk at a time: Put waits for the one before. A file of one chunk is handled on the
// calling thread, and the thread is started only for a file of more. A failure is kept for Wait
// to report on the requesting thread; the chunks after it are dropped.
class TUpdateFromServer::TChunkWriter {
public:
    enum TState { wsOk, wsGarbled, wsWriteFailed, wsRaised };

    TChunkWriter(const QString& AName, QFile& AFile, quint32 ACRC) : FName(AName), FFile(AFile), FCRC(ACRC) {}
    ~TChunkWriter()
    {
        {
            std::lock_guard lock(FLock);
            FStop = true;
        }
        FWake.notify_all();
        if (FThread.joinable())
            FThread.join();
    }

    // Hands over the chunk in the element AData (its document stays alive with it) with the
    // size the answer gives it.
    // ALast: the answer says the file ends with this chunk.
    void Put(const TXMLNode& AData, const QString& APartSize, bool ALast)
    {
        if (!FThread.joinable()) {
            if (ALast) {
                if (FState == wsOk)
                    Handle(AData, APartSize);
                return;
            }
            FThread = std::thread([this] { Run(); });
        }
        std::unique_lock lock(FLock);
        FIdle.wait(lock, [this] { return !FBusy; });
        FData = AData;
        FPartSize = APartSize;
        FBusy = true;
        FWake.notify_all();
    }
    // Waits until the chunk handed over is done; the first failure so far, if any.
    TState Wait()
    {
        std::unique_lock lock(FLock);
        FIdle.wait(lock, [this] { return !FBusy; });
        return FState;
    }
    [[noreturn]] void RethrowFailure() const { std::rethrow_exception(FFailure); }
    // The error number of a write that failed (wsWriteFailed), once Wait has returned.
    int WriteError() const { return FWriteError; }
    // The CRC-32 of everything written, once Wait has returned.
    quint32 CRC() const { return FCRC; }

private:
    void Run()
    {
        std::unique_lock lock(FLock);
        for (;;) {
            FWake.wait(lock, [this] { return FBusy || FStop; });
            if (!FBusy)
                return;
            TXMLNode data = std::move(FData);
            const QString partSize = FPartSize;
            const bool skip = FState != wsOk;
            lock.unlock();
            if (!skip)
                Handle(data, partSize);
            data = TXMLNode();
            lock.lock();
            FBusy = false;
            FIdle.notify_all();
        }
    }

    // Writes one chunk and keeps its failure. On the writer's thread, or on the calling one while
    // there is none.
    void Handle(const TXMLNode& AData, const QString& APartSize)
    {
        TState state = wsOk;
        std::exception_ptr failure;
        try {
            state = Write(AData, APartSize);
        } catch (...) {
            state = wsRaised;
            failure = std::current_exception();
        }
        if (state != wsOk) {
            std::lock_guard lock(FLock);
            FState = state;
            FFailure = failure;
        }
    }

    TState Write(const TXMLNode& AData, const QString& APartSize)
    {
        if (!DecodeChunk(AData, FBytes))
            return wsGarbled;
        CheckChunkSize(FName, FBytes, APartSize, MaxChunkSize);
        if (FFile.write(FBytes) != FBytes.size()) {
            FWriteError = errno; // the file is unbuffered: the failed write's own error number
            return wsWriteFailed;
        }
        FCRC = quint32(crc32(FCRC, reinterpret_cast<const Bytef*>(FBytes.constData()), uInt(FBytes.size())));
        return wsOk;
    }

    const QString FName;
    QFile& FFile;
    quint32 FCRC;
    QByteArray FBytes;
    std::mutex FLock;
    std::condition_variable FWake, FIdle;
    TXMLNode FData;
    QString FPartSize;
    bool FBusy = false, FStop = false;
    TState FState = wsOk;
    std::exception_ptr FFailure;
    int FWriteError = 0;
    std::thread FThread;
};

// The session as the engine's requests see it while files are downloaded. Everything goes to the
// engine's session, except that chunk requests can be sent ahead on threads of their own (so on
// other connections of the same session) while the current answer is handled. A job that sends
// exactly the task text sent ahead first gets the answer, or the failure, that exchange brought,
// as if its own exchange had brought it; any other request waits for the exchanges under way to
// end and drops every answer ahead unread. A request is sent ahead only once the answer before it
// is in and starts as a document, never earlier, so the server sees the requests one at a time
// and in the order the engine makes them, and an answer that fails sends nothing more ahead.
// Two threads send: while one decodes the answer that came in, the other already sends the next
// request. At most two exchanges are ahead of the answer the engine handles.
class TUpdateFromServer::TAheadSession final : public INServerSession {
public:
    explicit TAheadSession(TNServer& AServer) : FServer(AServer) {}
    // Waits for the exchanges under way to end and drops their answers.
    ~TAheadSession()
    {
        {
            std::lock_guard lock(FLock);
            FStop = true;
        }
        FWake.notify_all();
        for (std::unique_ptr<QThread>& thread : FThreads)
            if (thread)
                thread->wait();
    }

    // Once the answer of an exchange of the task text ACurrent is in and starts as a document,
    // ANext (not empty) is sent ahead (at once when that answer is in already). Replaces the
    // follow-up set before.
    void FollowWith(const QString& ACurrent, const QString& ANext)
    {
        std::lock_guard lock(FLock);
        for (const TAhead& ahead : FAhead) {
            if (ahead.Task == ACurrent && ahead.Arrived) {
                if (ahead.Document)
                    Queue(ANext);
                return;
            }
        }
        FFollowFor = ACurrent;
        FFollow = ANext;
    }

    void CheckInit() const override { FServer.CheckInit(); }
    bool Active() const override { return FServer.Active(); }
    bool ServerCompression() const override { return FServer.ServerCompression(); }

    void ProcessJob(const QString& ATask, QString& AData) override
    {
        std::unique_lock lock(FLock);
        if (!FAhead.empty() && FAhead.front().Task == ATask) {
            FIdle.wait(lock, [this] { return FAhead.front().Done; });
            TAhead ahead = std::move(FAhead.front());
            FAhead.pop_front();
            AData = std::move(ahead.Answer);
            if (ahead.Failure)
                std::rethrow_exception(ahead.Failure);
            return;
        }
        // Anything else: the answers ahead are of no use, nor is a follow-up of another task.
        if (FFollowFor != ATask) {
            FFollowFor.clear();
            FFollow.clear();
        }
        FIdle.wait(lock, [this] { return FSending == 0; });
        FAhead.clear();
        lock.unlock();
        FServer.ProcessJob(ATask, AData, [&](const QString& AStart) {
            if (ClassifyResult(AStart) != TNServerResultClass::rcDocument)
                return;
            std::lock_guard started(FLock);
            if (!FFollow.isEmpty() && FFollowFor == ATask)
                Queue(FFollow);
        });
    }

    bool CancelJob(int AJob_ID) override { return FServer.CancelJob(AJob_ID); }
    void FetchJob(int AJob_ID, QString& AData) override { FServer.FetchJob(AJob_ID, AData); }
    void GetJobStatus(int AJob_ID, TNServerJobStatus& AData) override { FServer.GetJobStatus(AJob_ID, AData); }
    // A job of this session, run as the engine's session runs its jobs.
    void ExecJob(const TXMLNode& ADoc, bool AWait, TNServerJobResultProc AResultProc, INServerJobPtr& AJob) override
    {
        AJob = CreateNServerJob(this, ADoc, NJobSendOnCaller);
        AJob->Run(AWait, std::move(AResultProc));
    }
    bool AcquireInteractive() override { return FServer.AcquireInteractive(); }
    void EnableInteractive() override { FServer.EnableInteractive(); }

private:
    // An exchange sent ahead: its task text and what it brought.
    struct TAhead {
        QString Task;
        bool Started = false;
        bool Arrived = false;  // its answer's start is known, or it failed
        bool Document = false; // that start is a document's
        bool Done = false;
        QString Answer;
        std::exception_ptr Failure;
    };

    // The entry ahead for ATask that is not done yet (under the lock); null when it was dropped.
    TAhead* Pending(const QString& ATask)
    {
        // The deque keeps its elements in place while only its ends change.
        for (TAhead& ahead : FAhead)
            if (ahead.Task == ATask && !ahead.Done)
                return &ahead;
        return nullptr;
    }

    // Puts ATask (taken, so it may be the follow-up itself) after the exchanges ahead, under the
    // lock, and wakes a thread that sends.
    void Queue(QString ATask)
    {
        FFollowFor.clear();
        FFollow.clear();
        FAhead.emplace_back();
        FAhead.back().Task = std::move(ATask);
        for (std::unique_ptr<QThread>& thread : FThreads) {
            if (!thread) {
                thread.reset(QThread::create([this] { Run(); }));
                thread->start();
            }
        }
        FWake.notify_one();
    }

    // A thread that sends requests ahead, one at a time.
    void Run()
    {
        std::unique_lock lock(FLock);
        for (;;) {
            TAhead* next = nullptr;
            FWake.wait(lock, [&] {
                for (TAhead& ahead : FAhead)
                    if (!ahead.Started) {
                        next = &ahead;
                        break;
                    }
                return next || FStop;
            });
            if (FStop)
                return;
            next->Started = true;
            const QString task = next->Task;
            ++FSending;
            lock.unlock();
            QString answer;
            std::exception_ptr failure;
            try {
                FServer.ProcessJob(task, answer, [&](const QString& AStart) {
                    const bool document = ClassifyResult(AStart) == TNServerResultClass::rcDocument;
                    std::lock_guard started(FLock);
                    TAhead* ahead = Pending(task);
                    if (!ahead)
                        return;
                    ahead->Arrived = true;
                    ahead->Document = document;
                    if (document && !FFollow.isEmpty() && FFollowFor == task)
                        Queue(FFollow);
                });
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            --FSending;
            if (TAhead* ahead = Pending(task)) {
                ahead->Arrived = true;
                ahead->Document = ahead->Document && !failure;
                ahead->Done = true;
                ahead->Answer = std::move(answer);
                ahead->Failure = failure;
            }
            FIdle.notify_all();
        }
    }

    TNServer& FServer;
    std::mutex FLock;
    std::condition_variable FWake, FIdle;
    QString FFollowFor, FFollow;
    std::deque<TAhead> FAhead;
    int FSending = 0;
    bool FStop = false;
    std::array<std::unique_ptr<QThread>, 2> FThreads;
};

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
    // The downloads must fit before the first one begins: a disk that fills during the run
    // would leave nothing updated and nothing free.
    QList<QPair<QString, qint64>> downloads;
    for (const TXMLNode& entry : files)
        if (AttrText(entry, QStringLiteral("action")) == QLatin1String("copy"))
            downloads.append({NewFileName(AttrText(entry, QStringLiteral("NAME"))), ServerSize(entry)});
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
    FAhead = std::make_unique<TAheadSession>(Server());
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
        for (const TXMLNode& entry : files) {
            const QString newFile = NewFileName(AttrText(entry, QStringLiteral("NAME")));
            if (AttrText(entry, QStringLiteral("action")) == QLatin1String("copy") && !taken.contains(newFile) && Platform::DeleteFile(newFile))
                LogRecord(QStringLiteral("Partial download removed: ") + Platform::ToNativePath(newFile));
        }
    });
    for (qsizetype i = 0; i < files.size(); ++i) {
        const TXMLNode& entry = files[i];
        const QString action = AttrText(entry, QStringLiteral("action"));
        const QString name = AttrText(entry, QStringLiteral("NAME"));
        if (action == QLatin1String("delete")) {
            ::PrepareReplace(JoinPath(FExePath, name));
            status = QStringLiteral("Удаляется файл: ") + name;
        } else if (action == QLatin1String("copy")) {
            // The next file to download starts at 0 unless an earlier run left its ".~new".
            FNextFileRequest.clear();
            for (qsizetype j = i + 1; j < files.size(); ++j) {
                if (AttrText(files[j], QStringLiteral("action")) != QLatin1String("copy"))
                    continue;
                const QString next = AttrText(files[j], QStringLiteral("NAME"));
                if (!Platform::FileExists(NewFileName(next)))
                    FNextFileRequest = ChunkRequestText(next, 0);
                break;
            }
            DownloadFile(name, ServerCRC(entry), ServerSize(entry));
            status = QStringLiteral("Копируется файл: ") + name;
        }
        if (FProgForm)
            FProgForm->SetStatus(status);
    }
    FAhead.reset();
    givesRoomBack.dismiss();
    run.Commit();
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
    Platform::ForceDirectories(Platform::ExtractFilePath(fullName));

    const QString newFile = NewFileName(AName);
    const QString target = newFile.chopped(5);

    const int replacedMode = Platform::FileExists(target) ? Platform::FilePermissions(target) : -1;
    ::PrepareReplace(target);

    // A ".~new" of an earlier run is taken whole when its CRC-32 is the server's; otherwise, with
    // a CRC-32 to check the end result against, the download goes on at its length.
    const quint32 emptyCRC = quint32(crc32(0, nullptr, 0));
    bool reuse = false;
    qint64 keptSize = 0;
    quint32 keptCRC = emptyCRC;
    if (ACRC != 0 && Platform::FileExists(newFile)) {
        keptCRC = FileCRC32(newFile);
        reuse = keptCRC == ACRC;
        keptSize = Platform::FileSize(newFile);
    }
    if (!reuse) {
        QString time;
        quint32 crc = keptSize > 0 ? FetchFile(AName, newFile, keptSize, keptCRC, ASize, time) : FetchFile(AName, newFile, 0, emptyCRC, ASize, time);
        // The part kept was not the start of the server's file (changed since, or damaged): the
        // whole file once more.
        if (keptSize > 0 && crc != ACRC)
            crc = FetchFile(AName, newFile, 0, emptyCRC, ASize, time);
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

quint32 TUpdateFromServer::FetchFile(const QString& AName, const QString& ANewFile, qint64 AOffset, quint32 ACRC,
                                     qint64 ASize, QString& ATime)
{
    // Unbuffered: a write that fails fails at once, with its own error number.
    QFile file(Platform::ToNativePath(ANewFile));
    const bool opened = AOffset > 0 ? file.open(QIODevice::ReadWrite | QIODevice::Unbuffered) && file.seek(AOffset)
                                    : file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    if (!opened)
        RaiseWriteFailure(AName, ANewFile, errno);
    qint64 offset = AOffset;
    {
        TChunkWriter writer(AName, file, ACRC);
        // The failure of the chunk before, raised here on the requesting thread.
        const auto check = [&] {
            switch (writer.Wait()) {
            case TChunkWriter::wsOk:
                return;
            case TChunkWriter::wsGarbled:
                RaiseLogged(QStringLiteral("Сервер передал искаженные данные файла: ") + AName);
            case TChunkWriter::wsWriteFailed:
                RaiseWriteFailure(AName, ANewFile, writer.WriteError());
            case TChunkWriter::wsRaised:
                writer.RethrowFailure();
            }
        };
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
            const TXMLNode root = ExecTask(request);
            check();
            const QList<TXMLNode> fileElements = FileElements(root);
            if (fileElements.isEmpty())
                RaiseLogged(QStringLiteral("Сервер не передал данные файла: ") + AName);
            const TXMLNode data = fileElements.first();
            // The end mark is read first (a file of one chunk needs no writer thread); a bad one
            // is raised after the chunk's own faults.
            std::exception_ptr badFinished;
            try {
                finished = StrToBoolText(AttrText(root, QStringLiteral("finished")));
            } catch (...) {
                badFinished = std::current_exception();
            }
            qint64 size = 0;
            if (HasBase64Text(data)) {
                // The chunk is decoded, checked and written while the next one is on the wire;
                // part_size gives the next offset now, and the writer holds the chunk to it.
                const QString partSize = AttrText(root, QStringLiteral("part_size"));
                writer.Put(data, partSize, finished && !badFinished);
                int parsed = 0;
                if (!TryStrToInt(partSize, parsed, TIntForm::Trimmed)) {
                    check();
                    StrToInt(partSize, TIntForm::Trimmed);
                }
                size = parsed;
            }
            if (badFinished) {
                check();
                std::rethrow_exception(badFinished);
            }
            // The server's chunks may be smaller than asked: the next request sent ahead takes
            // the size of the last one that did not end its file.
            if (!finished && size > 0)
                FChunkStep = size;
            ATime = AttrText(root, QStringLiteral("time"));
            QCoreApplication::processEvents();
            offset += size;
            if (FProgForm)
                FProgForm->SetTransfer(AName, offset, ASize);
            // A server that keeps sending nothing would be asked again for ever.
            emptyRounds = size == 0 && !finished ? emptyRounds + 1 : 0;
            if (emptyRounds >= 2) {
                check();
                RaiseLogged(QStringLiteral("Сервер не передает данные файла: ") + AName);
            }
        }
        check();
        ACRC = writer.CRC();
    }
    if (!file.resize(offset))
        RaiseWriteFailure(AName, ANewFile, errno);
    file.close();
    return ACRC;
}
