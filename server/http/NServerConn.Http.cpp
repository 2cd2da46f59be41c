// The server connection over HTTP: form and raw framing, answer decoding, connection-lost error.
#include "server/http/NServerConn.Http.h"

#include "common/ClientIniParams.h"
#include "common/IniFiles.h"
#include "common/NError.h"
#include "common/XMLPr.h"
#include "server/compression/CompressionUtils.h"
#include "server/connection/NServerTransfer.h"

#include <climits>

TfxHTTPConnection::TfxHTTPConnection(const TMemIniFile* AIniFile)
{
    auto param = [AIniFile](const char* AName) {
        const QString name = QString::fromLatin1(AName);
        return AIniFile ? AIniFile->ReadString(QStringLiteral("HTTP"), name, QString()) : GetClientIniParam(name);
    };
    QString httpLib = param("HttpLib").toUpper();
    if (httpLib.isEmpty())
        httpLib = QStringLiteral("INDY");
    FLib = httpLib == QLatin1String("WINHTTP") ? CreateHttpLibWinHttp() : CreateHttpLibIndy();
    FHTTP = TfxHttpRequest::Create(FLib);
    FURL = param("URL");
    // Seconds without progress after which an exchange counts as a lost connection; empty or
    // not a number: the default, 0: no limit.
    bool stallOk = false;
    const int stallSeconds = param("StallTimeout").trimmed().toInt(&stallOk);
    if (stallOk && stallSeconds >= 0)
        FHTTP->SetStallTimeout(stallSeconds > INT_MAX / 1000 ? INT_MAX : stallSeconds * 1000);
    // Seconds the server may compute a task the client waits for before its answer begins; the
    // same reading.
    bool waitOk = false;
    const int waitSeconds = param("TaskWaitTimeout").trimmed().toInt(&waitOk);
    if (waitOk && waitSeconds >= 0)
        FTaskWaitTimeoutMs = waitSeconds > INT_MAX / 1000 ? INT_MAX : waitSeconds * 1000;

    const QString proxyPort = param("ProxyPort");
    const QString proxyAuthentication = param("ProxyAuthentication").toUpper();
    const QString proxyUser = param("ProxyUser");
    const QString proxyPassword = param("ProxyPassword");
    const QString proxyServer = param("ProxyServer");
    const QString proxyEnable = param("ProxyEnable");
    const bool proxyOn = proxyEnable.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0
                         || (proxyEnable.isEmpty() && !proxyServer.isEmpty());
    if (!proxyOn)
        return;
    if (proxyServer.isEmpty()) {
        FHTTP->UseSystemProxy(FURL);
    } else {
        FHTTP->SetProxyServer(proxyServer);
        FHTTP->SetProxyPort(proxyPort);
    }
    if (proxyAuthentication.isEmpty() || proxyAuthentication == QLatin1String("AUTO")) {
        FHTTP->SetProxyAutoAuth(true);
    } else if (proxyAuthentication == QLatin1String("TRUE") || proxyAuthentication == QLatin1String("MANUAL")) {
        FHTTP->SetProxyAutoAuth(false);
        FHTTP->SetProxyUserName(proxyUser);
        FHTTP->SetProxyPassword(proxyPassword);
    }
}

QString TfxHTTPConnection::Request(const QString& AMethod, const TfxHttpParams& AFields, const QByteArray* ARaw,
                                   const TNServerAnswerStartProc* AOnStart)
{
    // A request object of its own for this exchange: the same settings, its own header list, so
    // that concurrent requests of the other framing never see these headers.
    const IfxHttpRequestPtr http = TfxHttpRequest::Create(FLib);
    http->SetProxyServer(FHTTP->GetProxyServer());
    http->SetProxyPort(FHTTP->GetProxyPort());
    http->SetProxyAutoAuth(FHTTP->GetProxyAutoAuth());
    http->SetProxyUserName(FHTTP->GetProxyUserName());
    http->SetProxyPassword(FHTTP->GetProxyPassword());
    http->SetContentType(FHTTP->GetContentType());
    const bool cleanUp = FClosing || AMethod == QLatin1String("job_cancel");
    http->SetStallTimeout(cleanUp && FLost ? CleanUpStallTimeoutMs() : FHTTP->GetStallTimeout());
    // The server computes a task before its answer begins, which on a loaded server may take
    // minutes: that wait has a bound of its own. A transfer's answer comes as soon as the server
    // has read its bytes, so its wait stays a stall.
    if (AMethod == QLatin1String("job_process") && !cleanUp && !TNServerTransferScope::Active())
        http->SetAnswerTimeout(FTaskWaitTimeoutMs);
    const qint64 sessionID = FSessionID;

    IfxHttpResponsePtr response;
    try {
        bool ok;
        if (ARaw) {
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
        if (!ok)
            throw Exception(response->StatusText());
    } catch (const std::exception& e) {
        const bool lost = http->SameError(e, HttpErrServerUnreachable);
        FLost = lost;
        if (lost) {
            const auto* ours = dynamic_cast<const Exception*>(&e);
            const QString message = ours ? ours->Message() : QString::fromUtf8(e.what());
            throw ENError(QStringLiteral("Нет соединения с сервером приложений.\r\r") + message, E_ABORT);
        }
        throw;
    }
    FLost = false;
    if (AOnStart)
        (*AOnStart)(QString::fromUtf8(ResponseStart(*response->Document(), NServerAnswerStartLength)));
    QByteArray data;
    ReadResponse(*response->Document(), data);
    return QString::fromUtf8(data);
}

int TfxHTTPConnection::CleanUpStallTimeoutMs() const
{
    const int stall = FHTTP->GetStallTimeout();
    return stall > 0 ? qMin(stall, HttpCleanUpStallTimeoutMs) : HttpCleanUpStallTimeoutMs;
}

void TfxHTTPConnection::ProcessJob(const QString& ATask, bool ACompress, QString& AData)
{
    ProcessJob(ATask, ACompress, AData, TNServerAnswerStartProc());
}

void TfxHTTPConnection::ProcessJob(const QString& ATask, bool ACompress, QString& AData, const TNServerAnswerStartProc& AOnStart)
{
    const TNServerAnswerStartProc* onStart = AOnStart ? &AOnStart : nullptr;
    if (ACompress) {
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
    return ExtractValInt(Request(QStringLiteral("job_cancel"), fields), QStringLiteral("ok=\""), QStringLiteral("\"")) > 0;
}

void TfxHTTPConnection::GetJobStatus(int AJob_ID, QVariant& AData)
{
    TfxHttpParams fields;
    fields.Add(QStringLiteral("job_id"), AJob_ID);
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
    AData = Request(QStringLiteral("get_metadata"), fields);
}
