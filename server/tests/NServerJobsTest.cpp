// Server jobs against the reference server: waiting and background runs, polling with status
// callbacks, redo, cancel, the attributes a run adds, and workers sending beside the main thread.
#include "server/tests/NServerTestKit.h"

#include "server/documents/NServerDocs.h"
#include "platform/MainThread.h"

#include <QThread>
#include <atomic>
#include <cmath>

namespace {

using TNServerJobsTest = TNServerFixture;

// Cuts the current moment down to the start of the day, for the date that Open takes.
TDateTime Day()
{
    return std::floor(Platform::Now());
}

// The task the server received, from its echo.
TXMLNode ReceivedTask(const QString& AEcho)
{
    // The echo holds the received task as text inside a CDATA section, so it takes two parses:
    // first the answer, then the task within it.
    return LoadXMLRoot(GetCDATAText(LoadXMLRoot(AEcho), QStringLiteral("TASK")));
}

// Records what the result callback saw. Proc captures this object's address, so the object must
// outlive the job and must not be moved or copied elsewhere while the job runs.
struct TCalls {
    int Count = 0;
    bool OnMainThread = true;
    QString Data;
    int RedoTimes = 0; // how many calls ask for a redo
    TNServerJobResultProc Proc()
    {
        return [this](const INServerJobPtr& AJob, bool& ARedo) {
            ++Count;
            // Once a call arrives on another thread this stays false, whatever thread later calls
            // use.
            OnMainThread = OnMainThread && Platform::IsMainThread();
            Data = AJob->GetResultData();
            // With RedoTimes = 1 the first call asks for a redo (1 <= 1) and the second does not
            // (2 <= 1 is false), so the callback runs twice in total.
            ARedo = Count <= RedoTimes;
        };
    }
};

TEST_F(TNServerJobsTest, WaitingRunWithFinalAnswer)
{
    TNServer& session = NewSession();
    TCalls calls;
    INServerJobPtr job;
    // Kept in a variable because the expected trust code is computed from the same task after the
    // run.
    const TXMLNode task = Task(QStringLiteral("<TEST action=\"echo\" tag=\"final\"/>"));
    session.ExecJob(task, true, calls.Proc(), job);
    EXPECT_EQ(calls.Count, 1);
    EXPECT_FALSE(job->IsActive());
    EXPECT_EQ(job->GetJobID(), -1);
    const TXMLNode received = ReceivedTask(calls.Data);
    // A waiting run adds no timeout attribute; a background run does, as a later test checks.
    EXPECT_FALSE(received.HasAttribute(QStringLiteral("timeout")));
    EXPECT_EQ(received.Attribute(QStringLiteral("zip_result")).toString(), QStringLiteral("1"));
    EXPECT_EQ(received.Attribute(QStringLiteral("TRUST_CODE")).toString(), ComputeTrustCode(task));
}

TEST_F(TNServerJobsTest, WaitingRunPollsWithStatusOnMainThread)
{
    // ServerCompression=0 is what turns the zip_result attribute from 1 into 0, checked at the end
    // of this test.
    TNServer& session = NewSession(QStringLiteral("INDY"), QStringLiteral("/"), QStringLiteral("ServerCompression=0"));
    const INServerJobPtr job =
        CreateNServerJob(&session, Task(QStringLiteral("<TEST action=\"echo\" tag=\"poll\" polls=\"2\" steps=\"1\"/>")), 1);
    QList<int> steps;
    bool statusOnMain = true;
    // Set before Run so that the first status, 0, is not missed.
    job->SetStatusProc([&](const TNServerJobStatus& AStatus) {
        steps << AStatus.globalCompletionStatus;
        statusOnMain = statusOnMain && Platform::IsMainThread();
    });
    TCalls calls;
    job->Run(true, calls.Proc());
    // With polls="2" the job reports 0, 1 and 2: one status more than the number of polls.
    EXPECT_EQ(steps, (QList<int>{0, 1, 2}));
    EXPECT_TRUE(statusOnMain);
    EXPECT_EQ(calls.Count, 1);
    EXPECT_TRUE(calls.OnMainThread);
    // The caller gets the fetched result, never the job notice.
    EXPECT_EQ(RootAttributes(calls.Data).value(QStringLiteral("tag")), QStringLiteral("poll"));
    EXPECT_EQ(ReceivedTask(calls.Data).Attribute(QStringLiteral("zip_result")).toString(), QStringLiteral("0"));
    EXPECT_FALSE(job->IsActive());
    EXPECT_EQ(job->GetJobID(), -1);
}

TEST_F(TNServerJobsTest, BackgroundRunCompletesThroughQueuedCall)
{
    TNServer& session = NewSession();
    TCalls calls;
    INServerJobPtr job;
    session.ExecJob(Task(QStringLiteral("<TEST action=\"echo\" tag=\"bg\" polls=\"1\"/>")), false, calls.Proc(), job);
    // The result comes through a call queued to the main thread, which has not processed events
    // since the start, so nothing can have been reported yet.
    EXPECT_EQ(calls.Count, 0);
    // The worker may already have ended here, so either state is accepted: still active, or the
    // start notice still in place of the result.
    EXPECT_TRUE(job->IsActive() || job->GetResultData().startsWith(QStringLiteral("job started:")));
    ASSERT_TRUE(WaitFor([&] { return calls.Count > 0; }));
    EXPECT_EQ(calls.Count, 1);
    EXPECT_TRUE(calls.OnMainThread);
    // A background run adds timeout 1000 when the task has none of its own.
    EXPECT_EQ(ReceivedTask(calls.Data).Attribute(QStringLiteral("timeout")).toString(), QStringLiteral("1000"));
    EXPECT_FALSE(job->IsActive());

    // A final first answer is reported before Run returns; a task's own timeout is kept.
    TCalls direct;
    session.ExecJob(Task(QStringLiteral("<TEST action=\"echo\" timeout=\"5\"/>")), false, direct.Proc(), job);
    EXPECT_EQ(direct.Count, 1);
    EXPECT_EQ(ReceivedTask(direct.Data).Attribute(QStringLiteral("timeout")).toString(), QStringLiteral("5"));
    // Gives a wrongly queued second report the chance to arrive before the count is checked again.
    QCoreApplication::processEvents();
    EXPECT_EQ(direct.Count, 1);
    EXPECT_TRUE(QueuedErrors.isEmpty()) << QueuedErrors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(TNServerJobsTest, RedoRunsAgainInBothModes)
{
    TNServer& session = NewSession();
    for (const bool wait : {true, false}) {
        SCOPED_TRACE(wait ? "waiting" : "background");
        TCalls calls;
        calls.RedoTimes = 1;
        INServerJobPtr job;
        session.ExecJob(Task(QStringLiteral("<TEST action=\"echo\" tag=\"again\" polls=\"1\"/>")), wait, calls.Proc(), job);
        if (wait) {
            // A waiting run does the redo inside ExecJob, so both calls are counted before any
            // events are processed.
            EXPECT_EQ(calls.Count, 2);
        }
        // The count reaches 2 inside the callback, while the job may still be finishing, so the
        // wait covers both conditions.
        ASSERT_TRUE(WaitFor([&] { return calls.Count >= 2 && !job->IsActive(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(calls.Count, 2);
        EXPECT_EQ(RootAttributes(calls.Data).value(QStringLiteral("tag")), QStringLiteral("again"));
    }
}

TEST_F(TNServerJobsTest, CancelledWorkerEndsSilentlyOnce)
{
    TNServer& session = NewSession();
    TCalls calls;
    INServerJobPtr job;
    session.ExecJob(Task(QStringLiteral("<TEST action=\"echo\" polls=\"20\"/>")), false, calls.Proc(), job);
    // Cancel acts on a running worker, so the rest of the test would mean nothing if the job had
    // already ended.
    ASSERT_TRUE(job->IsActive());
    EXPECT_GT(job->GetJobID(), 0);
    job->Cancel();
    ASSERT_TRUE(WaitFor([&] { return !QueuedErrors.isEmpty(); }, 20000));
    // Lets a second error or a late result arrive, so that the checks below prove there was
    // exactly one error and no result.
    QCoreApplication::processEvents();
    EXPECT_EQ(QueuedErrors.size(), 1);
    // value(0) gives an empty string if the list is empty, where indexing would be out of range.
    EXPECT_TRUE(QueuedErrors.value(0).startsWith(QStringLiteral("EAbort")));
    EXPECT_EQ(calls.Count, 0);
    EXPECT_FALSE(job->IsActive());

    // Without a worker nothing is sent.
    EXPECT_NO_THROW(job->Cancel());
}

TEST_F(TNServerJobsTest, WorkersSendBesideTheMainThread)
{
    for (const char* lib : {"INDY", "WINHTTP"}) {
        SCOPED_TRACE(lib);
        TNServer& session = NewSession(QString::fromLatin1(lib));
        session.Open(QStringLiteral("tester"), QStringLiteral("secret"), 0, Day());
        const QString id = QString::number(session.SessionID());
        // Sized once and never grown: each callback holds the address of its element, and a
        // reallocation would leave the workers writing to freed memory.
        QList<TCalls> calls(6);
        QList<INServerJobPtr> jobs;
        for (int i = 0; i < calls.size(); ++i) {
            // Flags 0: the worker sends the task itself.
            jobs << CreateNServerJob(&session, Task(QStringLiteral("<TEST action=\"echo\" tag=\"w%1\"/>").arg(i)), 0);
            jobs.last()->Run(false, calls[i].Proc());
        }
        // The main thread sends ten tasks of its own while the six workers run. The tag in every
        // answer shows that no reply went to the wrong sender, and the id shows that all used the
        // same session.
        for (int i = 0; i < 10; ++i) {
            const auto echo = RootAttributes(
                CreateNServerTask(&session, Task(QStringLiteral("<TEST action=\"echo\" tag=\"m%1\"/>").arg(i)))->ExecStr());
            EXPECT_EQ(echo.value(QStringLiteral("sessionid")), id);
            EXPECT_EQ(echo.value(QStringLiteral("tag")), QStringLiteral("m%1").arg(i));
        }
        // Waits until each of the six has reported, since the workers may end in any order.
        ASSERT_TRUE(WaitFor([&] {
            for (const TCalls& c : calls)
                if (c.Count == 0)
                    return false;
            return true;
        }));
        for (int i = 0; i < calls.size(); ++i) {
            const auto echo = RootAttributes(calls[i].Data);
            EXPECT_EQ(echo.value(QStringLiteral("sessionid")), id);
            EXPECT_EQ(echo.value(QStringLiteral("tag")), QStringLiteral("w%1").arg(i));
            EXPECT_EQ(echo.value(QStringLiteral("hdr_method")), QStringLiteral("1"));
            EXPECT_EQ(calls[i].Count, 1);
        }
        // The session is closed only after all workers have answered.
        session.Close(true);
    }
}

// The delay starts at 500 and doubles with each poll: the sixth is 16000. The seventh would be
// 32000 and is held at 30000, as are those after it.
TEST(NServerJobPolls, DelaysDoubleThenStay)
{
    QList<int> delays;
    for (int i = 1; i <= 9; ++i)
        delays << NServerJobPollDelay(i);
    EXPECT_EQ(delays, (QList<int>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
}

} // namespace
