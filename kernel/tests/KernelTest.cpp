// The kernel stand-in's own rules: merged parameter lists, the dataset states the local kernel
// relies on, and the cache folder a user name cannot lead out of.
#include "common/NError.h"
#include "common/tests/TestHome.h"
#include "kernel/Cachemngr.h"
#include "kernel/Clientobject.h"
#include "kernel/MemDataSet.h"
#include "kernel/Srvlink.h"
#include "platform/com/ComObject.h"
#include "kernel/Strutil.h"
#include "platform/tests/TestSupport.h"

#include <QDir>
#include <QMetaObject>

namespace {

// Exercises the kernel's helpers through their public calls, with small local classes standing in
// where a failure or a server is needed. The parameter-list and dataset tests compare results
// directly, the object-tree test makes a child's start throw, and the folder test runs in a test
// home. The last test installs a scripted server link, runs a task through it and counts the
// status polls to show when a queued event ran.
TEST(Strutil, MergeParamsLetsTheSecondListWin)
{
    // Each row is a list, its overrides and the expected merge. "a=" replaces "a=1" with an empty
    // value and does not remove the item. The quotes belong to the list's text and not to the
    // item: they go when the new value has no blank and come back when an item with a blank is
    // kept.
    const struct {
        const char* Params;
        const char* Overrides;
        const char* Merged;
    } cases[] = {
        {"", "", ""},
        {"a=1,b=2", "", "a=1,b=2"},
        {"", "a=1", "a=1"},
        {"a=1,b=2", "B=3,c=4", "a=1,B=3,c=4"},
        {"flag,a=1", "flag,a=", "flag,a="},
        {"\"name=Иван Петров\"", "name=Пётр", "name=Пётр"},
        {"\"name=Иван Петров\"", "x=1", "\"name=Иван Петров\",x=1"},
    };
    // The inputs are printed on failure because all rows share this one check.
    for (const auto& c : cases)
        EXPECT_EQ(Strutil::MergeParams(QString::fromUtf8(c.Params), QString::fromUtf8(c.Overrides)), QString::fromUtf8(c.Merged))
            << c.Params << " + " << c.Overrides;
    EXPECT_EQ(Strutil::ParamValue(QStringLiteral("provider=BANKS,x=1"), QStringLiteral("PROVIDER")), QStringLiteral("BANKS"));
    EXPECT_EQ(Strutil::ParamValue(QStringLiteral("x=1"), QStringLiteral("provider")), QString());
}

TEST(MemDataSet, ReadOnlyRefusesAppendUntilTheSwitchIsLifted)
{
    TMemDataSet set(QStringLiteral("Objects"), {QStringLiteral("ID"), QStringLiteral("NAME")});
    EXPECT_THROW(set.AppendRecord({1, QStringLiteral("a")}), ENError) << "inactive";
    set.Open();
    set.SetReadOnly(true);
    EXPECT_THROW(set.Append(), ENError);
    set.SetReadOnly(false);
    set.AppendRecord({-1, QStringLiteral("Документ")});
    // One value for two fields leaves NAME null, which the null lookup below depends on.
    set.AppendRecord({-2});
    EXPECT_EQ(set.RecordCount(), 2);
    // The field is declared as "NAME", so this also checks that field names are found without
    // regard to case.
    EXPECT_EQ(set.Locate(QStringLiteral("name"), QStringLiteral("Документ")), 0);
    EXPECT_EQ(set.Locate(QStringLiteral("NAME"), QStringLiteral("нет")), -1);
    EXPECT_EQ(set.Locate(QStringLiteral("NAME"), QString()), -1) << "a null field matches nothing";
    // Record 1 is the one with the null NAME; the edit has to reach it and leave the dataset
    // browsing again after Post.
    set.Edit(1);
    set.SetFieldValue(QStringLiteral("NAME"), QStringLiteral("второй"));
    set.Post();
    EXPECT_EQ(set.Value(1, QStringLiteral("NAME")).toString(), QStringLiteral("второй"));
    EXPECT_EQ(set.State(), TMemDataSet::dsBrowse);
    // An unknown field must raise an error, as a null result would look like an empty value.
    EXPECT_THROW(set.Value(0, QStringLiteral("NOPE")), ENError);
}

// An object whose start fails after it entered the tree.
class TFailingObject final : public TClientObject {
protected:
    void DoInit() override { throw ENError(QStringLiteral("не удалось"), -1); }
};

// A child that fails to start leaves its parent's tree: the parent neither lists nor closes it.
TEST(ClientObject, ChildThatFailsToStartLeavesTheTree)
{
    // With no parent given, this object is the root of the tree that the two others join.
    const ComPtr<TClientObject> parent(new TClientObject);
    ASSERT_EQ(parent->Init(nullptr, nullptr, QStringLiteral("Родитель"), QString(), QString()), S_OK);
    const ComPtr<TClientObject> good(new TClientObject);
    ASSERT_EQ(good->Init(nullptr, parent.Get(), QStringLiteral("Годный"), QString(), QString()), S_OK);
    const ComPtr<TFailingObject> failing(new TFailingObject);
    // The exception from DoInit must come back as a failed result, since Init reports through
    // HRESULT.
    EXPECT_NE(failing->Init(nullptr, parent.Get(), QStringLiteral("Сбойный"), QString(), QString()), S_OK);
    ComPtr<IClientObject> found;
    // Looking up a missing child succeeds with a null pointer, so the result code alone does not
    // tell whether it was found.
    ASSERT_EQ(parent->get_Children(QStringLiteral("Сбойный"), found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(found);
    ComPtr<IClientObject> parentOfFailed;
    // The link is checked from the child's side too; the parent's list could be right while the
    // child still pointed to it.
    ASSERT_EQ(failing->get_Parent(parentOfFailed.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(parentOfFailed);
    QString names;
    ASSERT_EQ(parent->GetChildNames(names), S_OK);
    // The sibling that started earlier must survive the removal; trimmed() leaves blanks or line
    // ends around the list out of the comparison.
    EXPECT_EQ(names.trimmed(), QStringLiteral("Годный"));
}

class CacheFolder : public TTestHome {};

TEST_F(CacheFolder, UserNamesStayInsideTheCacheFolder)
{
    const QString root = QDir(GetAppDataPath() + QStringLiteral("Cache")).absolutePath();
    // The names cover climbing up, an inner separator, a bare parent reference, non-Latin letters
    // and a backslash.
    for (const char* user : {"../../etc", "a/b", "..", "Пользователь", "x\\y"}) {
        const QString folder = Cachemngr::TCacheManager::FolderFor(QString::fromUtf8(user), 7);
        EXPECT_TRUE(QDir::cleanPath(folder).startsWith(root + QLatin1Char('/'))) << user << " " << folder.toStdString();
        // Exactly three levels below the root are expected. The prefix check alone would accept
        // "a/b" as two nested folders; the count of slashes shows that the name stayed one level.
        EXPECT_EQ(QDir::cleanPath(folder).count(QLatin1Char('/')), root.count(QLatin1Char('/')) + 3) << user;
    }
    // The same user with another second argument must get another folder, or the two caches would
    // overwrite each other.
    EXPECT_NE(Cachemngr::TCacheManager::FolderFor(QStringLiteral("a"), 1), Cachemngr::TCacheManager::FolderFor(QStringLiteral("a"), 2));
}

} // namespace

namespace {

// A server link whose every task is a job that completes after APolls status polls.
class TJobLink final : public TComObject<ISrvLink> {
public:
    explicit TJobLink(int APolls) : FPollsLeft(APolls) {}
    int Polls = 0;

    HRESULT GetSessionValue(int& AValue) override { AValue = 1; return S_OK; }
    HRESULT Login(const QString&, const QVariant&) override { return S_OK; }
    HRESULT Reserved3() override { return S_OK; }
    HRESULT Reserved4() override { return S_OK; }
    HRESULT IsInitialized(bool& AValue) override { AValue = true; return S_OK; }
    HRESULT ProcessTransactJob(const QString&, QString& AResponse) override
    {
        // The number in this text is the one StartTransactJob gives, so both ways of starting a
        // task name the same job.
        AResponse = QStringLiteral("job started:7");
        return S_OK;
    }
    HRESULT StartTransactJob(const QString&, int& AJobNumber) override { AJobNumber = 7; return S_OK; }
    HRESULT FetchResult(int, QString& AResponse) override
    {
        AResponse = QStringLiteral("<RESULT/>");
        return S_OK;
    }
    HRESULT GetTransactStatus(int, QVariant& AStatus) override
    {
        ++Polls;
        // The counter drops before the test: with APolls = 4 it goes 3, 2, 1, 0, and the fourth
        // poll is the first to report completion.
        const bool done = --FPollsLeft <= 0;
        AStatus = QStringList{QStringLiteral("1"), done ? QStringLiteral("1") : QStringLiteral("0"), QStringLiteral("job"),
                              QStringLiteral("1"), QStringLiteral("0"), QString()};
        return S_OK;
    }
    HRESULT CancelTransactJob(int, bool& AResult) override { AResult = true; return S_OK; }
    HRESULT Fetch(const QString&, const QVariant&, const QVariant&, const QVariant&, const QVariant&, const QVariant&, int,
                  const QVariant&, QVariant&, bool&, qint64&, int&, QVariant&, QVariant&) override
    {
        return E_NOTIMPL;
    }
    HRESULT GetMetadata(const QString&, QVariant&) override { return E_NOTIMPL; }
    HRESULT Reserved13(int& AValue) override { AValue = 0; return S_OK; }
    HRESULT Reserved14() override { return S_OK; }

private:
    int FPollsLeft;
};

TEST(Srvlink, WaitingForAServerJobKeepsTheThreadsEventsRunning)
{
    const ComPtr<TJobLink> link(new TJobLink(4));
    // The link is shared with Srvlink while the test keeps its typed pointer, through which it
    // reads Polls later.
    Srvlink::Init(ComPtr<ISrvLink>(link.Get()));
    // Queued before the task: it runs only if the thread's events run while the job is polled.
    int pollsWhenRun = -1;
    // Declared after the variables the lambda refers to, context is destroyed before them, and a
    // call still queued is dropped with it.
    QObject context;
    QMetaObject::invokeMethod(&context, [&] { pollsWhenRun = link->Polls; }, Qt::QueuedConnection);
    EXPECT_EQ(Srvlink::ExecXML(QStringLiteral("<TEST action=\"long\"/>")), QStringLiteral("<RESULT/>"));
    // A mismatch in the check above is recorded without leaving the test, so the link is still
    // released here.
    Srvlink::FinalizeServer();
    EXPECT_EQ(link->Polls, 4);
    EXPECT_GE(pollsWhenRun, 1) << "the queued call did not run while the job was polled";
    // The value is -1 if the call never ran, 0 if it ran before the first poll and 4 if only after
    // the last; 1 to 3 means it ran between polls.
    EXPECT_LT(pollsWhenRun, 4);
}

} // namespace
