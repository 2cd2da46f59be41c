// TChunkWriter: takes the answers of one file's download in turn and writes their chunks one
// chunk behind the requests; ReadFileChunk, one answer read the same way into memory.
#pragma once

#include "common/SequencedWorker.h"
#include "updater/engines/ServerAnswers.h"

#include <QByteArray>
#include <QString>

#include <exception>

class QIODevice;
class TSha256;

// Reads the "get_file" answers of one file as they come and decodes, checks, counts into the
// CRC-32 and writes their chunks on a sequenced worker's thread, one chunk behind the requests,
// so that a chunk is handled while the next one is on the wire. One chunk at a time: Put waits
// for the one before. A file of one chunk is handled on the calling thread, and the thread is
// started only for a file of more. A failure is kept for the requesting thread (Put, Wait); no
// chunk is handed over after it. Every byte of the file passes through Write, once, in order.
// Put, Wait, CRC and the destructor: the requesting thread only.
class TChunkWriter {
public:
    // Writes to ADevice from its current position; ACRC: the CRC-32 of the bytes before that.
    // AName names the file in the errors; a chunk longer than AMaxSize is refused. ADevice
    // outlives the writer.
    // AHash (may be null, outlives the writer) takes every byte written, as it passes.
    TChunkWriter(const QString& AName, QIODevice& ADevice, quint32 ACRC, qint64 AMaxSize = MaxChunkSize, TSha256* AHash = nullptr);
    // Lets the chunk handed over end (its failure is dropped), then stops the thread. Raises nothing.
    ~TChunkWriter();
    TChunkWriter(const TChunkWriter&) = delete;
    TChunkWriter& operator=(const TChunkWriter&) = delete;

    // Takes the answer ARoot of the next round and hands its chunk over. Raises, in this order:
    // the failure of the chunk before (as Wait); ENError for an answer without a FILE element
    // (TChunkAnswer); and when part_size or finished does not convert, this chunk's own failure
    // (as Wait), then that EConvertError. Returns the answer read (its end mark, size and time).
    TChunkAnswer Put(const TXMLNode& ARoot);
    // Waits until the chunk handed over is written, then raises the first failure so far: ENError
    // (-1, logged here) "Сервер передал искаженные данные файла: <name>" for text that is no
    // base64 and "Не удалось обновить файл: <name>" when the device takes fewer bytes than given
    // (with the write's reason and the file, FileErrorText),
    // or what the chunk's check raised (TChunkAnswer::Decode).
    void Wait();
    // The CRC-32 of everything the file holds from its start, once Wait has returned.
    quint32 CRC() const { return FCRC; }

private:
    enum TState { wsOk, wsGarbled, wsWriteFailed, wsRaised };

    // Hands over the chunk of AAnswer; ALast: the answer says the file ends with it.
    void PutChunk(const TChunkAnswer& AAnswer, bool ALast);
    // Writes one chunk: on the worker's thread, or on the calling one for a file of one chunk.
    // Raises what the chunk's check raises.
    TState Write(const TChunkAnswer& AAnswer);
    // Keeps the first failure: AState, with AFailure for wsRaised.
    void Keep(TState AState, std::exception_ptr AFailure = nullptr);

    const QString FName;
    QIODevice& FDevice;
    quint32 FCRC;
    const qint64 FMaxSize;
    TSha256* const FHash;
    QByteArray FBytes; // the decoded chunk, its capacity kept from chunk to chunk
    TState FState = wsOk;
    std::exception_ptr FFailure;
    int FWriteError = 0;   // of a write that failed (wsWriteFailed)
    bool FStarted = false; // a chunk went to the worker: the file has more than one
    // The chunk handed over, at most one.
    TSequencedWorker<TState> FWorker{1};
};

// One round of a download as a "get_file" answer gives it.
struct TFileChunk {
    QByteArray Bytes; // the decoded chunk, empty when the answer carried none
    bool Finished = false;
    QString Time; // the file's last-write time text, read from the last round only
};
// Reads the answer root ARoot of a "get_file" request for the file AName that asked for at most
// AMaxSize bytes, as a download's round does (TChunkWriter::Put, then Wait) but into memory:
// raises ENError (-1) for an answer without a FILE element, then for text that is no base64;
// EConvertError for a part_size that does not convert; an "Assertion failure" error when the
// chunk's length differs from part_size or exceeds AMaxSize; EConvertError for a finished that
// does not convert.
TFileChunk ReadFileChunk(const TXMLNode& ARoot, const QString& AName, qint64 AMaxSize);
