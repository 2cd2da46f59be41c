// The wire of one exchange of the per-exchange back end: the failures it raises, and the waits,
// writes and reads on its connection.
#pragma once

#include "server/http/HTTPLib_WinHttp.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>

class QTcpSocket;

namespace HTTPLib_WinHttp {

// The back end's exception: AText with its error code.
[[noreturn]] void Fail(const QString& AText, HRESULT ACode);
// No byte moved for the stall time-out.
[[noreturn]] void FailTimedOut();
// An answer that breaks HTTP/1.1 (AWhat: what and where, cut to 200 bytes).
[[noreturn]] void FailInvalidAnswer(const QByteArray& AWhat);
// The socket's error as the back end's exception; a time-out of Qt's own is the stall time-out.
[[noreturn]] void FailFromSocket(const QAbstractSocket& ASocket);

// The waits of one exchange on its connection. Each wait is bounded by the exchange's stall
// bound, which starts again whenever a byte moves either way; where the main thread's events may
// run (Platform::CanPump) a wait blocks for a short slice at most (HttpEventSliceMs) and events
// other than user input are processed between slices. Bodies longer than AMaxBodySize fail the
// exchange.
class TWire {
public:
    TWire(QTcpSocket& ASocket, TfxHttpStall& AStall, qint64 AMaxBodySize);

    qint64 MaxBodySize() const { return FMaxBodySize; }

    // Writes ARequest whole.
    void Send(const QByteArray& ARequest);
    // Waits until more bytes than now are buffered; false when the connection ended instead.
    bool WaitForMore();
    // The connection ended before the answer did.
    [[noreturn]] void FailCut();
    // The next line without its line end.
    void ReadLine(QByteArray& ALine);
    // Appends the next ASize bytes of the answer to ABody.
    void ReadInto(QByteArray& ABody, qint64 ASize);
    // Appends everything up to the end of the connection to ABody.
    void ReadToEnd(QByteArray& ABody);

private:
    int WaitMs() const;
    void Progressed();
    // A wait ended without a byte moving: the stall time-out, or the windows' turn.
    void NothingMoved();
    void ProcessEvents();

    QTcpSocket& FSocket;
    TfxHttpStall& FStall;
    const qint64 FMaxBodySize;
    const bool FPumps; // the main thread's events run between slices of a wait
    QElapsedTimer FSinceEvents;
};

} // namespace HTTPLib_WinHttp
