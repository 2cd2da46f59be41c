// The server connection over HTTP: every operation is one POST to the configured URL.
#pragma once

#include "server/connection/NServerIntf.h"
#include "server/http/HTTPClient.h"

#include <atomic>

class TMemIniFile;

// Reads its keys (HttpLib, URL, Proxy*, StallTimeout, TaskWaitTimeout) from section HTTP of
// AIniFile, or from the client INI view when no file is given (ReadHttpSettings). A task sent
// with job_process is one the server computes before it answers: the wait for its answer is
// bounded by TaskWaitTimeout, not by the stall time-out, unless it is a transfer
// (TNServerTransferScope on the sending thread) or a clean-up exchange. Requests may be sent from several threads at once: each
// request prepares its own headers. Unreachable server: ENError with code E_ABORT. Once an
// exchange has failed so and none has succeeded since, the clean-up exchanges (every one between
// BeforeClose and Disconnect, and job_cancel) wait for the server at most CleanUpStallTimeoutMs.
// Reference-counted: create it with new into a ComPtr at once.
class TfxHTTPConnection : public TComObject<INServerConnection> {
public:
    explicit TfxHTTPConnection(const TMemIniFile* AIniFile = nullptr);

    void GetConnectionMode(QString& AMode) override { AMode = QStringLiteral("HTTP"); }
    void Connect(const QString& AUserName, bool ACertLogin) override {}
    // Also ends the clean-up that BeforeClose began.
    void Disconnect() override
    {
        FSessionID = 0;
        FClosing = false;
    }
    void SetSessionID(qint64 ASessionID) override { FSessionID = ASessionID; }
    // The session is being closed: the exchanges up to Disconnect are clean-up.
    void BeforeClose() override { FClosing = true; }
    void ProcessJob(const QString& ATask, bool ACompress, QString& AData) override;
    void ProcessJob(const QString& ATask, bool ACompress, QString& AData, const TNServerAnswerStartProc& AOnStart) override;
    int StartJob(const QString& ATask) override;
    bool CancelJob(int AJob_ID) override;
    void GetJobStatus(int AJob_ID, QVariant& AData) override;
    void FetchJob(int AJob_ID, QString& AData) override;
    void GetMetadata(const QString& AProviderName, QVariant& AData) override;

    // The request object with the connection's settings (for inspection).
    IfxHttpRequestPtr HTTP() const { return FHTTP; }
    IfxHttpLibPtr Lib() const { return FLib; }
    const QString& URL() const { return FURL; }
    qint64 SessionID() const { return FSessionID; }
    // The stall time-out of a clean-up exchange after a lost connection: HttpCleanUpStallTimeoutMs,
    // or the stall time-out when that is shorter and not 0 (no limit).
    int CleanUpStallTimeoutMs() const;
    // The bound of the wait for the answer to a task the server computes (0: none).
    int TaskWaitTimeoutMs() const { return FTaskWaitTimeoutMs; }

private:
    // One POST in form framing (AFields after method and sessionid) or, with ARaw, raw framing;
    // AOnStart, when given, is told the answer's start before the answer is decoded.
    QString Request(const QString& AMethod, const TfxHttpParams& AFields, const QByteArray* ARaw = nullptr,
                    const TNServerAnswerStartProc* AOnStart = nullptr);

    IfxHttpLibPtr FLib;
    IfxHttpRequestPtr FHTTP;
    QString FURL;
    int FTaskWaitTimeoutMs = HttpDefaultTaskWaitTimeoutMs;
    std::atomic<qint64> FSessionID{0};
    // The last exchange that ended failed as a lost connection.
    std::atomic<bool> FLost{false};
    // Between BeforeClose and Disconnect.
    std::atomic<bool> FClosing{false};
};
