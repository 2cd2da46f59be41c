// The server connection over HTTP: form and raw framing, answer decoding, connection-lost error.
#include "server/http/NServerConn.Http.h"

#include "common/NError.h"
#include "common/XMLPr.h"
#include "server/compression/CompressionUtils.h"
#include "server/connection/NServerTransfer.h"

// Packs each server operation into form fields, or a compressed task into a raw body, and hands it
// to Request, which posts it and returns the decoded answer as text. Request works on a copy of
// the settings held in FHTTP and records in FLost whether the connection was lost; together with
// FClosing that flag shortens the wait of later clean-up exchanges. The session id and both flags
// are atomic because several threads may be inside Request at once.
TfxHTTPConnection::TfxHTTPConnection(const TMemIniFile* AIniFile)
{
    const TfxHttpConnectionSettings settings = ReadHttpSettings(AIniFile);
    // The exact comparison suffices because ReadHttpSettings has already made the name upper case.
    FLib = settings.HttpLib == QLatin1String("WINHTTP") ? CreateHttpLibWinHttp() : CreateHttpLibIndy();
    FHTTP = TfxHttpRequest::Create(FLib);
    FHTTP->SetSettings(settings.Request);
    FURL = settings.URL;
    FTaskWaitTimeoutMs = settings.TaskWaitTimeoutMs;
}

QString TfxHTTPConnection::Request(const QString& AMethod, const TfxHttpParams& AFields, const QByteArray* ARaw,
                                   const TNServerAnswerStartProc* AOnStart)
{
    // A request object of its own for this exchange: the same settings, its own header list, so
    // that concurrent requests of the other framing never see these headers.
    const IfxHttpRequestPtr http = TfxHttpRequest::Create(FLib);
    // This is a local copy: the time-outs changed below hold for this exchange only, and FHTTP
    // keeps the configured ones.
    TfxHttpSettings settings = FHTTP->GetSettings();
    const bool cleanUp = FClosing || AMethod == QLatin1String("job_cancel");
    // Both conditions are needed: clean-up on a working connection keeps the full stall time-out,
    // and so does an ordinary request after a loss.
    if (cleanUp && FLost)
        settings.StallTimeoutMs = CleanUpStallTimeoutMs();
    // The server computes a task before its answer begins, which on a loaded server may take
    // minutes: that wait has a bound of its own. A transfer's answer comes as soon as the server
    // has read its bytes, so its wait stays a stall.
    if (AMethod == QLatin1String("job_process") && !cleanUp && !TNServerTransferScope::Active())
        settings.AnswerTimeoutMs = FTaskWaitTimeoutMs;
    http->SetSettings(settings);
    const qint64 sessionID = FSessionID;

    IfxHttpResponsePtr response;
    try {
        bool ok;
        if (ARaw) {
            // The raw body holds nothing but the task, so the method and session travel as extra
            // headers, written as the Name=Value lines that MakeHttpPlan splits.
            http->GetCustomHeaders() << QStringLiteral("method=") + AMethod
                                     << QStringLiteral("sessionid=%1").arg(sessionID);
            ok = http->Post(FURL, *ARaw, QString(), response);
        } else {
            TfxHttpParams form;
            form.Add(QStringLiteral("method"), AMethod);
            form.Add(QStringLiteral("sessionid"), sessionID);
            form.AddParams(AFields);
            ok = http->Post(FURL, form.Encode(), QString(), response);
        }
        // Thrown inside the try, so that a rejected answer is classified by the handler below like
        // any other failure.
        if (!ok)
            throw Exception(response->StatusText());
    } catch (const std::exception& e) {
        // A failure of another kind clears FLost as well, since the flag describes the latest
        // outcome only; that exception is then rethrown with its own type.
        const bool lost = http->SameError(e, HttpErrServerUnreachable);
        FLost = lost;
        if (lost) {
            const auto* ours = dynamic_cast<const Exception*>(&e);
            const QString message = ours ? ours->Message() : QString::fromUtf8(e.what());
            throw ENError(QStringLiteral("Нет соединения с сервером приложений.\r\r") + message, E_ABORT);
        }
        throw;
    }
    // Cleared before the answer is read, so an error from the callback or from decoding does not
    // count as a lost connection.
    FLost = false;
    if (AOnStart)
        (*AOnStart)(QString::fromUtf8(ResponseStart(*response->Document(), NServerAnswerStartLength)));
    QByteArray data;
    ReadResponse(*response->Document(), data);
    return QString::fromUtf8(data);
}

int TfxHTTPConnection::CleanUpStallTimeoutMs() const
{
    // 0 means no limit and must not reach qMin, which would choose it and leave the clean-up
    // unbounded: 30000 gives 5000, 2000 stays 2000, 0 gives 5000.
    const int stall = FHTTP->GetStallTimeout();
    return stall > 0 ? qMin(stall, HttpCleanUpStallTimeoutMs) : HttpCleanUpStallTimeoutMs;
}

void TfxHTTPConnection::ProcessJob(const QString& ATask, bool ACompress, QString& AData)
{
    ProcessJob(ATask, ACompress, AData, TNServerAnswerStartProc());
}

void TfxHTTPConnection::ProcessJob(const QString& ATask, bool ACompress, QString& AData, const TNServerAnswerStartProc& AOnStart)
{
    // Request tests only the pointer before it calls, so an empty callback has to become null
    // here.
    const TNServerAnswerStartProc* onStart = AOnStart ? &AOnStart : nullptr;
    if (ACompress) {
        // CompressRequest works on the buffer in place, so the task is first copied into a byte
        // array of its own.
        QByteArray body = ATask.toUtf8();
        CompressRequest(body);
        AData = Request(QStringLiteral("job_process"), TfxHttpParams(), &body, onStart);
        return;
    }
    TfxHttpParams fields;
    fields.Add(QStringLiteral("task"), ATask);
    AData = Request(QStringLiteral("job_process"), fields, nullptr, onStart);
}

int TfxHTTPConnection::StartJob(const QString& ATask)
{
    TfxHttpParams fields;
    fields.Add(QStringLiteral("task"), ATask);
    return ExtractValInt(Request(QStringLiteral("job_start"), fields), QStringLiteral("job_id=\""), QStringLiteral("\""));
}

bool TfxHTTPConnection::CancelJob(int AJob_ID)
{
    TfxHttpParams fields;
    fields.Add(QStringLiteral("job_id"), AJob_ID);
    // Request compares this method name to recognise a clean-up exchange, so the two literals must
    // stay alike. Only a number above 0 reports success.
    return ExtractValInt(Request(QStringLiteral("job_cancel"), fields), QStringLiteral("ok=\""), QStringLiteral("\"")) > 0;
}

void TfxHTTPConnection::GetJobStatus(int AJob_ID, QVariant& AData)
{
    TfxHttpParams fields;
    fields.Add(QStringLiteral("job_id"), AJob_ID);
    // The variant receives the answer as a plain string; interpreting it is left to the caller.
    AData = Request(QStringLiteral("job_get_status"), fields);
}

void TfxHTTPConnection::FetchJob(int AJob_ID, QString& AData)
{
    TfxHttpParams fields;
    fields.Add(QStringLiteral("job_id"), AJob_ID);
    AData = Request(QStringLiteral("job_fetch"), fields);
}

void TfxHTTPConnection::GetMetadata(const QString& AProviderName, QVariant& AData)
{
    TfxHttpParams fields;
    fields.Add(QStringLiteral("provider_name"), AProviderName);
    // As with the job status, the variant holds the answer's text, not a parsed structure.
    AData = Request(QStringLiteral("get_metadata"), fields);
}
