// The runtime's exception classes; system messages come from strerror.
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>

Exception::Exception(const QString& AMessage) { SetMessage(AMessage); }

void Exception::SetMessage(const QString& AMessage)
{
    FMessage = AMessage;
    FUtf8 = AMessage.toUtf8();
}

EAbort::EAbort(const QString& AMessage) : Exception(AMessage) {}

EOSError::EOSError(int AErrorCode, const QString& AMessage) : Exception(AMessage), FErrorCode(AErrorCode) {}

EOleSysError::EOleSysError(const QString& AMessage, HRESULT AErrorCode) : Exception(AMessage), FErrorCode(AErrorCode) {}

QString SysErrorMessage(int AErrorCode)
{
    char buf[256];
    const char* text = strerror_r(AErrorCode, buf, sizeof buf);
    return QString::fromLocal8Bit(text);
}

void RaiseLastOSError() { RaiseOSError(errno); }

void RaiseOSError(int AErrorCode)
{
    throw EOSError(AErrorCode, QStringLiteral("System Error.  Code: %1.\n%2").arg(AErrorCode).arg(SysErrorMessage(AErrorCode)));
}
