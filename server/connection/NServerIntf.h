// The seam between the session and a transport: INServerConnection and the records that cross it.
#pragma once

#include "common/NDataTypes.h"
#include "common/XMLUtils.h"
#include "platform/com/Com.h"

#include <QString>
#include <QVariant>
#include <QVector>
#include <functional>

struct TNServerFieldDef {
    QString Name;
    TNDataType DataType = TNDataType::dtString; // ordinal as the server sends it (0..5)
    int Length = 0;
    int Scale = 0;
    bool unused = false;
};

struct TNServerMetadata {
    QVector<TNServerFieldDef> Fields;
    QVector<TNServerFieldDef> Header;
    QVector<TNServerFieldDef> Params;
};

struct TNServerJobStatus {
    int globalWorkAmount = 0;
    int globalCompletionStatus = 0;
    QString globalTaskName;
    int localWorkAmount = 0;
    int localCompletionStatus = 0;
    QString localTaskName;

    bool Completed() const { return globalCompletionStatus >= globalWorkAmount; }
};

// Told the first characters of an answer (enough to tell a document from an error answer or a job
// notice) as soon as the answer is in, on the thread that sent the task.
using TNServerAnswerStartProc = std::function<void(const QString& AStart)>;
// How many characters of an answer a TNServerAnswerStartProc is given at most.
inline constexpr qsizetype NServerAnswerStartLength = 64;

// A transport to the application server. Used by the main thread and by job worker threads at
// once (ProcessJob, GetJobStatus, FetchJob); implementations make those safe together.
// Error rule: an in-module interface. Implementations live in the program (the HTTP connection,
// the CORBA connection) and raise C++ exceptions: ENError, with E_ABORT for a lost connection.
// One that calls a plug-in (the CORBA component in srvlink.so) turns the plug-in's failure
// results back into exceptions at that call; a plug-in never implements this interface itself.
class INServerConnection : public IUnknown {
public:
    static constexpr IID IID_ = MakeGuid("{3C265B71-0E2C-4F0D-B7CF-026F738B7B93}");
    // "HTTP" or "CORBA".
    virtual void GetConnectionMode(QString& AMode) = 0;
    // Prepares the transport before a log-in of that user (ACertLogin: certificate log-in).
    virtual void Connect(const QString& AUserName, bool ACertLogin) = 0;
    // Drops the transport and the session number.
    virtual void Disconnect() = 0;
    // Every later request carries this session number.
    virtual void SetSessionID(qint64 ASessionID) = 0;
    virtual void BeforeClose() = 0;
    // Sends a task document and returns the answer text unchanged (result, error text or job notice).
    virtual void ProcessJob(const QString& ATask, bool ACompress, QString& AData) = 0;
    // ProcessJob that tells AOnStart the start of the answer once it is in, before the transport
    // decodes the rest of it where it can (so that the caller may act on it meanwhile); nothing
    // is told when the exchange fails before an answer came.
    virtual void ProcessJob(const QString& ATask, bool ACompress, QString& AData, const TNServerAnswerStartProc& AOnStart)
    {
        ProcessJob(ATask, ACompress, AData);
        AOnStart(AData.left(NServerAnswerStartLength));
    }
    virtual int StartJob(const QString& ATask) = 0;
    virtual bool CancelJob(int AJob_ID) = 0;
    // A status document text, or an array of the six values of TNServerJobStatus.
    virtual void GetJobStatus(int AJob_ID, QVariant& AData) = 0;
    virtual void FetchJob(int AJob_ID, QString& AData) = 0;
    // A metadata document text, or an array (fields, header, params) of four parallel arrays each.
    virtual void GetMetadata(const QString& AProviderName, QVariant& AData) = 0;

protected:
    ~INServerConnection() = default;
};
using INServerConnectionPtr = ComPtr<INServerConnection>;

class INServerSession;
class INServerJob;
using INServerJobPtr = ComPtr<INServerJob>;

// Called on the main thread after every status poll of a job that runs on at the server.
using TNServerJobStatusProc = std::function<void(const TNServerJobStatus& AStatus)>;
// Called on the main thread once per run, when the final result text is in the job; setting
// ARedo runs the job again.
using TNServerJobResultProc = std::function<void(const INServerJobPtr& AJob, bool& ARedo)>;

// One run of a task document against the server, from the first request to the final result text,
// polling the server on a worker thread when it answers with a job notice. Main thread, except
// where a method says otherwise.
class INServerJob : public IUnknown {
public:
    static constexpr IID IID_ = MakeGuid("{E92C66A1-C70D-490E-82F3-0F4FAEEE514F}");
    // The session the job runs on (not owned).
    virtual INServerSession* GetServer() = 0;
    // The task's root element (shared with the task object).
    virtual TXMLNode GetTaskDoc() = 0;
    virtual void SetTaskDoc(const TXMLNode& ADoc) = 0;
    // A worker exists: the job polls the server or is about to. Any thread.
    virtual bool IsActive() = 0;
    // The final result text or an error text once the run has ended.
    virtual QString GetResultData() = 0;
    virtual void SetResultData(const QString& AValue) = 0;
    virtual TNServerJobStatusProc GetStatusProc() = 0;
    // May be set while the worker runs.
    virtual void SetStatusProc(TNServerJobStatusProc AProc) = 0;
    // Sends the task (AWait: waits for the final result, keeping the main thread's queue running);
    // AResultProc is called once per run. Raises "Server connection is not initialized" before
    // anything is sent when the session has no connection; every other failure becomes an error
    // text in the result.
    virtual void Run(bool AWait, TNServerJobResultProc AResultProc) = 0;
    // Waits without limit for the worker to end, then drops it. On the main thread the calls queued
    // for it (status callbacks, repaints) keep running meanwhile.
    virtual void Wait() = 0;
    // Asks the server to cancel the job and marks the worker cancelled; nothing without a worker.
    virtual void Cancel() = 0;
    // The server's job number of the worker; -1 without a worker.
    virtual int GetJobID() = 0;
    // Consecutive reconnect answers given without a person in the current run (the lost-connection
    // handler counts them so that an unattended run gives up); Run starts it at 0.
    virtual int UnattendedRetries() = 0;
    virtual void SetUnattendedRetries(int AValue) = 0;

protected:
    ~INServerJob() = default;
};
