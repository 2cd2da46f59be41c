// Server jobs: TNServerJob runs a task document to its final result, polling the server on a
// thread-pool worker (TNServerJobThreadTask) when the server answers with a job notice.
#pragma once

#include "platform/com/ComObject.h"
#include "server/connection/NServerIntf.h"
#include "server/connection/NServerSession.h"

#include <QMutex>
#include <QString>
#include <array>
#include <exception>
#include <functional>
#include <memory>

// The pauses between status polls, in milliseconds; the last one repeats.
inline constexpr std::array<int, 7> NServerJobPollDelays{500, 1000, 2000, 4000, 8000, 16000, 30000};
// The pause before poll number AIndex + 1 (AIndex counted from 0 after the first poll).
int NServerJobPollDelay(int AIndex);

// Runs AFunc on the main thread, queued (returns at once) or, with ABlocking, waiting until it has
// run (from a worker; on the main thread it runs at once). An exception from AFunc goes to the
// application's error handler (Platform::Guarded), never into the event loop.
void RunOnMainThread(std::function<void()> AFunc, bool ABlocking = false);

// Bits of a job's flags.
enum TNServerJobFlags : int {
    // A run that does not wait still sends its first request on the calling thread (only a job
    // notice makes it go on in a worker); without it the whole run goes to the worker.
    NJobSendOnCaller = 0x01,
};

class TNServerJobThreadTask;

class TNServerJob : public TComObject<INServerJob> {
public:
    // AServer is not owned and must outlive the job.
    TNServerJob(INServerSession* AServer, const TXMLNode& ATaskDoc, int AFlags);
    ~TNServerJob() override;

    INServerSession* GetServer() override { return FServer; }
    TXMLNode GetTaskDoc() override { return FTaskDoc; }
    void SetTaskDoc(const TXMLNode& ADoc) override { FTaskDoc = ADoc; }
    bool IsActive() override;
    QString GetResultData() override;
    void SetResultData(const QString& AValue) override;
    TNServerJobStatusProc GetStatusProc() override;
    void SetStatusProc(TNServerJobStatusProc AProc) override;
    void Run(bool AWait, TNServerJobResultProc AResultProc) override;
    void Wait() override;
    void Cancel() override;
    int GetJobID() override;

    int UnattendedRetries() override { return FUnattendedRetries; }
    void SetUnattendedRetries(int AValue) override { FUnattendedRetries = AValue; }

    int Flags() const { return FFlags; }

private:
    friend class TNServerJobThreadTask;
    // Sends the task (or starts a worker); true when a worker now runs that the caller does not wait for.
    bool Start(bool AWait);
    // The repeat loop of Run from *Start* on.
    void RunLoop(bool AWait);
    // Sends ATaskText on the calling thread; the job number of a job notice, else -1 (the answer or
    // an error text is in the result).
    int Send(const QString& ATaskText);
    // Called on the main thread, queued, when a worker the caller did not wait for has ended.
    void Completion(bool ACancelled);
    std::shared_ptr<TNServerJobThreadTask> ThreadTask();
    void DropThreadTask(const TNServerJobThreadTask* ATask);

    INServerSession* FServer;
    TXMLNode FTaskDoc;
    QString FResultData;
    TNServerJobStatusProc FStatusProc;
    TNServerJobResultProc FResultProc;
    std::shared_ptr<TNServerJobThreadTask> FThreadTask;
    int FFlags;
    int FUnattendedRetries = 0;
    // Guards FResultData, FStatusProc and FThreadTask between the worker and the main thread.
    QMutex FLock;
};

// What a run adds to its task document before sending it: a time-out of 1000 for a run that does
// not wait (unless the task has one), the trust code, and zip_result as AServerCompression asks.
// Run does this; a caller that prepares the same task on its own gets the text the job sends.
void PrepareJobTask(const TXMLNode& ATaskDoc, bool AWait, bool AServerCompression);

// Creates a job as INServerJob (AFlags: TNServerJobFlags bits).
INServerJobPtr CreateNServerJob(INServerSession* AServer, const TXMLNode& ATaskDoc, int AFlags);
