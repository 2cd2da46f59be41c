// TNServerSendAhead: a session that sends the requests a caller names ahead, on connections of
// their own, while the answer before them is handled.
#include "server/session/NServerSendAhead.h"

#include "server/connection/NServerTransfer.h"
#include "server/documents/NServerDocs.h"
#include "server/jobs/NServerJobs.h"
#include "server/session/NServerMain.h"

TNServerSendAhead::TNServerSendAhead(TNServer& AServer) : FServer(AServer)
{
}

TNServerSendAhead::~TNServerSendAhead()
{
    // A worker task may still be blocked in SendAhead, which uses FLock and FChanged through this
    // object, so it must be settled and ended while those members exist.
    DropAhead();
}

void TNServerSendAhead::FollowWith(const QString& ACurrent, const QString& ANext)
{
    // SettleFront has to come first. It turns a front whose predecessor brought a document into
    // esSending, so WithdrawFollow cannot recall it even if the worker thread has not woken yet.
    // It may also refill FFollowFor and FFollow, hence the clearing below.
    SettleFront();
    WithdrawFollow();
    FFollowFor.clear();
    FFollow.clear();
    for (const TExchangePtr& exchange : FAhead) {
        if (exchange->Task == ACurrent) {
            SubmitFollow(exchange, ANext);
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
    // The task of a front that was never sent returns an empty text, which must not be taken for
    // the answer to ATask.
    SettleFront();
    if (!FAhead.empty() && FAhead.front()->Task == ATask) {
        TAnswer answer;
        try {
            answer = FWorker.Take();
        } catch (...) {
            FAhead.pop_front();
            DropAhead();
            throw;
        }
        FAhead.pop_front();
        AData = std::move(answer.Text);
        return;
    }
    // Anything else: the answers ahead are of no use, nor is a follow-up of another task. A
    // follow-up of this task that has not left goes with this exchange instead.
    if (FFollowFor != ATask) {
        FFollowFor.clear();
        FFollow.clear();
    }
    // Copied before DropAhead resets FLastFollow; its state is read after the drop, when a still
    // waiting exchange has been settled as esNotSent.
    const TExchangePtr follow = FLastFollow;
    DropAhead();
    if (follow && follow->AfterTask == ATask) {
        std::lock_guard lock(FLock);
        if (follow->State == TExchange::esNotSent && !follow->Withdrawn) {
            FFollowFor = ATask;
            FFollow = follow->Task;
        }
    }
    const auto own = std::make_shared<TExchange>();
    own->Task = ATask;
    own->State = TExchange::esSending;
    if (!FFollow.isEmpty()) {
        // Queued before the request goes out, so that the worker can react to the start of the
        // answer while FServer.ProcessJob is still running.
        SubmitFollow(own, FFollow);
        FFollowFor.clear();
        FFollow.clear();
    }
    try {
        FServer.ProcessJob(ATask, AData, [&](const QString& AStart) {
            Arrive(*own, ClassifyResult(AStart) == TNServerResultClass::rcDocument);
        });
    } catch (...) {
        // If the start was reported before the failure, this changes nothing, and a follow-up may
        // already be on its way.
        Arrive(*own, false);
        throw;
    }
    Arrive(*own, ClassifyResult(AData.left(NServerAnswerStartLength)) == TNServerResultClass::rcDocument);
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

void TNServerSendAhead::SubmitFollow(const TExchangePtr& AAfter, const QString& ATask)
{
    // A follow-up refused here is not remembered; when the caller asks for it, ProcessJob sends it
    // as a request of its own.
    if (FWorker.Full())
        return;
    const auto exchange = std::make_shared<TExchange>();
    exchange->Task = ATask;
    exchange->AfterTask = AAfter->Task;
    exchange->After = AAfter;
    FWorker.Submit([this, exchange] { return SendAhead(exchange); });
    FAhead.push_back(exchange);
    FLastFollow = exchange;
}

TNServerSendAhead::TAnswer TNServerSendAhead::SendAhead(const TExchangePtr& AExchange)
{
    {
        std::unique_lock lock(FLock);
        // The predicate runs before the first sleep, so an answer that arrived before this task
        // started is not missed. Either thread may settle the exchange, whichever calls Decide
        // first.
        FChanged.wait(lock, [&] {
            Decide(*AExchange);
            return AExchange->State != TExchange::esWaiting;
        });
        if (AExchange->State == TExchange::esNotSent)
            return {};
    }
    TAnswer answer;
    answer.Sent = true;
    // What is sent ahead is the next piece of a transfer: its answer is due at once.
    TNServerTransferScope transfer;
    try {
        // Runs with FLock released: Arrive takes that lock in the callback, and the caller's
        // thread needs it to settle or withdraw exchanges meanwhile.
        FServer.ProcessJob(AExchange->Task, answer.Text, [&](const QString& AStart) {
            Arrive(*AExchange, ClassifyResult(AStart) == TNServerResultClass::rcDocument);
        });
    } catch (...) {
        Arrive(*AExchange, false);
        throw;
    }
    Arrive(*AExchange, ClassifyResult(answer.Text.left(NServerAnswerStartLength)) == TNServerResultClass::rcDocument);
    return answer;
}

void TNServerSendAhead::Decide(TExchange& AExchange)
{
    if (AExchange.State != TExchange::esWaiting)
        return;
    if (AExchange.Withdrawn || FDropping) {
        AExchange.State = TExchange::esNotSent;
    } else {
        const TExchange& after = *AExchange.After;
        if (after.State == TExchange::esArrived && after.Document)
            AExchange.State = TExchange::esSending;
        else if (after.State == TExchange::esArrived || after.State == TExchange::esNotSent)
            AExchange.State = TExchange::esNotSent;
        else
            return;
    }
    AExchange.After.reset();
    FChanged.notify_all();
}

void TNServerSendAhead::Arrive(TExchange& AExchange, bool ADocument)
{
    {
        std::lock_guard lock(FLock);
        // The first report wins, so the call made after the whole answer is in counts only when
        // the callback reported no start.
        if (AExchange.State != TExchange::esSending)
            return;
        AExchange.State = TExchange::esArrived;
        AExchange.Document = ADocument;
    }
    FChanged.notify_all();
}

void TNServerSendAhead::SettleFront()
{
    while (!FAhead.empty()) {
        const TExchangePtr front = FAhead.front();
        {
            std::lock_guard lock(FLock);
            Decide(*front);
            if (front->State != TExchange::esNotSent)
                return;
            // The answer it waited for was no document: a new exchange of that task may bring one.
            if (front == FLastFollow && !front->Withdrawn) {
                FFollowFor = front->AfterTask;
                FFollow = front->Task;
            }
        }
        if (front == FLastFollow)
            FLastFollow.reset();
        // Keeps the worker's results in step with FAhead. FLock is free here because the task may
        // still need it to wake and return its empty answer.
        FWorker.Take();
        FAhead.pop_front();
    }
}

void TNServerSendAhead::WithdrawFollow()
{
    if (!FLastFollow)
        return;
    {
        std::lock_guard lock(FLock);
        // On an exchange already sending or arrived the flag has no effect: Decide leaves it
        // alone, and ProcessJob can still take its answer.
        FLastFollow->Withdrawn = true;
        Decide(*FLastFollow);
    }
    FLastFollow.reset();
}

void TNServerSendAhead::DropAhead()
{
    {
        std::lock_guard lock(FLock);
        FDropping = true;
        for (const TExchangePtr& exchange : FAhead)
            Decide(*exchange);
    }
    // Called without FLock, which the tasks being waited for need in order to finish.
    FWorker.Cancel();
    FAhead.clear();
    FLastFollow.reset();
    std::lock_guard lock(FLock);
    // Left set, the flag would make Decide refuse later follow-ups too.
    FDropping = false;
}
