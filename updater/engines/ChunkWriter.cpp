// TChunkWriter: takes the answers of one file's download in turn and writes their chunks one
// chunk behind the requests; ReadFileChunk, one answer read the same way into memory.
#include "updater/engines/ChunkWriter.h"

#include "common/NError.h"
#include "common/Sha256.h"
#include "platform/Files.h"

#include <QBuffer>
#include <QFileDevice>

#include <cerrno>

#include <zlib.h>

TChunkWriter::TChunkWriter(const QString& AName, QIODevice& ADevice, quint32 ACRC, qint64 AMaxSize, TSha256* AHash)
    : FName(AName), FDevice(ADevice), FCRC(ACRC), FMaxSize(AMaxSize), FHash(AHash)
{
}

TChunkWriter::~TChunkWriter()
{
    try {
        if (FWorker.Count() > 0)
            FWorker.Take();
    } catch (...) {
    }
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
    if (FWorker.Count() > 0) {
        try {
            Keep(FWorker.Take());
        } catch (...) {
            Keep(wsRaised, std::current_exception());
        }
    }
    switch (FState) {
    case wsOk:
        return;
    case wsGarbled:
        RaiseLogged(QStringLiteral("Сервер передал искаженные данные файла: ") + FName);
    case wsWriteFailed: {
        // Why, and which file: the write's own error number, the file the device writes.
        const auto* file = qobject_cast<const QFileDevice*>(&FDevice);
        Platform::SetFileFailure(FWriteError, file ? file->fileName() : QString());
        RaiseFileError(QStringLiteral("Не удалось обновить файл: ") + FName, Platform::LastFileFailure());
    }
    case wsRaised:
        std::rethrow_exception(FFailure);
    }
}

void TChunkWriter::PutChunk(const TChunkAnswer& AAnswer, bool ALast)
{
    if (!FStarted && ALast) {
        try {
            Keep(Write(AAnswer));
        } catch (...) {
            Keep(wsRaised, std::current_exception());
        }
        return;
    }
    FStarted = true;
    // The answer's document goes with the task and is freed on the worker's thread once written.
    FWorker.Submit([this, AAnswer] { return Write(AAnswer); });
}

void TChunkWriter::Keep(TState AState, std::exception_ptr AFailure)
{
    if (FState != wsOk || AState == wsOk)
        return;
    FState = AState;
    FFailure = std::move(AFailure);
}

TChunkWriter::TState TChunkWriter::Write(const TChunkAnswer& AAnswer)
{
    if (!AAnswer.Decode(FBytes, FMaxSize))
        return wsGarbled;
    // The error number is taken at once, on the thread of the write: the reason of a device that
    // writes through (an unbuffered file); 0 when the device failed without a system error.
    errno = 0;
    if (FDevice.write(FBytes) != FBytes.size()) {
        FWriteError = errno;
        return wsWriteFailed;
    }
    FCRC = quint32(crc32(FCRC, reinterpret_cast<const Bytef*>(FBytes.constData()), uInt(FBytes.size())));
    if (FHash)
        FHash->Add(FBytes);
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
