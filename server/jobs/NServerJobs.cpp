// Server jobs: sending, the polling worker, completion on the main thread, waiting and cancelling.
#include "server/jobs/NServerJobs.h"

#include "common/NError.h"
#include "common/Presenter.h"
#include "common/Utils.h"
#include "platform/EventGuard.h"
#include "platform/MainThread.h"
#include "server/documents/NServerDocs.h"

#include <QCoreApplication>
#include <algorithm>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <mutex>

int NServerJobPollDelay(int ANumber)
{
    const int last = int(NServerJobPollDelays.size());
    return NServerJobPollDelays[size_t(std::clamp(ANumber, 1, last) - 1)];
}

namespace {

// The pool of job workers. Polling workers sleep for long pauses, so the pool is not limited to
// the processor count as the global one is.
QThreadPool& JobPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(64);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

} // namespace

void RunOnMainThread(std::function<void()> AFunc, bool ABlocking)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        Platform::Guarded(AFunc);
        return;
    }
    if (ABlocking && Platform::IsMainThread()) {
        Platform::Guarded(AFunc);
        return;
    }
    QMetaObject::invokeMethod(app, [f = std::move(AFunc)] { Platform::Guarded(f); },
                              ABlocking ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

// The worker of one job on a pool thread: sends the task when the caller did not, then polls the
// job's status until it is complete and fetches the result. Holds the job while it runs.
class TNServerJobThreadTask {
public:
    TNServerJobThreadTask(TNServerJob* AJob, int AJob_ID, bool AWait, const QString& ATaskText)
        : FJob(AJob), FJob_ID(AJob_ID), FWait(AWait), FTaskText(ATaskText)
    {
    }

    void Execute();
    bool Finished() const { return FFinished; }
    bool Cancelled() const { return FCancelled; }
    void MarkCancelled() { FCancelled = true; }
    int JobID() const { return FJob_ID; }
    // Blocks the calling thread until the body has ended (not for the main thread, see Wait).
    void WaitFor()
    {
        std::unique_lock lock(FDoneLock);
        FDone.wait(lock, [this] { return FFinished.load(); });
    }

private:
    INServerJobPtr FJob;
    std::atomic<int> FJob_ID;
    const bool FWait;
    const QString FTaskText;
    std::atomic<bool> FCancelled{false};
    std::atomic<bool> FFinished{false};
    std::mutex FDoneLock;
    std::condition_variable FDone;
};

void TNServerJobThreadTask::Execute()
{
    auto* job = static_cast<TNServerJob*>(FJob.Get());
    try {
        if (FJob_ID < 0)
            FJob_ID = job->Send(FTaskText);
        const int id = FJob_ID;
        if (id >= 0) {
            try {
                for (int i = 0;;) {
                    TNServerJobStatus status;
                    job->FServer->GetJobStatus(id, status);
                    if (const TNServerJobStatusProc proc = job->GetStatusProc())
                        RunOnMainThread([proc, status] { proc(status); }, true);
                    if (status.Completed()) {
                        QString data;
                        job->FServer->FetchJob(id, data);
                        job->SetResultData(data);
                        break;
                    }
                    if (i < int(NServerJobPollDelays.size()))
                        ++i;
                    QThread::msleep(ulong(NServerJobPollDelay(i)));
                }
            } catch (const std::exception& e) {
                job->SetResultData(ExceptionResultText(e));
            }
        }
    } catch (...) {
        // Send and the loop turn every failure into an error text; nothing else is expected here.
        job->SetResultData(ExceptionResultText(Exception(QStringLiteral("Unknown exception in the job worker"))));
    }
    job->DropThreadTask(this);
    {
        std::lock_guard lock(FDoneLock);
        FFinished = true;
    }
    FDone.notify_all();
    const bool cancelled = FCancelled;
    INServerJobPtr keep = FJob;
    if (FWait)
        RunOnMainThread([] {}); // wakes a Wait that processes the main thread's queue
    else
        RunOnMainThread([keep, cancelled] { static_cast<TNServerJob*>(keep.Get())->Completion(cancelled); });
}

TNServerJob::TNServerJob(INServerSession* AServer, const TXMLNode& ATaskDoc, int AFlags)
    : FServer(AServer), FTaskDoc(ATaskDoc), FFlags(AFlags)
{
}

TNServerJob::~TNServerJob() = default;

bool TNServerJob::IsActive()
{
    QMutexLocker lock(&FLock);
    return bool(FThreadTask);
}

QString TNServerJob::GetResultData()
{
    QMutexLocker lock(&FLock);
    return FResultData;
}

void TNServerJob::SetResultData(const QString& AValue)
{
    QMutexLocker lock(&FLock);
    FResultData = AValue;
}

TNServerJobStatusProc TNServerJob::GetStatusProc()
{
    QMutexLocker lock(&FLock);
    return FStatusProc;
}

void TNServerJob::SetStatusProc(TNServerJobStatusProc AProc)
{
    QMutexLocker lock(&FLock);
    FStatusProc = std::move(AProc);
}

std::shared_ptr<TNServerJobThreadTask> TNServerJob::ThreadTask()
{
    QMutexLocker lock(&FLock);
    return FThreadTask;
}

void TNServerJob::DropThreadTask(const TNServerJobThreadTask* ATask)
{
    QMutexLocker lock(&FLock);
    if (FThreadTask.get() == ATask)
        FThreadTask.reset();
}

int TNServerJob::GetJobID()
{
    const auto task = ThreadTask();
    return task ? task->JobID() : -1;
}

void TNServerJob::Run(bool AWait, TNServerJobResultProc AResultProc)
{
    Platform::AssertMainThread();
    FResultProc = std::move(AResultProc);
    PrepareJobTask(FTaskDoc, AWait, FServer->ServerCompression());
    FUnattendedRetries = 0;
    RunLoop(AWait);
}

void TNServerJob::RunLoop(bool AWait)
{
    const INServerJobPtr self(this);
    bool redo;
    do {
        redo = false;
        if (Start(AWait))
            return; // the queued completion reports this run
        if (FResultProc)
            FResultProc(self, redo);
    } while (redo);
}

bool TNServerJob::Start(bool AWait)
{
    FServer->CheckInit();
    // The worker never touches the document: it gets the text.
    const QString text = FTaskDoc.XML();
    std::shared_ptr<TNServerJobThreadTask> task;
    if (AWait || (FFlags & NJobSendOnCaller)) {
        const int id = Send(text);
        if (id >= 0)
            task = std::make_shared<TNServerJobThreadTask>(this, id, AWait, QString());
    } else {
        task = std::make_shared<TNServerJobThreadTask>(this, -1, AWait, text);
    }
    if (!task)
        return false;
    {
        QMutexLocker lock(&FLock);
        FThreadTask = task;
    }
    JobPool().start([task] { task->Execute(); });
    if (!AWait)
        return true;
    Wait();
    if (task->Cancelled())
        throw EAbort();
    return false;
}

int TNServerJob::Send(const QString& ATaskText)
{
    SetResultData(QString());
    try {
        QString data;
        FServer->ProcessJob(ATaskText, data);
        SetResultData(data);
        if (ClassifyResult(data) == TNServerResultClass::rcJobNotice)
            return JobNoticeID(data);
    } catch (const std::exception& e) {
        SetResultData(ExceptionResultText(e));
    }
    return -1;
}

void TNServerJob::Wait()
{
    const auto task = ThreadTask();
    if (!task)
        return;
    // The worker may need the main thread (status callbacks): its queue keeps running, except
    // inside an event that another wait's pump delivers, where no events run (then the worker is
    // waited for as on any other thread).
    if (Platform::PumpUntil([&] { return task->Finished(); }) == Platform::TWaitEnd::NoPump)
        task->WaitFor();
    DropThreadTask(task.get());
}

void TNServerJob::Cancel()
{
    Platform::AssertMainThread();
    const auto task = ThreadTask();
    if (!task)
        return;
    task->MarkCancelled();
    const int id = task->JobID();
    if (id >= 0)
        FServer->CancelJob(id);
}

void TNServerJob::Completion(bool ACancelled)
{
    // A cancelled run ends silently, once, instead of reporting a result.
    if (ACancelled)
        throw EAbort();
    const INServerJobPtr self(this);
    bool redo = false;
    if (FResultProc)
        FResultProc(self, redo);
    if (redo)
        RunLoop(false);
}

void PrepareJobTask(const TXMLNode& ATaskDoc, bool AWait, bool AServerCompression)
{
    TXMLNode doc = ATaskDoc;
    if (!AWait && !doc.HasAttribute(QStringLiteral("timeout")))
        doc.SetAttribute(QStringLiteral("timeout"), QStringLiteral("1000"));
    SetTrustCode(doc);
    doc.SetAttribute(QStringLiteral("zip_result"), BoolToTaskStr(AServerCompression));
}

INServerJobPtr CreateNServerJob(INServerSession* AServer, const TXMLNode& ATaskDoc, int AFlags)
{
    return INServerJobPtr(new TNServerJob(AServer, ATaskDoc, AFlags));
}
