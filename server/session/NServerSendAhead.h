// TNServerSendAhead: a session that sends the requests a caller names ahead, on connections of
// their own, while the answer before them is handled.
#pragma once

#include "server/connection/NServerSession.h"

#include <QString>

#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

class QThread;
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
    // follow-up set before.
    void FollowWith(const QString& ACurrent, const QString& ANext);

    void CheckInit() const override;
    bool Active() const override;
    bool ServerCompression() const override;
    // The answer sent ahead for ATask when it is the next one ahead (its failure raised here),
    // else ATask sent now, after the exchanges under way have ended and their answers dropped.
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
    // An exchange sent ahead: its task text and what it brought.
    struct TAhead {
        QString Task;
        bool Started = false;
        bool Arrived = false;  // its answer's start is known, or it failed
        bool Document = false; // that start is a document's
        bool Done = false;
        QString Answer;
        std::exception_ptr Failure;
    };

    // The entry ahead for ATask that is not done yet (under the lock); null when it was dropped.
    TAhead* Pending(const QString& ATask);
    // Puts ATask (taken, so it may be the follow-up itself) after the exchanges ahead, under the
    // lock, and wakes a thread that sends.
    void Queue(QString ATask);
    // A thread that sends requests ahead, one at a time.
    void Run();

    TNServer& FServer;
    std::mutex FLock;
    std::condition_variable FWake, FIdle;
    QString FFollowFor, FFollow;
    std::deque<TAhead> FAhead;
    int FSending = 0;
    bool FStop = false;
    std::array<std::unique_ptr<QThread>, 2> FThreads;
};
