// TNServerSendAhead: a session that sends the requests a caller names ahead, on connections of
// their own, while the answer before them is handled.
#pragma once

#include "common/SequencedWorker.h"
#include "server/connection/NServerSession.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

class TNServer;

// Stands for a session: everything goes to it, except that a request the caller names in advance
// (FollowWith) is sent ahead on a thread of its own (so on another connection of the same session)
// while the answer before it is handled. A job that sends exactly the task text sent ahead first
// gets the answer, or the failure, that exchange brought, as if its own exchange had brought it;
// any other request waits for the exchanges under way to end and drops every answer ahead
// unread. A request is sent ahead only once the answer before it is in and starts as a document,
// never earlier, so the server sees the requests one at a time and in the order the caller makes
// them, and an answer that fails sends nothing more ahead. Two threads send: while one decodes the
// answer that came in, the other already sends the next request. At most two exchanges are ahead
// of the answer the caller handles. Used from one thread (the caller's), as the session is; the
// session outlives it.
class TNServerSendAhead final : public INServerSession {
public:
    explicit TNServerSendAhead(TNServer& AServer);
    // Waits for the exchanges under way to end and drops their answers. Raises nothing.
    ~TNServerSendAhead();
    TNServerSendAhead(const TNServerSendAhead&) = delete;
    TNServerSendAhead& operator=(const TNServerSendAhead&) = delete;

    // Once the answer of an exchange of the task text ACurrent is in and starts as a document,
    // ANext (not empty) is sent ahead (at once when that answer is in already). Replaces the
    // follow-up set before that has not left. Nothing is sent ahead while two exchanges are.
    void FollowWith(const QString& ACurrent, const QString& ANext);

    void CheckInit() const override;
    bool Active() const override;
    bool ServerCompression() const override;
    // The answer sent ahead for ATask when it is the next one ahead (its failure raised here, and
    // the exchanges after it dropped), else ATask sent now, after the exchanges under way have
    // ended and their answers dropped.
    void ProcessJob(const QString& ATask, QString& AData) override;
    bool CancelJob(int AJob_ID) override;
    void FetchJob(int AJob_ID, QString& AData) override;
    void GetJobStatus(int AJob_ID, TNServerJobStatus& AData) override;
    // A job of this session (its first request sent on the calling thread, so through ProcessJob
    // above), run as the session runs its jobs.
    void ExecJob(const TXMLNode& ADoc, bool AWait, TNServerJobResultProc AResultProc, INServerJobPtr& AJob) override;
    bool AcquireInteractive() override;
    void EnableInteractive() override;

private:
    // One exchange: one sent ahead, or one of the caller's own that a request ahead follows.
    struct TExchange {
        enum TState {
            esWaiting, // ahead: for the answer before it
            esSending, // on its way, its answer's start not known yet
            esArrived, // its answer's start is known (Document), or it failed (not Document)
            esNotSent  // ahead: never sent (the answer before it was none, or it was dropped)
        };
        QString Task;
        QString AfterTask;                // ahead: the task text it follows
        std::shared_ptr<TExchange> After; // ahead, while it waits: the exchange it follows
        TState State = esWaiting;
        bool Document = false;
        bool Withdrawn = false; // ahead: replaced or dropped by the caller
    };
    using TExchangePtr = std::shared_ptr<TExchange>;
    // What a task of the worker brings: the answer of an exchange ahead, or nothing (not sent).
    struct TAnswer {
        bool Sent = false;
        QString Text;
    };

    // Sends ATask ahead once AAfter's answer starts as a document (the caller's thread).
    void SubmitFollow(const TExchangePtr& AAfter, const QString& ATask);
    // The worker's task for AExchange: waits for the answer before it, then sends it or not.
    TAnswer SendAhead(const TExchangePtr& AExchange);
    // Settles a waiting exchange ahead whose answer before it is known (under the lock).
    void Decide(TExchange& AExchange);
    // Records the start of AExchange's answer (ADocument), or its failure, and wakes the
    // exchanges waiting for it.
    void Arrive(TExchange& AExchange, bool ADocument);
    // Takes from the front the exchanges ahead that were never sent. The follow-up among them
    // that waited for an answer that was no document is kept for a new exchange of that task.
    void SettleFront();
    // The follow-up that has not left is not to leave any more.
    void WithdrawFollow();
    // Waits for the exchanges under way to end and drops every one ahead unread.
    void DropAhead();

    TNServer& FServer;
    std::mutex FLock; // the states of the exchanges and FDropping
    std::condition_variable FChanged;
    bool FDropping = false;
    // The caller's thread only: the exchanges ahead in the worker's order, the latest follow-up
    // sent ahead, and a follow-up (FFollow) of the caller's own next exchange of FFollowFor.
    std::deque<TExchangePtr> FAhead;
    TExchangePtr FLastFollow;
    QString FFollowFor, FFollow;
    TSequencedWorker<TAnswer> FWorker{2, 2};
};
