// The wire of one exchange: failures as the back end's exceptions, and the waits, writes and
// reads on the connection under the stall bound.
#include "server/http/HTTPLib_WinHttp.Wire.h"

#include "platform/MainThread.h"

#include <QTcpSocket>

namespace HTTPLib_WinHttp {

namespace {

// The longest status or header line an answer may have.
constexpr qsizetype MaxLineLength = 64 * 1024;

// The two time-outs are taken out by FailFromSocket before it calls this.
HRESULT ErrorCode(QAbstractSocket::SocketError AError)
{
    switch (AError) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionRefusedError:
        return E_WINHTTP_CANNOT_CONNECT;
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::ProxyNotFoundError:
        return E_WINHTTP_NAME_NOT_RESOLVED;
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::NetworkError:
        return E_WINHTTP_CONNECTION_ERROR;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return E_WINHTTP_SECURE_FAILURE;
    default:
        return E_WINHTTP_FAILED;
    }
}

} // namespace

void Fail(const QString& AText, HRESULT ACode)
{
    // arg() works on the literal alone, so a "%1" within AText stays as it is.
    throw EOleSysError(AText + QStringLiteral("\rError code: %1").arg(ACode), ACode);
}

void FailTimedOut()
{
    Fail(QStringLiteral("The operation timed out"), E_WINHTTP_TIMEOUT);
}

void FailInvalidAnswer(const QByteArray& AWhat)
{
    Fail(QStringLiteral("Invalid HTTP answer: %1").arg(QString::fromLatin1(AWhat.left(200))), E_WINHTTP_FAILED);
}

void FailFromSocket(const QAbstractSocket& ASocket)
{
    const QAbstractSocket::SocketError error = ASocket.error();
    if (error == QAbstractSocket::SocketTimeoutError || error == QAbstractSocket::ProxyConnectionTimeoutError)
        FailTimedOut();
    Fail(ASocket.errorString(), ErrorCode(error));
}

TWire::TWire(QTcpSocket& ASocket, TfxHttpStall& AStall, qint64 AMaxBodySize)
    : FSocket(ASocket), FStall(AStall), FMaxBodySize(AMaxBodySize), FPumps(Platform::CanPump())
{
    // FSinceEvents is not started yet, so this restarts the stall bound without processing events;
    // the slice is counted from the next line.
    Progressed();
    FSinceEvents.start();
}

void TWire::Send(const QByteArray& ARequest)
{
    FSocket.write(ARequest);
    FSocket.flush();
    // A connection lost while writing shows when the answer is read.
    while (FSocket.bytesToWrite() > 0 && FSocket.state() == QAbstractSocket::ConnectedState) {
        // Progress is judged by the shrinking buffer, not by the wait's result alone: a wait that
        // ends with nothing written goes to NothingMoved, which returns until the stall bound has
        // expired.
        const qint64 before = FSocket.bytesToWrite();
        const bool wrote = FSocket.waitForBytesWritten(WaitMs());
        if (FSocket.bytesToWrite() < before)
            Progressed();
        else if (!wrote)
            NothingMoved();
    }
}

bool TWire::WaitForMore()
{
    const qint64 before = FSocket.bytesAvailable();
    for (;;) {
        if (FSocket.state() != QAbstractSocket::ConnectedState) {
            // Bytes that came while events were processed, just before the close, still count; the
            // end itself comes out at the next call.
            if (FSocket.bytesAvailable() > before)
                return true;
            // The peer's end of the connection. A time-out recorded here is one of an earlier
            // wait, which left the socket connected; an encrypted socket may end with no error
            // recorded at all.
            const QAbstractSocket::SocketError error = FSocket.error();
            if (error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::SocketTimeoutError
                || error == QAbstractSocket::UnknownSocketError)
                return false;
            FailFromSocket(FSocket);
        }
        const bool got = FSocket.waitForReadyRead(WaitMs());
        if (FSocket.bytesAvailable() > before) {
            FStall.AnswerStarted();
            Progressed();
            return true;
        }
        // Once the socket has left the connected state, the next round tells how it ended; only a
        // quiet, open one counts as stalled.
        if (!got && FSocket.state() == QAbstractSocket::ConnectedState)
            NothingMoved();
    }
}

void TWire::FailCut()
{
    Fail(FSocket.error() == QAbstractSocket::RemoteHostClosedError ? FSocket.errorString()
                                                                     : QStringLiteral("The remote host closed the connection"),
         E_WINHTTP_CONNECTION_ERROR);
}

void TWire::ReadLine(QByteArray& ALine)
{
    while (!FSocket.canReadLine()) {
        // Reached only without a line end in the buffer: 65536 such bytes still wait for more,
        // 65537 fail.
        if (FSocket.bytesAvailable() > MaxLineLength)
            FailInvalidAnswer("line too long");
        if (!WaitForMore())
            FailCut();
    }
    ALine = FSocket.readLine();
    // A bare line feed ends a line too. "\r\n" alone leaves an empty line, the end mark of headers
    // and trailer.
    ALine.chop(ALine.endsWith("\r\n") ? 2 : 1);
    FStall.AnswerStarted(); // the answer had begun already when its first line needed no wait
}

void TWire::ReadInto(QByteArray& ABody, qint64 ASize)
{
    while (ASize > 0) {
        if (FSocket.bytesAvailable() == 0 && !WaitForMore())
            FailCut();
        // At least one byte is buffered here, so each round advances: of 10 bytes wanted with 4
        // buffered, 4 are taken and 6 remain.
        const qint64 count = qMin(ASize, FSocket.bytesAvailable());
        const qsizetype at = ABody.size();
        ABody.resize(at + count);
        FSocket.read(ABody.data() + at, count);
        ASize -= count;
    }
}

void TWire::ReadToEnd(QByteArray& ABody)
{
    // Buffered bytes are drained before waiting, and here the connection's end is the body's
    // regular end, not a cut.
    while (FSocket.bytesAvailable() > 0 || WaitForMore()) {
        if (ABody.size() + FSocket.bytesAvailable() > FMaxBodySize)
            throw Exception(HttpBodyTooLargeMessage());
        // Asks for no more than is buffered, so ReadInto does not wait and cannot take the end for
        // a cut.
        ReadInto(ABody, FSocket.bytesAvailable());
    }
}

int TWire::WaitMs() const
{
    return FStall.RemainingMs(FPumps ? HttpEventSliceMs : -1);
}

void TWire::Progressed()
{
    FStall.Progressed();
    // A steady transfer may never get to NothingMoved, so events get their turn here too, at most
    // once per slice.
    if (FPumps && FSinceEvents.isValid() && FSinceEvents.elapsed() >= HttpEventSliceMs)
        ProcessEvents();
}

void TWire::NothingMoved()
{
    if (FStall.Expired())
        FailTimedOut();
    if (FPumps)
        ProcessEvents();
}

void TWire::ProcessEvents()
{
    Platform::PumpEvents();
    // Restarted after the events, so that the time they took does not count towards the next
    // slice.
    FSinceEvents.start();
}

} // namespace HTTPLib_WinHttp
