// The kernel's server access: the server-access object every request goes through, the log-in
// state, running task documents and reading their replies.
#pragma once

#include "common/XMLUtils.h"
#include "platform/DateTime.h"
#include "platform/com/Com.h"

#include <QString>
#include <QVariant>
#include <functional>

// The server-access object the kernel is given. Same IID as the session's connection interface,
// with its own slot order. Methods return failure results with their message (ComSafeCall).
struct ISrvLink : IUnknown {
    static constexpr IID IID_ = MakeGuid("{3C265B71-0E2C-4F0D-B7CF-026F738B7B93}");
    virtual HRESULT GetSessionValue(int& AValue) = 0;                                      // 1
    // Takes the user name for CurrentUserName; the further values are not used.
    virtual HRESULT Login(const QString& AUserName, const QVariant& AValues) = 0;           // 2
    virtual HRESULT Reserved3() = 0;                                                        // 3
    virtual HRESULT Reserved4() = 0;                                                        // 4
    virtual HRESULT IsInitialized(bool& AValue) = 0;                                        // 5
    virtual HRESULT ProcessTransactJob(const QString& ARequest, QString& AResponse) = 0;    // 6
    virtual HRESULT StartTransactJob(const QString& ARequest, int& AJobNumber) = 0;         // 7
    virtual HRESULT FetchResult(int AJobNumber, QString& AResponse) = 0;                    // 8
    // The six job status values as a list of texts, in the order of TNServerJobStatus.
    virtual HRESULT GetTransactStatus(int AJobNumber, QVariant& AStatus) = 0;               // 9
    virtual HRESULT CancelTransactJob(int AJobNumber, bool& AResult) = 0;                   // 10
    // A data fetch. List arguments are lists (or a scalar: a one-element list); AResult is a list
    // of columns, each a list of the rows' cells ([column][row]).
    virtual HRESULT Fetch(const QString& AProviderName, const QVariant& AParamNames, const QVariant& AParamValues,
                          const QVariant& AFields, const QVariant& AIndexFieldNames, const QVariant& AIndexFieldValues,
                          int AMaxRows, const QVariant& AHeadFields, QVariant& AHeader, bool& AFinished,
                          qint64& ADataVersion, int& ARecordCount, QVariant& ADeletedRecords, QVariant& AResult) = 0; // 11
    // Three lists (fields, header, params), each of four parallel lists: types, names, lengths, scales.
    virtual HRESULT GetMetadata(const QString& AName, QVariant& AMetadata) = 0;             // 12
    virtual HRESULT Reserved13(int& AValue) = 0;                                            // 13
    virtual HRESULT Reserved14() = 0;                                                       // 14

protected:
    ~ISrvLink() = default;
};

// Byte blocks of the server-access object. Returned blocks come from CoTaskMemAlloc; the caller
// frees them with CoTaskMemFree.
struct IBinarySrvLink : IUnknown {
    static constexpr IID IID_ = MakeGuid("{49A14E7A-A2B5-4A1A-B543-423A6D255490}");
    virtual HRESULT FetchResultEx(int AJobNumber, int& ASize, void*& AData) = 0;
    virtual HRESULT ProcessTransactJobEx(int ASize, const void* AData, int& AOutSize, void*& AOutData) = 0;

protected:
    ~IBinarySrvLink() = default;
};

// The host's re-login dialog. Execute shows it modally; AResult is true when the user logged in
// again (the session is then open for the task that found it closed). Main thread.
struct ILoginForm : IUnknown {
    static constexpr IID IID_ = MakeGuid("{59043197-F6FD-4AF2-A98B-26BB9732D650}");
    virtual HRESULT Execute(bool& AResult) = 0;

protected:
    ~ILoginForm() = default;
};

namespace Srvlink {

// The server's code 8: the session was closed at the server (timed out, ended by
// an administrator, replaced by another log-in). A task answered so is run again once the user has
// logged in through the registered login form.
inline constexpr int SessionClosedCode = 8;

// A server-access object reports a kernel error (ENError) as a failure result of the interface
// facility carrying the error's code, so that the code survives the interface (0 to 0xFFFF; other
// codes become E_FAIL). KernelErrorResult builds it; LinkSafeCall is ComSafeCall that does so for
// ENError; LinkCheck is OleCheck that turns such a result back into ENError with the code and the
// message the object left.
HRESULT KernelErrorResult(int ACode);
HRESULT LinkSafeCall(const std::function<void()>& ABody) noexcept;
void LinkCheck(HRESULT AResult);

// A date-time value of a server answer: empty or null gives 0, a number is taken as it is, a
// text is read in the XML date-time form (EConvertError or Exception when it is not one).
TDateTime ValToDateTime(const QVariant& AValue);

// The user the kernel works for.
extern QString CurrentUserName;

// What the kernel shows when the server closed the session: the host's re-login dialog, registered
// when the host's library initialises and unregistered (null) at its finalisation. Held.
void RegisterLoginForm(const ComPtr<ILoginForm>& AForm);
ComPtr<ILoginForm> LoginForm();

// Every later request of the kernel goes through ALink (held until FinalizeServer).
void Init(const ComPtr<ISrvLink>& ALink);
// The object Init was given; null before Init and after FinalizeServer.
ComPtr<ISrvLink> Link();

// Logs in: the user name, password, budget and work date go to the server-access object (Login
// with the values password, budget, date). Raises ENError when there is no server-access object
// or it refuses (with the kernel error's code when the object passed one, see LinkCheck).
void InitializeServer(const QString& AUserName, const QString& APassword, qint64 ABudgetID, TDateTime ACurDate);
// The log-in that also sets a new password (the values password, budget, date, new password);
// used when the server refused the old password as expired.
void InitializeServer(const QString& AUserName, const QString& APassword, const QString& ANewPassword,
                      qint64 ABudgetID, TDateTime ACurDate);
// Opens the session without a log-in.
void InitializeNoBodyServer();
// Closes the session and releases the server-access object.
void FinalizeServer();
bool Initialized();

// Runs a task document and returns the final reply (a job notice is polled to its result).
// A reply saying the session was closed (SessionClosedCode) shows the registered login form
// (not while it is already showing); after a new log-in the task runs again on the new session,
// else that reply is returned. Raises ENError when there is no server-access object; the object's
// failures as EOleSysError.
QString ExecXML(const QString& ATask);
QString ExecXML(const TXMLNode& ATask);
// The reply's document element. An error reply raises its ENError; a text that is no document
// raises the XML helpers' error.
TXMLNode ParseResult(const QString& AReply);

} // namespace Srvlink
