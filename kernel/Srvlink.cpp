// The kernel's server access through the object the host installed.
#include "kernel/Srvlink.h"

#include "common/NError.h"
#include "server/documents/NServerDocs.h"

#include <QDeadlineTimer>
#include <QThread>

namespace Srvlink {

QString CurrentUserName;

namespace {

ComPtr<ISrvLink> TheLink;
ComPtr<ILoginForm> TheLoginForm;
bool SessionOpen = false;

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

} // namespace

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
    ISrvLink& link = RequireLink();
    const QVariantList values{APassword, ABudgetID, ACurDate};
    OleCheck(link.Login(AUserName, values));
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
    ISrvLink& link = RequireLink();
    QString reply;
    OleCheck(link.ProcessTransactJob(ATask, reply));
    if (ClassifyResult(reply) != TNServerResultClass::rcJobNotice)
        return reply;
    // Long server work: poll the job until it is complete, then take its result.
    const int job = JobNoticeID(reply);
    int pause = 10;
    for (;;) {
        QVariant status;
        OleCheck(link.GetTransactStatus(job, status));
        if (JobCompleted(status))
            break;
        QThread::msleep(pause);
        pause = qMin(pause * 2, 500);
    }
    OleCheck(link.FetchResult(job, reply));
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
