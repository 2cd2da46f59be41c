// TChunkWriter: takes the answers of one file's download in turn and writes their chunks one
// chunk behind the requests; ReadFileChunk, one answer read the same way into memory.
#include "updater/engines/ChunkWriter.h"

#include "common/NError.h"

#include <QBuffer>

#include <zlib.h>

TChunkWriter::TChunkWriter(const QString& AName, QIODevice& ADevice, quint32 ACRC, qint64 AMaxSize)
    : FName(AName), FDevice(ADevice), FCRC(ACRC), FMaxSize(AMaxSize)
{
}

TChunkWriter::~TChunkWriter()
{
    {
        std::lock_guard lock(FLock);
        FStop = true;
    }
    FWake.notify_all();
    if (FThread.joinable())
        FThread.join();
}

TChunkAnswer TChunkWriter::Put(const TXMLNode& ARoot)
{
    Wait();
    const TChunkAnswer answer(ARoot, FName);
    // The chunk is decoded, checked and written while the next one is on the wire; part_size
    // gives the next offset now, and the writer holds the chunk to it. The answer's own faults
    // are raised after the chunk's.
    if (answer.HasData())
        PutChunk(answer, answer.Finished());
    if (!answer.FieldsValid()) {
        Wait();
        answer.CheckFields();
    }
    return answer;
}

void TChunkWriter::Wait()
{
    TState state;
    {
        std::unique_lock lock(FLock);
        FIdle.wait(lock, [this] { return !FBusy; });
        state = FState;
    }
    switch (state) {
    case wsOk:
        return;
    case wsGarbled:
        RaiseLogged(QStringLiteral("Сервер передал искаженные данные файла: ") + FName);
    case wsWriteFailed:
        RaiseLogged(QStringLiteral("Не удалось обновить файл: ") + FName);
    case wsRaised:
        std::rethrow_exception(FFailure);
    }
}

void TChunkWriter::PutChunk(const TChunkAnswer& AAnswer, bool ALast)
{
    if (!FThread.joinable()) {
        if (ALast) {
            if (FState == wsOk)
                Handle(AAnswer);
            return;
        }
        FThread = std::thread([this] { Run(); });
    }
    std::unique_lock lock(FLock);
    FIdle.wait(lock, [this] { return !FBusy; });
    FAnswer = AAnswer;
    FBusy = true;
    FWake.notify_all();
}

void TChunkWriter::Run()
{
    std::unique_lock lock(FLock);
    for (;;) {
        FWake.wait(lock, [this] { return FBusy || FStop; });
        if (!FBusy)
            return;
        std::optional<TChunkAnswer> answer = std::move(FAnswer);
        FAnswer.reset();
        const bool skip = FState != wsOk;
        lock.unlock();
        if (!skip)
            Handle(*answer);
        // The answer's document may be freed here, off the requesting thread.
        answer.reset();
        lock.lock();
        FBusy = false;
        FIdle.notify_all();
    }
}

void TChunkWriter::Handle(const TChunkAnswer& AAnswer)
{
    TState state = wsOk;
    std::exception_ptr failure;
    try {
        state = Write(AAnswer);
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

TChunkWriter::TState TChunkWriter::Write(const TChunkAnswer& AAnswer)
{
    if (!AAnswer.Decode(FBytes, FMaxSize))
        return wsGarbled;
    if (FDevice.write(FBytes) != FBytes.size())
        return wsWriteFailed;
    FCRC = quint32(crc32(FCRC, reinterpret_cast<const Bytef*>(FBytes.constData()), uInt(FBytes.size())));
    return wsOk;
}

TFileChunk ReadFileChunk(const TXMLNode& ARoot, const QString& AName, qint64 AMaxSize)
{
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    TFileChunk chunk;
    {
        TChunkWriter writer(AName, bytes, 0, AMaxSize);
        const TChunkAnswer answer = writer.Put(ARoot);
        writer.Wait();
        chunk.Finished = answer.Finished();
        chunk.Time = answer.Time();
    }
    chunk.Bytes = bytes.data();
    return chunk;
}
