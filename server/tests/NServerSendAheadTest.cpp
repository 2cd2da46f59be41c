// The session that sends named requests ahead: which requests leave, in what order, and which
// answer each job gets, over a scripted connection that numbers its exchanges.
#include "common/NError.h"
#include "platform/com/ComObject.h"
#include "server/session/NServerMain.h"
#include "server/session/NServerSendAhead.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace {

// Answers "<R task="<task>" n="<k>"/>" for the k-th exchange; a task beginning with "error" is
// answered with a server error text, one beginning with "lost" fails as a lost connection. Job
// workers and the threads that send ahead call it at once.
class TNumberingConnection : public TComObject<INServerConnection> {
public:
    void GetConnectionMode(QString& AMode) override { AMode = QStringLiteral("HTTP"); }
    void Connect(const QString&, bool) override {}
    void Disconnect() override {}
    void SetSessionID(qint64) override {}
    void BeforeClose() override {}
    void ProcessJob(const QString& ATask, bool, QString& AData) override
    {
        int number = 0;
        {
            std::lock_guard lock(FLock);
            FSent << ATask;
            number = int(FSent.size());
        }
        if (ATask.startsWith(QLatin1String("lost")))
            throw ENError(QStringLiteral("connection lost"), ENError::ConnectionLostCode);
        AData = ATask.startsWith(QLatin1String("error")) ? QStringLiteral("error: refused")
                                                         : QStringLiteral("<R task=\"%1\" n=\"%2\"/>").arg(ATask).arg(number);
    }
    int StartJob(const QString&) override { return 1; }
    bool CancelJob(int) override { return true; }
    void GetJobStatus(int, QVariant&) override {}
    void FetchJob(int, QString&) override {}
    void GetMetadata(const QString&, QVariant&) override {}

    QStringList Sent()
    {
        std::lock_guard lock(FLock);
        return FSent;
    }

private:
    std::mutex FLock;
    QStringList FSent;
};

class NServerSendAhead : public ::testing::Test {
protected:
    void SetUp() override { Session.Init(INServerConnectionPtr(Connection)); }
    QString Send(const QString& ATask)
    {
        QString answer;
        Ahead->ProcessJob(ATask, answer);
        return answer;
    }
    static QString Answer(const char* ATask, int ANumber)
    {
        return QStringLiteral("<R task=\"%1\" n=\"%2\"/>").arg(QLatin1String(ATask)).arg(ANumber);
    }

    TNumberingConnection* Connection = new TNumberingConnection;
    TNServer Session;
    std::unique_ptr<TNServerSendAhead> Ahead = std::make_unique<TNServerSendAhead>(Session);
};

TEST_F(NServerSendAhead, NamedRequestLeavesOnceAfterTheAnswerBeforeItAndItsJobTakesThatAnswer)
{
    Ahead->FollowWith(QStringLiteral("a"), QStringLiteral("b"));
    EXPECT_EQ(Send(QStringLiteral("a")), Answer("a", 1));
    Ahead->FollowWith(QStringLiteral("b"), QStringLiteral("c"));
    EXPECT_EQ(Send(QStringLiteral("b")), Answer("b", 2));
    EXPECT_EQ(Send(QStringLiteral("c")), Answer("c", 3));
    Ahead.reset();
    EXPECT_EQ(Connection->Sent(), QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

// An error answer or a failed exchange sends nothing more ahead; the failure of an exchange
// ahead is raised at the job that takes it.
TEST_F(NServerSendAhead, NothingLeavesAfterAnAnswerThatIsNoDocument)
{
    Ahead->FollowWith(QStringLiteral("error-a"), QStringLiteral("b"));
    EXPECT_EQ(Send(QStringLiteral("error-a")), QStringLiteral("error: refused"));
    Ahead->FollowWith(QStringLiteral("c"), QStringLiteral("lost-d"));
    EXPECT_EQ(Send(QStringLiteral("c")), Answer("c", 2));
    Ahead->FollowWith(QStringLiteral("lost-d"), QStringLiteral("e"));
    try {
        Send(QStringLiteral("lost-d"));
        ADD_FAILURE() << "the lost exchange ahead was not raised";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Code(), ENError::ConnectionLostCode);
    }
    Ahead.reset();
    EXPECT_EQ(Connection->Sent(), QStringList({QStringLiteral("error-a"), QStringLiteral("c"), QStringLiteral("lost-d")}));
}

// Another request waits for the exchange ahead to end (or keeps it from leaving) and drops its
// answer: the request named ahead is then sent afresh.
TEST_F(NServerSendAhead, AnyOtherRequestDropsTheAnswerAhead)
{
    Ahead->FollowWith(QStringLiteral("a"), QStringLiteral("b"));
    Send(QStringLiteral("a"));
    const QString other = Send(QStringLiteral("x"));
    const QString again = Send(QStringLiteral("b"));
    Ahead.reset();
    const QStringList sent = Connection->Sent();
    // Whether "b" had left before "x" is timing; either way "x" and then "b" were sent anew.
    const bool hadLeft = sent.size() == 4;
    EXPECT_EQ(sent, hadLeft ? QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("x"), QStringLiteral("b")})
                            : QStringList({QStringLiteral("a"), QStringLiteral("x"), QStringLiteral("b")}));
    EXPECT_EQ(other, Answer("x", hadLeft ? 3 : 2));
    EXPECT_EQ(again, Answer("b", hadLeft ? 4 : 3));
}

} // namespace
