// The runtime's exception classes that every module raises and catches.
#pragma once

#include <QString>
#include <exception>
#include <cstdint>

using HRESULT = std::int32_t;
// The operation was aborted; the system also uses it as the code of a lost server connection.
inline constexpr HRESULT E_ABORT = HRESULT(0x80004004);

// Base of every exception of the system. The message is the text a user or the log sees.
class Exception : public std::exception {
public:
    explicit Exception(const QString& AMessage = QString());
    ~Exception() override = default;

    const QString& Message() const { return FMessage; }
    void SetMessage(const QString& AMessage);
    // The class name as the log writes it ("ENError", "EOSError", ...).
    virtual QString ClassName() const { return QStringLiteral("Exception"); }
    const char* what() const noexcept override { return FUtf8.constData(); }

protected:
    QString FMessage;
    QByteArray FUtf8;
};

// Silent abort: the user or a handler ended the operation; callers let it pass without a message.
class EAbort : public Exception {
public:
    explicit EAbort(const QString& AMessage = QStringLiteral("Operation aborted"));
    QString ClassName() const override { return QStringLiteral("EAbort"); }
};

// A text that does not convert to the value asked for.
class EConvertError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EConvertError"); }
};

// A failed operating-system call, with the system's error number and its message, and the file
// it concerned when there is one (native path; empty when the call named none).
class EOSError : public Exception {
public:
    EOSError(int AErrorCode, const QString& AMessage, const QString& AFileName = QString());
    int ErrorCode() const { return FErrorCode; }
    const QString& FileName() const { return FFileName; }
    QString ClassName() const override { return QStringLiteral("EOSError"); }

private:
    int FErrorCode;
    QString FFileName;
};

// A failed COM-style call, with its HRESULT.
class EOleSysError : public Exception {
public:
    EOleSysError(const QString& AMessage, HRESULT AErrorCode);
    HRESULT ErrorCode() const { return FErrorCode; }
    QString ClassName() const override { return QStringLiteral("EOleSysError"); }

private:
    HRESULT FErrorCode;
};

// A file that could not be opened (the runtime's file-open error).
class EFOpenError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EFOpenError"); }
};

// The operating system's message for an error number (errno here), as the system words it.
QString SysErrorMessage(int AErrorCode);
// The reason an error number gives, in the user's language (Russian), as one sentence without a
// final stop: "На устройстве не осталось свободного места" for a full disk. Numbers without a
// wording of their own give the system's message with the number.
QString SysErrorReason(int AErrorCode);
// Raises EOSError for the last system error (errno), with its message.
[[noreturn]] void RaiseLastOSError();
// Raises EOSError for the given error number.
[[noreturn]] void RaiseOSError(int AErrorCode);
