// The kernel's server access through the object the host installed.
#include "kernel/Srvlink.h"

#include "common/NDataTypes.h"
#include "common/NError.h"
#include "platform/MainThread.h"
#include "server/documents/NServerDocs.h"


namespace Srvlink {

QString CurrentUserName;

namespace {

ComPtr<ISrvLink> TheLink;
ComPtr<ILoginForm> TheLoginForm;
bool SessionOpen = false;
bool LoggingInAgain = false; // the login form is showing for a closed session

// Results of the interface facility with the kernel error's code in the low word.
constexpr HRESULT KernelErrorBase = HRESULT(0x80040000);

ISrvLink& RequireLink()
{
    if (!TheLink)
        throw ENError(QStringLiteral("Соединение с сервером приложений не установлено"), -1);
    return *TheLink.Get();
}

bool JobCompleted(const QVariant& AStatus)
{
    // globalWorkAmount, globalCompletionStatus, globalTaskName, localWorkAmount, ...
    const QVariantList values = AStatus.toList();
    return values.size() >= 2 && values[1].toString().toInt() >= values[0].toString().toInt();
}

// True when the reply is the server's error saying the session was closed.
bool SessionClosedReply(const QString& AReply)
{
    if (ClassifyResult(AReply) != TNServerResultClass::rcServerError)
        return false;
    try {
        return ENError::CreateFromServerResult(AReply.mid(6)).Code() == SessionClosedCode;
    } catch (const std::exception&) {
        return false;
    }
}

// Waits AMs before the next poll. On the application's thread its events keep running meanwhile
// (timers, queued calls, repaints, and the sources of a toolkit that shares the thread's GLib
// loop, such as the shell's), user input excepted, so that a long server job never freezes the
// windows; on another thread, or inside an event that a wait's pump delivers, it sleeps.
void PauseBetweenPolls(int AMs)
{
    Platform::SleepPumping(AMs);
}

// The reply of one run of the task (a job notice is polled to its result).
QString RunTask(ISrvLink& ALink, const QString& ATask)
{
    QString reply;
    OleCheck(ALink.ProcessTransactJob(ATask, reply));
    if (ClassifyResult(reply) != TNServerResultClass::rcJobNotice)
        return reply;
    // Long server work: poll the job until it is complete, then take its result.
    const int job = JobNoticeID(reply);
    int pause = 10;
    for (;;) {
        QVariant status;
        OleCheck(ALink.GetTransactStatus(job, status));
        if (JobCompleted(status))
            break;
        PauseBetweenPolls(pause);
        pause = qMin(pause * 2, 500);
    }
    OleCheck(ALink.FetchResult(job, reply));
    return reply;
}

// Shows the login form for a closed session; true when the user logged in again.
bool LogInAgain()
{
    const ComPtr<ILoginForm> form = TheLoginForm;
    if (!form || LoggingInAgain)
        return false;
    LoggingInAgain = true;
    bool result = false;
    HRESULT hr = S_OK;
    try {
        hr = form->Execute(result);
    } catch (...) {
        LoggingInAgain = false;
        throw;
    }
    LoggingInAgain = false;
    OleCheck(hr);
    return result;
}

} // namespace

HRESULT KernelErrorResult(int ACode)
{
    return ACode >= 0 && ACode <= 0xFFFF ? HRESULT(KernelErrorBase | ACode) : E_FAIL;
}

HRESULT LinkSafeCall(const std::function<void()>& ABody) noexcept
{
    return ComSafeCall([&]() -> HRESULT {
        try {
            ABody();
        } catch (const ENError& e) {
            // Details travel behind the marker the kernel error's constructor splits at.
            SetComErrorInfo(e.Info().isEmpty() ? e.Msg() : e.Msg() + QStringLiteral("<ALTERMSG>") + e.Info());
            return KernelErrorResult(e.Code());
        }
        return S_OK;
    });
}

void LinkCheck(HRESULT AResult)
{
    if (Succeeded(AResult))
        return;
    if ((AResult & HRESULT(0xFFFF0000)) == KernelErrorBase) {
        QString message = TakeComErrorInfo();
        if (message.isEmpty())
            message = ComErrorMessage(AResult);
        throw ENError(message, int(AResult & 0xFFFF));
    }
    OleCheck(AResult);
}

TDateTime ValToDateTime(const QVariant& AValue)
{
    if (!AValue.isValid() || AValue.isNull())
        return 0;
    switch (AValue.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
        return AValue.toDouble();
    case QMetaType::QDateTime:
        return Platform::DateTimeFromQt(AValue.toDateTime());
    case QMetaType::QDate:
        return Platform::DateTimeFromQt(AValue.toDate().startOfDay());
    default:
        break;
    }
    const QString text = AValue.toString().trimmed();
    return text.isEmpty() ? 0 : XMLStrToDateTime(text);
}

void RegisterLoginForm(const ComPtr<ILoginForm>& AForm) { TheLoginForm = AForm; }
ComPtr<ILoginForm> LoginForm() { return TheLoginForm; }

void Init(const ComPtr<ISrvLink>& ALink)
{
    TheLink = ALink;
    SessionOpen = false;
}

ComPtr<ISrvLink> Link() { return TheLink; }

void InitializeServer(const QString& AUserName, const QString& APassword, qint64 ABudgetID, TDateTime ACurDate)
{
    InitializeServer(AUserName, APassword, QString(), ABudgetID, ACurDate);
}

void InitializeServer(const QString& AUserName, const QString& APassword, const QString& ANewPassword,
                      qint64 ABudgetID, TDateTime ACurDate)
{
    ISrvLink& link = RequireLink();
    QVariantList values{APassword, ABudgetID, ACurDate};
    if (!ANewPassword.isEmpty())
        values.append(ANewPassword);
    SessionOpen = false;
    LinkCheck(link.Login(AUserName, values));
    CurrentUserName = AUserName;
    SessionOpen = true;
}

void InitializeNoBodyServer()
{
    RequireLink();
    SessionOpen = true;
}

void FinalizeServer()
{
    SessionOpen = false;
    TheLink = nullptr;
}

bool Initialized() { return SessionOpen; }

QString ExecXML(const QString& ATask)
{
    QString reply = RunTask(RequireLink(), ATask);
    // A closed session: the user logs in again and the task runs on the new session (the link
    // may have been replaced meanwhile).
    while (SessionClosedReply(reply) && LogInAgain())
        reply = RunTask(RequireLink(), ATask);
    return reply;
}

QString ExecXML(const TXMLNode& ATask) { return ExecXML(ATask.XML()); }

TXMLNode ParseResult(const QString& AReply)
{
    switch (ClassifyResult(AReply)) {
    case TNServerResultClass::rcServerError:
        throw ENError::CreateFromServerResult(AReply.mid(6));
    case TNServerResultClass::rcClientError:
        throw ENError::CreateFromServerResult(AReply.mid(10));
    case TNServerResultClass::rcCodedError:
    case TNServerResultClass::rcJobNotice:
        throw ENError::CreateFromServerResult(AReply);
    case TNServerResultClass::rcDocument:
        break;
    }
    return LoadXMLElement(AReply);
}

} // namespace Srvlink
