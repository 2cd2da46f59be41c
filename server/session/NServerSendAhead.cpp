// TNServerSendAhead: a session that sends the requests a caller names ahead, on connections of
// their own, while the answer before them is handled.
#include "server/session/NServerSendAhead.h"

#include "server/documents/NServerDocs.h"
#include "server/jobs/NServerJobs.h"
#include "server/session/NServerMain.h"

#include <QThread>

TNServerSendAhead::TNServerSendAhead(TNServer& AServer) : FServer(AServer)
{
}

TNServerSendAhead::~TNServerSendAhead()
{
    {
        std::lock_guard lock(FLock);
        FStop = true;
    }
    FWake.notify_all();
    for (std::unique_ptr<QThread>& thread : FThreads)
        if (thread)
            thread->wait();
}

void TNServerSendAhead::FollowWith(const QString& ACurrent, const QString& ANext)
{
    std::lock_guard lock(FLock);
    for (const TAhead& ahead : FAhead) {
        if (ahead.Task == ACurrent && ahead.Arrived) {
            if (ahead.Document)
                Queue(ANext);
            return;
        }
    }
    FFollowFor = ACurrent;
    FFollow = ANext;
}

void TNServerSendAhead::CheckInit() const
{
    FServer.CheckInit();
}

bool TNServerSendAhead::Active() const
{
    return FServer.Active();
}

bool TNServerSendAhead::ServerCompression() const
{
    return FServer.ServerCompression();
}

void TNServerSendAhead::ProcessJob(const QString& ATask, QString& AData)
{
    std::unique_lock lock(FLock);
    if (!FAhead.empty() && FAhead.front().Task == ATask) {
        FIdle.wait(lock, [this] { return FAhead.front().Done; });
        TAhead ahead = std::move(FAhead.front());
        FAhead.pop_front();
        AData = std::move(ahead.Answer);
        if (ahead.Failure)
            std::rethrow_exception(ahead.Failure);
        return;
    }
    // Anything else: the answers ahead are of no use, nor is a follow-up of another task.
    if (FFollowFor != ATask) {
        FFollowFor.clear();
        FFollow.clear();
    }
    FIdle.wait(lock, [this] { return FSending == 0; });
    FAhead.clear();
    lock.unlock();
    FServer.ProcessJob(ATask, AData, [&](const QString& AStart) {
        if (ClassifyResult(AStart) != TNServerResultClass::rcDocument)
            return;
        std::lock_guard started(FLock);
        if (!FFollow.isEmpty() && FFollowFor == ATask)
            Queue(FFollow);
    });
}

bool TNServerSendAhead::CancelJob(int AJob_ID)
{
    return FServer.CancelJob(AJob_ID);
}

void TNServerSendAhead::FetchJob(int AJob_ID, QString& AData)
{
    FServer.FetchJob(AJob_ID, AData);
}

void TNServerSendAhead::GetJobStatus(int AJob_ID, TNServerJobStatus& AData)
{
    FServer.GetJobStatus(AJob_ID, AData);
}

void TNServerSendAhead::ExecJob(const TXMLNode& ADoc, bool AWait, TNServerJobResultProc AResultProc, INServerJobPtr& AJob)
{
    AJob = CreateNServerJob(this, ADoc, NJobSendOnCaller);
    AJob->Run(AWait, std::move(AResultProc));
}

bool TNServerSendAhead::AcquireInteractive()
{
    return FServer.AcquireInteractive();
}

void TNServerSendAhead::EnableInteractive()
{
    FServer.EnableInteractive();
}

TNServerSendAhead::TAhead* TNServerSendAhead::Pending(const QString& ATask)
{
    // The deque keeps its elements in place while only its ends change.
    for (TAhead& ahead : FAhead)
        if (ahead.Task == ATask && !ahead.Done)
            return &ahead;
    return nullptr;
}

void TNServerSendAhead::Queue(QString ATask)
{
    FFollowFor.clear();
    FFollow.clear();
    FAhead.emplace_back();
    FAhead.back().Task = std::move(ATask);
    for (std::unique_ptr<QThread>& thread : FThreads) {
        if (!thread) {
            thread.reset(QThread::create([this] { Run(); }));
            thread->start();
        }
    }
    FWake.notify_one();
}

void TNServerSendAhead::Run()
{
    std::unique_lock lock(FLock);
    for (;;) {
        TAhead* next = nullptr;
        FWake.wait(lock, [&] {
            for (TAhead& ahead : FAhead)
                if (!ahead.Started) {
                    next = &ahead;
                    break;
                }
            return next || FStop;
        });
        if (FStop)
            return;
        next->Started = true;
        const QString task = next->Task;
        ++FSending;
        lock.unlock();
        QString answer;
        std::exception_ptr failure;
        try {
            FServer.ProcessJob(task, answer, [&](const QString& AStart) {
                const bool document = ClassifyResult(AStart) == TNServerResultClass::rcDocument;
                std::lock_guard started(FLock);
                TAhead* ahead = Pending(task);
                if (!ahead)
                    return;
                ahead->Arrived = true;
                ahead->Document = document;
                if (document && !FFollow.isEmpty() && FFollowFor == task)
                    Queue(FFollow);
            });
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        --FSending;
        if (TAhead* ahead = Pending(task)) {
            ahead->Arrived = true;
            ahead->Document = ahead->Document && !failure;
            ahead->Done = true;
            ahead->Answer = std::move(answer);
            ahead->Failure = failure;
        }
        FIdle.notify_all();
    }
}
