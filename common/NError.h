// ENError, the system's exception, and the ignore parameters a repeated server request carries.
#pragma once

#include "common/KsUtils.h"
#include "common/XMLUtils.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"

#include <QList>
#include <QString>
#include <optional>

// One server error condition that a repeated request asks the server to skip.
struct TIgnoreParam {
    QString Code;  // decimal or symbolic error code of the server
    QString Param; // qualifying parameter; may be empty

    static TIgnoreParam Create(const QString& ACode, const QString& AParam) { return {ACode, AParam}; }
    bool operator==(const TIgnoreParam&) const = default;
};

// Ordered ignore parameters; duplicates allowed.
class TIgnoreParams : public QList<TIgnoreParam> {
public:
    // Appends the entries of the IGNORE_PARAMS child of AData (inner IGNORE_PARAMS elements with
    // attributes CODE and PARAM). True when that child exists, even empty; false (and nothing
    // appended) when it does not.
    bool Load(const TXMLNode& AData);
    // Appends an "ignore_exception" element with attribute "id" to ATaskData and returns it.
    static TXMLNode AssignParam(const TXMLNode& ATaskData, const QString& ACode);
    // As above, with attribute "param" as well (written even when empty).
    static TXMLNode AssignParam(const TXMLNode& ATaskData, const QString& ACode, const QString& AParam);
    // Writes the entries into a request's task element as "ignore_exception" children (id only
    // when ACodeOnly). Entries with an empty code are skipped; when none is written, one element
    // carries AOwnCode, the error's own code.
    void AssignParams(const TXMLNode& ATaskData, bool ACodeOnly, int AOwnCode) const;
};

// The exception of every failure the system detects itself, and of server errors once raised.
// Message() keeps the whole source text (markers or server reply included); Msg() is the clean
// text for the user.
class ENError : public Exception {
public:
    // Code of a lost connection to the application server.
    static constexpr int ConnectionLostCode = E_ABORT;

    // The runtime's plain constructor: code 0, no Msg of its own (Msg falls back to Message).
    explicit ENError(const QString& AMessage);
    // The full constructor: Message = ASource.
    ENError(const QString& ASource, const QString& AMsg, const QString& AInfo, int ACode);
    // Msg and Message = AMsg, Info = AInfo, code -1.
    ENError(const QString& AMsg, const QString& AInfo);
    // Splits AMsg at its markers: text<ALTERMSG>info<EXINFO>params; Message keeps AMsg whole.
    ENError(const QString& AMsg, int ACode);
    ENError(const char* AMsg, int ACode) : ENError(QString::fromUtf8(AMsg), ACode) {}

    // The runtime's formatting constructor: AFormat with %1, %2... filled from AArgs, each written
    // as text (numbers in decimal); code 0.
    template <typename... TArgs>
    static ENError CreateFmt(const QString& AFormat, const TArgs&... AArgs)
    {
        return ENError(FormatArgs(AFormat, AArgs...));
    }
    // The error of a raw server reply: an error document (code, MESSAGE, ALTERMSGE, PARAMS and
    // IGNORE_PARAMS) or, when the reply is not XML, its text with the code from characters 5-8.
    static ENError CreateFromServerResult(const QString& AMsg);

    QString ClassName() const override { return QStringLiteral("ENError"); }

    QString Msg() const { return FMsg.isEmpty() ? Message() : FMsg; }
    const QString& Info() const { return FInfo; }
    const QString& AlterMsg() const { return FInfo; }
    const QString& Params() const { return FParams; }
    void SetParams(const QString& AValue) { FParams = AValue; }
    int Code() const { return FCode; }
    bool Ignorable() const { return FIgnorable; }
    // The ignore list, or nullptr when the error has none.
    const TIgnoreParams* IgnoreParams() const { return FIgnoreParams ? &*FIgnoreParams : nullptr; }
    const QString& ResponseData() const { return FResponseData; }
    bool IsServerConnectionInvalid() const { return FCode == ConnectionLostCode; }

    void AddIgnoreParam(const QString& ACode, const QString& AParam);
    // Writes the ignore list into a request's task element as "ignore_exception" children (id
    // only when ACodeOnly). Entries with an empty code are skipped; when none is written, one
    // element carries this error's own code. Without an ignore list nothing is written.
    void AssignIgnoreParams(const TXMLNode& ATaskData, bool ACodeOnly) const;

private:
    int FCode = 0;
    QString FMsg;
    QString FInfo;
    QString FParams;
    std::optional<TIgnoreParams> FIgnoreParams;
    bool FIgnorable = false;
    QString FResponseData;
};

// The text of an exception for the user: Msg of an ENError, the message of another Exception,
// else what() read as UTF-8.
QString GetErrorText(const std::exception& AError);

// Logs the ENError of AText (code -1, split at its markers) and raises it: the way the system's
// own failures end an operation.
[[noreturn]] void RaiseLogged(const QString& AText);

// The text of a failed file operation as an administrator reads it: AHeadline (the system's
// own sentence) as the first line, then after a blank line "Причина: " and AReason, and "Файл: "
// with the file the failure concerned, as the platform writes its path (left out when the
// headline ends with that very path). No reason and no file: the headline alone. Lines are
// separated by carriage returns, the headline from its details by two.
QString FileErrorText(const QString& AHeadline, const QString& AReason, const QString& APath);
// The same with the reason of a system error number (SysErrorReason; 0: none).
QString FileErrorText(const QString& AHeadline, int AError, const QString& APath);
// The same for the failure a file operation of this thread recorded last.
QString FileErrorText(const QString& AHeadline, const Platform::TFileFailure& AFailure);
// The same for a caught exception: the error number and file of an EOSError, else its text as
// the reason.
QString FileErrorText(const QString& AHeadline, const std::exception& AError);
// Logs and raises ENError (-1) with FileErrorText(AHeadline, AFailure).
[[noreturn]] void RaiseFileError(const QString& AHeadline, const Platform::TFileFailure& AFailure);
