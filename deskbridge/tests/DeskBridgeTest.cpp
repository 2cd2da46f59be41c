// The bridge host inside this test's JVM against the reference server: the start sequence (data
// modules created and enrolled in their orders, once per process), the budget the shell gives,
// stop and a second start, the stop after a failed start, what every start sets, failed budget
// changes and document opens, captions, the bridge's thread, object keys and refresh, paths and
// the key-release hook.
#include "deskbridge/library/DeskBridge.h"
#include "deskbridge/library/MessageHook.h"

#include "common/BootLog.h"
#include "common/Identity.h"
#include "common/KsRegistry.h"
#include "common/NError.h"
#include "common/tests/TestHome.h"
#include "deskbridge/forms/MainForm.h"
#include "deskbridge/jni/BridgeProcess.h"
#include "deskbridge/kernel/LoginModel.h"
#include "deskbridge/kernel/SessionContext.h"
#include "deskbridge/objects/ResultHandlers.h"
#include "deskbridge/tests/JvmFixture.h"
#include "platform/tests/TestSupport.h"
#include "kernel/Cachemngr.h"
#include "kernel/ClientParams.h"
#include "kernel/Clientobject.h"
#include "kernel/Kscomobj.h"
#include "kernel/ProductDM.h"
#include "kernel/Srvlink.h"
#include "kernel/SysDM.h"
#include "server/tests/AppServerProcess.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>
#include <thread>

namespace {

// Drives the one bridge of the process through TDeskBridge's Start, Running and Stop, and judges
// it by the process-wide state these leave: the local kernel, the server link, the cache manager,
// the session context and the boot log. The DeskBridge fixture connects the shell to one server
// for the whole suite; SetUp then gives each test its own shell objects, budget text and empty
// probe log before the test calls Start. TearDown stops whatever a start left, failed or not, so
// the next test can start again. Probe objects, made by the kernel through registered classes,
// report back through a shared log. The key-release test at the end needs neither server nor
// kernel and stands outside the fixture.
const char AppClass[] = "com/zevcom/client/swt/rcp/JNIAppImpl";

// Calls a static void method of the shell that takes one string. The local reference is deleted by
// hand because this thread runs native code throughout: no return to Java comes along to free it.
void CallAppStatic(const char* AName, const QString& AText)
{
    jstring text = JavaText(AText);
    jvalue arg;
    arg.l = text;
    CallShellStatic(AppClass, AName, "(Ljava/lang/String;)V", {arg});
    TestEnv()->DeleteLocalRef(text);
}

// A kernel object that records the events it is told of (as a sink) and has a form.
struct TProbeLog {
    // In order of arrival, each event with the data sent along with it.
    QList<QPair<TEventCode, QVariant>> Events;
    // Constructions since the last reset in SetUp; an object that is merely refreshed does not
    // raise it.
    int Created = 0;
};
// One log for the process, since the probes are made by a class factory and a test holds no
// pointer to them. Being a local static, it exists from the first use on.
TProbeLog& ProbeLog()
{
    static TProbeLog log;
    return log;
}

class TProbeObject final : public TClientObject {
public:
    TProbeObject() { ++ProbeLog().Created; }
    void DoNotifyEvent(IClientObject* ASender, TEventCode AEventCode, const QVariant& AData, bool& AProcessed) override
    {
        // Recorded before the base class acts, then passed on, so the probe still takes part in
        // the kernel's ordinary event handling.
        ProbeLog().Events.append({AEventCode, AData});
        TClientObject::DoNotifyEvent(ASender, AEventCode, AData, AProcessed);
    }

protected:
    // An empty widget will do: the tests that use probes look at keys, events and child names, not
    // at the form.
    QWidget* CreateForm() override { return new QWidget; }
};

// A copy of the session context of the run in force; the defaults between runs.
TSessionContext SessionInForce()
{
    // The pointer is read anew on each call because it can be null between runs; the copy returned
    // may be kept across a Stop.
    const TSessionContext* session = TBridgeProcess::Get().Session;
    return session ? *session : TSessionContext();
}

// A log that is missing or cannot be opened reads as an empty string, so a search in it finds
// nothing and a count gives 0.
QString BootLogText()
{
    QFile file(LogPath + LogFileName());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class DeskBridge : public TTestHome {
protected:
    static void SetUpTestSuite()
    {
        // The server comes first, since its URL is part of what the shell is connected with.
        Server = new TAppServerProcess();
        ConnectShell(Server->URL(), QStringLiteral("3"));
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }

    // A fatal failure here makes GoogleTest skip the test body but still run TearDown, so without
    // a JVM or a listening server no test gets as far as Start.
    void SetUp() override
    {
        TTestHome::SetUp();
        ASSERT_NE(TestEnv(), nullptr);
        ASSERT_GT(Server->Port(), 0);
        // Cleared before SHELL_BANKS is added, or the clearing would remove that entry too.
        CallShellStatic(AppClass, "clearClobj", "()V", {});
        SetClobj(QStringLiteral("SHELL_BANKS"), 1, QStringLiteral("params=provider=BANKS;caption=Банки оболочки"));
        // The values a plain Start finds: budget 7, year 2025. A test that needs others sets the
        // text again before it starts the bridge, because the text is read during the start.
        CallAppStatic("setBudgetParams", QStringLiteral("BUDGET_ID=7,FINYEAR=2025"));
        ProbeLog() = TProbeLog();
    }

    void TearDown() override
    {
        // The window handle is asked, not Started(): after a failed start Started() is false while
        // the handle is still set and there are things to release.
        if (TDeskBridge::AppWindowHandle()) // a start, failed or not, to stop
            TDeskBridge::Stop();
        TTestHome::TearDown();
    }

    // A failed ASSERT leaves only this helper, not the calling test, which then runs on with the
    // failure recorded.
    void Start()
    {
        // The last argument comes back from AppWindowHandle(), which the tests compare with
        // WId(1).
        ASSERT_NO_THROW(TDeskBridge::Start(TestEnv(), QStringLiteral("Тестовый пользователь"), 3, 1));
        ASSERT_TRUE(TDeskBridge::Started());
    }

    // From now on the data store's "Vkt2UiPack.StdModule" and "Vkt2UiPack.Notepad" objects
    // (MAIN_MODULE, NOTEPAD) are probes; the next start serves the standard classes again.
    static void ServeProbes()
    {
        // Call it after Start, as a start registers the standard classes under these same names
        // and would displace the probes. The two classes have different GUIDs so that they stay
        // distinct.
        Kscomobj::RegisterClass(QStringLiteral("Vkt2UiPack.StdModule"), MakeGuid("{5B7A1E20-2C11-4F6B-9C33-0D3E2A1B4C5D}"),
                                ComCreatorOf<TProbeObject>());
        Kscomobj::RegisterClass(QStringLiteral("Vkt2UiPack.Notepad"), MakeGuid("{5B7A1E21-2C11-4F6B-9C33-0D3E2A1B4C5D}"),
                                ComCreatorOf<TProbeObject>());
    }

    // Needs a running kernel, as LocalKernel is dereferenced. The names arrive as one
    // comma-separated text; splitting an empty one would give a list holding one empty string
    // instead of an empty list, hence the check.
    static QStringList KernelChildNames()
    {
        QString names;
        EXPECT_TRUE(Succeeded(Clientobject::LocalKernel->GetChildNames(names)));
        return names.isEmpty() ? QStringList() : names.split(QLatin1Char(','));
    }

    // Owned by the suite: made in SetUpTestSuite, deleted and set to null in TearDownTestSuite.
    static TAppServerProcess* Server;
};

TAppServerProcess* DeskBridge::Server = nullptr;

// Keeps the list's order, so comparing the result checks the sequence and not just the membership.
QStringList Names(const QList<TDataModule*>& AModules)
{
    QStringList names;
    for (TDataModule* module : AModules)
        names.append(module->Name());
    return names;
}

TEST_F(DeskBridge, StartsStopsAndStartsAgainWithTheSameModulesInTheirOrders)
{
    // Creation order. It differs from the enrolment order below in places four to eight, where
    // BudgetDM goes from first of the five to last.
    const QStringList created{QStringLiteral("SysDM"), QStringLiteral("SignDM"), QStringLiteral("StdDM"),
                              QStringLiteral("BudgetDM"), QStringLiteral("ExpenseDM"), QStringLiteral("IncomeDM"),
                              QStringLiteral("SourceDM"), QStringLiteral("ClientDM"), QStringLiteral("PlanningDM"),
                              QStringLiteral("AnalysisDM"), QStringLiteral("SpreadsheetDM")};
    // The order in which the cache manager holds the modules. A new module has to be entered in
    // both lists, each at its own place.
    const QStringList enrolled{QStringLiteral("SysDM"), QStringLiteral("SignDM"), QStringLiteral("StdDM"),
                               QStringLiteral("ExpenseDM"), QStringLiteral("ClientDM"), QStringLiteral("SourceDM"),
                               QStringLiteral("IncomeDM"), QStringLiteral("BudgetDM"), QStringLiteral("PlanningDM"),
                               QStringLiteral("AnalysisDM"), QStringLiteral("SpreadsheetDM")};
    // The second round shows that a start works on what a stop left behind. Each round adds one
    // "Client kernel started" to the log, so the count after the loop has to follow the number of
    // rounds.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        Start();
        // Kept for the comparison after Stop: the bridge object outlives the run, while the kernel
        // and the link do not.
        TDeskBridge* bridge = TDeskBridge::Instance();
        EXPECT_EQ(bridge->ModuleNames(), created);
        EXPECT_EQ(Names(Cachemngr::CacheManager().Modules()), enrolled);
        EXPECT_TRUE(Cachemngr::CacheManager().Initialized());
        ASSERT_TRUE(Clientobject::LocalKernel);
        ASSERT_TRUE(AnalyticalReports);
        // Checked in both rounds, because reports still tied to the kernel of the first round
        // would use one that has been let go.
        EXPECT_EQ(AnalyticalReports->LocalKernel().Get(), Clientobject::LocalKernel.Get());
        EXPECT_TRUE(TReportProfile::Initialized());
        EXPECT_TRUE(Docprocessing::VisibilityHandler());
        EXPECT_TRUE(TKeyUpHook::Installed());
        EXPECT_TRUE(bridge->MainForm() && !bridge->MainForm()->isVisible());
        EXPECT_EQ(TDeskBridge::AppWindowHandle(), WId(1));
        // These two come from the budget text SetUp gave the shell, "BUDGET_ID=7,FINYEAR=2025".
        EXPECT_EQ(SessionInForce().BudgetID, 7);
        EXPECT_EQ(SessionInForce().FinYear, 2025);
        EXPECT_EQ(SessionInForce().UserName, QStringLiteral("Тестовый пользователь"));
        EXPECT_TRUE(IsRCP);
        // The library's own folder is the installation folder (here: this test program's).
        EXPECT_EQ(IniFileName, QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() + QStringLiteral("/Vkt2Clnt.ini"));

        TDeskBridge::Stop();
        EXPECT_FALSE(TDeskBridge::Started());
        EXPECT_FALSE(Clientobject::LocalKernel);
        EXPECT_FALSE(Srvlink::Link());
        EXPECT_FALSE(Cachemngr::CacheManager().Initialized());
        EXPECT_EQ(TDeskBridge::AppWindowHandle(), WId(0));
        EXPECT_EQ(SessionInForce().UserName, QString());
        EXPECT_EQ(TDeskBridge::Instance(), bridge) << "the bridge stays for the next start";
    }
    // The modules were made once in the process; the log of this test shows no second creation.
    EXPECT_EQ(BootLogText().count(QStringLiteral("Client kernel started")), 2);
}

TEST_F(DeskBridge, ExportsAfterStopOrBeforeStartRaiseInsteadOfUsingAReleasedKernel)
{
    // Running() is the gate to a started bridge: it throws when there is none instead of handing
    // out an instance without a kernel.
    EXPECT_THROW(TDeskBridge::Running(), ENError);
    Start();
    // A start on top of a running bridge is refused and leaves the run in force; only a start that
    // failed may be followed by another without a stop.
    EXPECT_THROW(TDeskBridge::Start(TestEnv(), QStringLiteral("x"), 3, 1), ENError);
    TDeskBridge::Stop();
    // Written out rather than as EXPECT_THROW because the message is compared too. FAIL() returns
    // from the test and throws nothing, so the handler below cannot swallow it.
    try {
        TDeskBridge::Running();
        FAIL() << "no error";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Ядро клиента не запущено"));
    }
    EXPECT_NO_THROW(TDeskBridge::Stop()) << "stopped twice: nothing to stop, no error";
    // Before a start and after a stop there is nothing to pump; it returns at once.
    TDeskBridge::HandleMessage(60000);
}

// A module whose cache cannot be let go.
class TStuckModule final : public TDataModule {
public:
    TStuckModule() : TDataModule(QStringLiteral("StuckDM")) {}
    // Makes the finalization of the caches fail while a stop is under way; the text is looked for
    // in the boot log afterwards.
    void ClearCache() override { throw ENError(QStringLiteral("Кэш занят"), -1); }
};

TEST_F(DeskBridge, StopClosesTheSessionEvenWhenTheCachesCannotBeFinalized)
{
    Start();
    TStuckModule stuck;
    // Enrolled after the start, so the start itself is not disturbed and only the stop meets the
    // module.
    Cachemngr::CacheManager().RegisterModule(&stuck);
    EXPECT_NO_THROW(TDeskBridge::Stop()) << "shown, not passed on";
    // The module lives on this test's stack and has to leave the manager before it goes out of
    // scope; it would also make the next stop fail again.
    Cachemngr::CacheManager().UnregisterModule(&stuck);
    EXPECT_FALSE(TDeskBridge::Started());
    EXPECT_FALSE(Srvlink::Link());
    EXPECT_FALSE(Srvlink::Initialized());
    EXPECT_FALSE(Clientobject::LocalKernel);
    // The failure shows only here, since Stop passes nothing on to its caller. The whole log is
    // printed if the text is absent.
    EXPECT_TRUE(BootLogText().contains(QStringLiteral("Кэш занят"))) << qPrintable(BootLogText());
    // And the next start works.
    Start();
    EXPECT_TRUE(Clientobject::LocalKernel);
}

// Goes by the class name, so the splash form's header is not needed. Hidden top-level widgets are
// in Qt's list as well, so 0 means that the splash is gone and not merely out of sight.
int SplashWindows()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += widget->inherits("TSplashForm") ? 1 : 0;
    return count;
}

TEST_F(DeskBridge, BudgetChangeClosesTheSplashAndDetachesTheProgressOnEveryPath)
{
    Start();
    TDeskBridge& bridge = TDeskBridge::Running();
    EXPECT_EQ(SplashWindows(), 0) << "the start closed its splash";
    // A callback left attached would be called by the next cache work, when the splash it reports
    // to no longer exists.
    EXPECT_FALSE(Cachemngr::CacheManager().OnProgress);

    // From the 7 of SetUp to 2. Both the bridge and SysDM have to show the new budget, as each is
    // asked on its own.
    bridge.ChangeCurrentBudget(2);
    EXPECT_EQ(bridge.BudgetID(), 2);
    EXPECT_EQ(SysDM->Budget_ID, 2);
    EXPECT_EQ(SplashWindows(), 0);
    EXPECT_FALSE(Cachemngr::CacheManager().OnProgress);

    // The caches are gone: the change fails, and still closes the splash.
    Cachemngr::CacheManager().Finalize();
    EXPECT_THROW(bridge.ChangeCurrentBudget(3), ENError);
    EXPECT_EQ(SplashWindows(), 0);
    EXPECT_FALSE(Cachemngr::CacheManager().OnProgress);
    // The bridge takes over a new budget only when the change succeeds: after the failed change to
    // 3 it still reports 2.
    EXPECT_EQ(bridge.BudgetID(), 2);
}

TEST_F(DeskBridge, BudgetParamsOfTheShell)
{
    const int year = QDate::currentDate().year();
    // A budget that is not named becomes 0 and a year that is not named becomes the fallback
    // passed in, here the current one. In the last row the later "budget_id=6" is ignored, since
    // case does not matter and the first value counts; the later "FINYEAR=x" is not even
    // converted, or the row would throw.
    struct TCase {
        const char* Name;
        QString Text;
        qint64 BudgetID;
        int FinYear;
    } cases[] = {
        {"empty", QString(), 0, year},
        {"both", QStringLiteral("BUDGET_ID=5,FINYEAR=2024"), 5, 2024},
        {"blanks separate, any case", QStringLiteral("finyear=2023 budget_id=9"), 9, 2023},
        {"quoted item", QStringLiteral("\"BUDGET_ID=12\",OTHER=\"a b\""), 12, year},
        {"year only", QStringLiteral("FINYEAR=2030"), 0, 2030},
        {"a name twice: its first value", QStringLiteral("BUDGET_ID=5,FINYEAR=2024,budget_id=6,FINYEAR=x"), 5, 2024},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TBudgetParams params = ParseBudgetParams(c.Text, year);
        EXPECT_EQ(params.BudgetID, c.BudgetID);
        EXPECT_EQ(params.FinYear, c.FinYear);
    }
    // A first value that is not a number is an error and does not fall back to 0.
    EXPECT_THROW(ParseBudgetParams(QStringLiteral("BUDGET_ID=x"), year), EConvertError);

    // The same fallbacks once more, now through a whole start instead of the parser alone.
    CallAppStatic("setBudgetParams", QString());
    Start();
    EXPECT_EQ(TDeskBridge::Instance()->BudgetID(), 0);
    EXPECT_EQ(TDeskBridge::Instance()->FinYear(), year);
    EXPECT_EQ(SessionInForce().BudgetID, 0);
}

TEST_F(DeskBridge, SameObjectTwiceGivesTheSameKeyAndRefreshes)
{
    Start();
    ServeProbes();
    TDeskBridge& bridge = TDeskBridge::Running();
    // The key is the class name, a colon and the parameters with blanks turned into underscores:
    // "a=1 b=2" becomes "NOTEPAD:a=1_b=2".
    EXPECT_EQ(bridge.OpenObject(QStringLiteral("NOTEPAD"), QStringLiteral("a=1 b=2"), 0), QStringLiteral("NOTEPAD:a=1_b=2"));
    EXPECT_EQ(ProbeLog().Created, 1);
    // Blanks and underscores give the same key: the object is refreshed, not made again.
    EXPECT_EQ(bridge.OpenObject(QStringLiteral("NOTEPAD"), QStringLiteral("a=1_b=2"), 0), QStringLiteral("NOTEPAD:a=1_b=2"));
    EXPECT_EQ(ProbeLog().Created, 1);
    // Exactly one event: the first open sends the probe none, the second sends the refresh with
    // the parameters as its data.
    ASSERT_EQ(ProbeLog().Events.size(), 1);
    EXPECT_EQ(ProbeLog().Events[0].first, coRefresh);
    EXPECT_EQ(ProbeLog().Events[0].second.toString(), QStringLiteral("a=1_b=2"));
    // The kernel also holds one child under this key, so the second open added nothing beside the
    // first.
    EXPECT_EQ(KernelChildNames().count(QStringLiteral("NOTEPAD:a=1_b=2")), 1);

    // A missing class and a module the kernel does not have.
    EXPECT_THROW(bridge.OpenObject(QStringLiteral("NO_SUCH"), QString(), 0), EOleSysError);
    // The unknown object class above fails with EOleSysError; an unknown module fails with an
    // ENError whose text is compared here.
    try {
        bridge.OpenModule(QStringLiteral("NO_SUCH_MODULE"), QString(), 0);
        FAIL() << "no error";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Объект не загружен"));
    }
}

TEST_F(DeskBridge, PathsFindCloseAndNotifyObjectsAndUnknownPathsDoNothing)
{
    Start();
    ServeProbes();
    TDeskBridge& bridge = TDeskBridge::Running();
    bridge.OpenModule(QStringLiteral("MAIN_MODULE"), QString(), 0);
    const QString key = bridge.OpenObject(QStringLiteral("NOTEPAD"), QString(), 0);
    // A module opened without parameters is filed under its bare name. The children are listed in
    // the order they were opened.
    EXPECT_EQ(KernelChildNames(), (QStringList{QStringLiteral("MAIN_MODULE"), key}));

    ProbeLog().Events.clear();
    bridge.NotifyEvent(QStringLiteral("\"MAIN_MODULE\""), coUser);
    bridge.NotifyEvent(QStringLiteral("NO\\SUCH\\PATH"), coUser);
    bridge.CloseClientObject(QStringLiteral("NO\\SUCH\\PATH"));
    // An empty path and a lone separator name no child. Neither may be taken for the kernel
    // itself, which is why LocalKernel is checked below.
    bridge.CloseClientObject(QString());
    bridge.CloseClientObject(QStringLiteral("\\"));
    EXPECT_EQ(KernelChildNames().size(), 2);
    EXPECT_TRUE(Clientobject::LocalKernel);

    // The key that OpenObject returned serves directly as the path for closing.
    bridge.CloseClientObject(key);
    bridge.CloseClientObject(QStringLiteral("MAIN_MODULE"));
    EXPECT_TRUE(KernelChildNames().isEmpty());
}

TEST_F(DeskBridge, ReferencePickOfOneFieldReachesTheShell)
{
    Start();
    TDeskBridge& bridge = TDeskBridge::Running();
    JNIEnv* env = TestEnv();
    jclass cls = env->FindClass("com/zevcom/client/swt/rcp/ShellEvents");
    ASSERT_NE(cls, nullptr);
    jmethodID init = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
    jstring name = JavaText(QStringLiteral("ref"));
    jobject handler = env->NewObject(cls, init, name);
    bridge.OpenReference(env, handler, QStringLiteral("Выбор"), QStringLiteral("SHELL_BANKS"), QString(), QStringLiteral("ID"));
    // Given up right after the call: the event sent further down reaches the handler only if the
    // bridge holds a reference of its own.
    env->DeleteLocalRef(handler);
    env->DeleteLocalRef(name);

    // The caption passed to OpenReference is also the path under which the reference is found,
    // both by the shell and by NotifyEvent.
    jstring path = JavaText(QStringLiteral("Выбор"));
    jobjectArray picked = env->NewObjectArray(1, env->FindClass("java/lang/String"), JavaText(QStringLiteral("2")));
    jvalue args[2];
    args[0].l = path;
    args[1].l = picked;
    // Plays the user's choice: the shell's controller is given the picked value "2" for this path.
    // It has to be there before coCloseOK, which makes the bridge fetch it and pass it to the
    // handler.
    CallShellStatic("com/zevcom/client/ui/component/reference/LegacyReferenceController", "setValues",
                    "(Ljava/lang/String;[Ljava/lang/String;)V", {args[0], args[1]});
    bridge.NotifyEvent(QStringLiteral("Выбор"), coCloseOK);

    jmethodID take = env->GetStaticMethodID(cls, "takeLog", "()[Ljava/lang/String;");
    auto log = static_cast<jobjectArray>(env->CallStaticObjectMethod(cls, take));
    // Checked before any further JNI call, as most of them are not allowed while an exception is
    // pending.
    ASSERT_FALSE(env->ExceptionCheck());
    TJNIEnv wrapper(env);
    // One entry only: "ref" is the name the handler was made with, and "[2]" is the picked value
    // that came all the way round.
    EXPECT_EQ(wrapper.StringArrayToVariant(log).toStringList(), QStringList{QStringLiteral("ref notifyEvent 0 [2]")});
    bridge.CloseClientObject(QStringLiteral("Выбор"));
    for (jobject local : {static_cast<jobject>(log), static_cast<jobject>(picked), static_cast<jobject>(path), static_cast<jobject>(cls)})
        env->DeleteLocalRef(local);
}

TEST_F(DeskBridge, StopAfterAFailedStartReleasesWhatTheStartMade)
{
    // The start fails at the shell's budget, after the server access and the splash.
    CallAppStatic("setBudgetParams", QStringLiteral("BUDGET_ID=x"));
    EXPECT_THROW(TDeskBridge::Start(TestEnv(), QStringLiteral("Тестовый пользователь"), 3, 1), EConvertError);
    EXPECT_FALSE(TDeskBridge::Started());
    EXPECT_THROW(TDeskBridge::Running(), ENError);
    EXPECT_TRUE(Srvlink::Link()) << "a failed start leaves what it made";
    // The handle is set before the point of failure, which lets TearDown see that there is
    // something to stop.
    EXPECT_EQ(TDeskBridge::AppWindowHandle(), WId(1));

    EXPECT_NO_THROW(TDeskBridge::Stop());
    EXPECT_FALSE(Srvlink::Link());
    EXPECT_FALSE(Clientobject::LocalKernel);
    EXPECT_EQ(TDeskBridge::AppWindowHandle(), WId(0));
    EXPECT_NO_THROW(TDeskBridge::Stop()) << "nothing left to stop";

    // A failed start followed by a start without a stop: the new start takes over.
    EXPECT_THROW(TDeskBridge::Start(TestEnv(), QStringLiteral("Тестовый пользователь"), 3, 1), EConvertError);
    // No stop in between: the link of the failed start still exists when this start begins. The
    // text names no year, so the year falls back to the current one.
    CallAppStatic("setBudgetParams", QStringLiteral("BUDGET_ID=7"));
    Start();
    EXPECT_EQ(TDeskBridge::Instance()->BudgetID(), 7);
    EXPECT_TRUE(Clientobject::LocalKernel);
}

TEST_F(DeskBridge, EveryStartSetsTheSessionTheClientParametersTheErrorHandlerAndTheTitle)
{
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        Start();
        EXPECT_EQ(SessionInForce().CurDate, Platform::DateTimeFromQt(QDate::currentDate().startOfDay())) << "today, no time";
        // False in round 1, when nothing has been stored yet. The end of that round stores 1, and
        // round 2 gives true only if its start reads the value again.
        EXPECT_EQ(ClientParams::GetShowDialogueOnExit(), round == 2);
        EXPECT_EQ(QGuiApplication::applicationDisplayName(), ApplicationName);
        // The main form's client objects are the data store's, loaded by the start.
        ASSERT_TRUE(SysDM);
        EXPECT_GT(SysDM->ClientObjects.RecordCount(), 0);
        // The form holds a set of its own, so equal counts show that the start filled it from
        // SysDM.
        EXPECT_EQ(TDeskBridge::Instance()->MainForm()->ClientObjects.RecordCount(), SysDM->ClientObjects.RecordCount());
        // The main form's handler: "Operation aborted" is never reported, also after a restart.
        Platform::Guarded([] { throw Exception(QStringLiteral("Operation aborted")); });
        EXPECT_FALSE(BootLogText().contains(QStringLiteral("Operation aborted"))) << qPrintable(BootLogText());
        TDeskBridge::Stop();
        // The user asks to be asked before the client closes.
        TRegistry reg;
        // The second argument lets the key be created, since a fresh home does not have it.
        ASSERT_TRUE(reg.OpenKey(RegRootKeyPath + QStringLiteral("ClientParams"), true));
        reg.WriteInteger(QStringLiteral("ShowDialogueOnExit"), 1);
    }
    // The second start turned this process-wide setting on; it is put back so that later tests do
    // not inherit it.
    ClientParams::SetShowDialogueOnExit(false);
}

TEST_F(DeskBridge, AFailedBudgetChangeKeepsTheCachesOfTheBudgetBefore)
{
    Start();
    TDeskBridge& bridge = TDeskBridge::Running();
    // The cache folder of budget 3 cannot be made: a file stands where it would be.
    const QString blocked = Cachemngr::TCacheManager::FolderFor(QStringLiteral("Тестовый пользователь"), 3);
    // The folder name ends in a separator, which chopped(1) takes off, so absolutePath() gives the
    // parent. Only the parent is made; the file created next takes the folder's own name, and
    // making that folder must fail.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(blocked.chopped(1)).absolutePath()));
    QFile file(blocked.chopped(1));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    EXPECT_THROW(bridge.ChangeCurrentBudget(3), ENError);
    // After the failure the caches are usable again and belong to budget 7, with the data store's
    // objects loaded; bridge and session agree with them.
    EXPECT_TRUE(Cachemngr::CacheManager().Initialized());
    EXPECT_EQ(SysDM->Budget_ID, 7);
    EXPECT_GT(SysDM->ClientObjects.RecordCount(), 0);
    EXPECT_EQ(bridge.BudgetID(), 7);
    EXPECT_EQ(SessionInForce().BudgetID, 7);
    // And the next change works.
    bridge.ChangeCurrentBudget(4);
    EXPECT_EQ(SysDM->Budget_ID, 4);
    // The form's objects have to follow the reloaded data store, not keep the set of budget 7.
    EXPECT_EQ(bridge.MainForm()->ClientObjects.RecordCount(), SysDM->ClientObjects.RecordCount());
}

// A re-login that ends with another budget and year than the shell gave (the session's are no
// longer listed): the bridge, the session context and the next re-login read the same budget and
// year, since they are kept in one place.
TEST_F(DeskBridge, AReLoginsBudgetAndYearAreWhatEveryReaderSees)
{
    // Stands in for the login window, so the model can be driven without one. Refusing each
    // password change is enough, as this login needs none.
    struct TView : ILoginView {
        void FocusField(TLoginField) override {}
        bool ChangePassword(const QString&, const QString&, qint64, TDateTime, const QString&) override { return false; }
    } view;
    const int thisYear = QDate::currentDate().year();
    Start();
    TDeskBridge& bridge = TDeskBridge::Running();
    ASSERT_EQ(bridge.BudgetID(), 7);
    ASSERT_EQ(bridge.FinYear(), 2025);

    // The live context, not the copy SessionInForce() gives: the login has to write where the
    // bridge reads.
    TSessionContext* session = TBridgeProcess::Get().Session;
    ASSERT_NE(session, nullptr);
    {
        // The model is gone at the end of this block, so the values read afterwards can only come
        // from the session context.
        TLoginModel relogin(view, *session);
        relogin.SetReLogin();
        relogin.Prepare();
        // ChooseYear takes a position in the list, so the year is looked up first. The year is
        // chosen before the budget, and the ASSERT below makes sure the choice of 3 took hold.
        relogin.ChooseYear(int(relogin.Years().indexOf(QString::number(thisYear))));
        relogin.ChooseBudget(3);
        ASSERT_EQ(relogin.BudgetID(), 3);
        EXPECT_EQ(relogin.LogIn(QStringLiteral("secret")), TLoginOutcome::Accepted);
    }
    EXPECT_EQ(bridge.BudgetID(), 3);
    EXPECT_EQ(bridge.FinYear(), thisYear);
    EXPECT_EQ(SessionInForce().BudgetID, 3);
    EXPECT_EQ(SessionInForce().FinYear, thisYear);
    // The next re-login keeps what this one chose.
    TLoginModel next(view, *session);
    next.SetReLogin();
    next.Prepare();
    // The new model is given no choice of its own; year and budget come from the context the first
    // login wrote to.
    EXPECT_EQ(next.YearText(), QString::number(thisYear));
    EXPECT_EQ(next.BudgetID(), 3);
}

TEST_F(DeskBridge, AFailedDocumentOpenLetsItsHandlerAndDocumentGo)
{
    SetClobj(QStringLiteral("INVOICE"), 2, QStringLiteral("caption=Счёт"));
    Start();
    TDeskBridge& bridge = TDeskBridge::Running();
    JNIEnv* env = TestEnv();
    jclass cls = env->FindClass("com/zevcom/client/swt/rcp/ShellEvents");
    ASSERT_NE(cls, nullptr);
    jstring name = JavaText(QStringLiteral("doc"));
    jobject handler = env->NewObject(cls, env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V"), name);
    ASSERT_NE(handler, nullptr);

    // The first row fails on an unknown document class, the second inside the shell, when its edit
    // form throws. The Java exception comes back as one message: a heading, the exception's class
    // and its text, separated by carriage returns.
    const struct {
        const char* Name;
        QString ClassName;
        QString EditFormFailure;
        QString Message;
    } cases[] = {
        {"no such class", QStringLiteral("NO_DOC"), QString(),
         QStringLiteral("Класс для документа NO_DOC не подключен к рабочему месту")},
        {"the shell's edit form fails", QStringLiteral("INVOICE"), QStringLiteral("нет формы"),
         QStringLiteral("A Java exception occurred\rjava.lang.IllegalStateException\rнет формы")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CallAppStatic("setEditFormFailure", c.EditFormFailure);
        try {
            bridge.OpenDocument(env, handler, c.ClassName, QString(), 42);
            // Not FAIL(), which would leave the test: the checks below and the next row still run.
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
        // A handler left registered, or a document left in the kernel, would outlive an open whose
        // caller got no key to close it with.
        EXPECT_EQ(TDocumentResultHandler::Count(), 0);
        EXPECT_TRUE(KernelChildNames().isEmpty()) << qPrintable(KernelChildNames().join(QLatin1Char(',')));
    }
    // The empty jvalue passes a Java null, which switches the edit form's failure off again.
    CallShellStatic(AppClass, "setEditFormFailure", "(Ljava/lang/String;)V", {jvalue{}});
    // The counter-check: the same document now opens and leaves one handler, so the zeros above
    // are not due to a count that never moves.
    EXPECT_FALSE(bridge.OpenDocument(env, handler, QStringLiteral("INVOICE"), QString(), 42).isEmpty());
    EXPECT_EQ(TDocumentResultHandler::Count(), 1);
    for (jobject local : {handler, static_cast<jobject>(name), static_cast<jobject>(cls)})
        env->DeleteLocalRef(local);
}

TEST_F(DeskBridge, FormsShowTheCaptionOfTheDataStoreNotTheKey)
{
    Start();
    TDeskBridge& bridge = TDeskBridge::Running();
    bridge.OpenModule(QStringLiteral("MAIN_MODULE"), QString(), 0);
    const QString key = bridge.OpenObject(QStringLiteral("NOTEPAD"), QStringLiteral("a=1 b=2"), 0);
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("MAIN_MODULE"), QStringLiteral("Главный модуль")},
        {key, QStringLiteral("Блокнот")},
    };
    for (const auto& [path, caption] : cases) {
        SCOPED_TRACE(path.toStdString());
        // The quotes make the whole key one element of the path.
        const ComPtr<IClientObject> object = bridge.ResolvePath(QLatin1Char('"') + path + QLatin1Char('"'));
        ASSERT_TRUE(object);
        QString text;
        ASSERT_TRUE(Succeeded(object->get_Caption(text)));
        EXPECT_EQ(text, caption);
        QWidget* form = nullptr;
        ASSERT_EQ(object.As<IFormOwner>()->GetForm(form), S_OK);
        // Caption and window title are checked separately, since the form could show the key while
        // the object already has the right caption.
        EXPECT_EQ(form->windowTitle(), caption);
    }
}

// The kernel's notepad: a title line and a text to type into, in that order of Tab; what it
// holds goes to the file KS_NOTEPAD_STATE names, as it changes.
TEST_F(DeskBridge, TheNotepadHasATitleAndATextAndTellsWhatItHolds)
{
    const QString state = Home() + QStringLiteral("/notepad.txt");
    // Set before the notepad is opened and put back when the test ends, so other tests' notepads
    // do not write to this file.
    const TScopedEnv stateFile("KS_NOTEPAD_STATE", state.toUtf8());
    Start();
    TDeskBridge& bridge = TDeskBridge::Running();
    const QString key = bridge.OpenObject(QStringLiteral("NOTEPAD"), QString(), 0);
    const ComPtr<IClientObject> object = bridge.ResolvePath(QLatin1Char('"') + key + QLatin1Char('"'));
    ASSERT_TRUE(object);
    QWidget* form = nullptr;
    ASSERT_EQ(object.As<IFormOwner>()->GetForm(form), S_OK);
    auto* title = form->findChild<QLineEdit*>(QStringLiteral("NotepadTitle"));
    auto* text = form->findChild<QPlainTextEdit*>(QStringLiteral("NotepadText"));
    ASSERT_TRUE(title && text);
    QList<QWidget*> order;
    // The focus chain is a ring that leads back to the form, which ends the loop. Other widgets in
    // it are passed over; only the order of these two counts.
    for (QWidget* w = form->nextInFocusChain(); w != form; w = w->nextInFocusChain())
        if (w == title || w == text)
            order.append(w);
    EXPECT_EQ(order, (QList<QWidget*>{title, text}));
    // By default a QPlainTextEdit takes Tab as text, and the keyboard could not leave it that way.
    EXPECT_TRUE(text->tabChangesFocus());

    title->setText(QStringLiteral("Заметка"));
    text->setPlainText(QStringLiteral("Съешь же ещё"));
    // Read while the notepad is still open, so what is found was written by the changes themselves
    // and not on closing: title, line feed, text, in UTF-8.
    QFile file(state);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QStringLiteral("Заметка\nСъешь же ещё"));
}

TEST_F(DeskBridge, OnlyTheThreadOfTheFirstStartMayCallTheBridge)
{
    Start();
    EXPECT_NO_THROW(TDeskBridge::CheckThread());
    QString message;
    // The error is caught inside the thread, because an exception that leaves a thread's function
    // ends the whole program.
    std::thread other([&] {
        try {
            TDeskBridge::CheckThread();
        } catch (const ENError& e) {
            message = e.Message();
        }
    });
    // Joined before message is read; until then the other thread may still be writing to it.
    other.join();
    EXPECT_EQ(message, QStringLiteral("Ядро клиента запущено в другом потоке; вызывайте его из потока, который его запустил"));
}

// Counts the forwarded key releases a form receives.
class TKeyUpCounter : public QObject {
public:
    // Set back to 0 by the test before each case.
    int Count = 0;
    int LastKey = 0;
    bool eventFilter(QObject*, QEvent* AEvent) override
    {
        // The forwarded release has an event type of its own, so the ordinary release a form gets
        // is not counted. The cast relies on the hook sending that type as a QKeyEvent.
        if (AEvent->type() == KeyUpMessageEvent) {
            ++Count;
            LastKey = static_cast<QKeyEvent*>(AEvent)->key();
        }
        // False lets the event go on to the form; the counter only watches.
        return false;
    }
};

TEST(KeyUpHook, ForwardsEachKeyReleaseOnceToItsFormExceptEnterAndF1)
{
    // Installed twice on purpose: a second filter would forward each release twice, and the cases
    // expecting 1 would count 2.
    TKeyUpHook::Install();
    TKeyUpHook::Install(); // once only
    ASSERT_TRUE(TKeyUpHook::Installed());
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    // The edit sits in a panel inside the form, so the hook has to find the form above it and not
    // stop at the direct parent.
    auto* panel = new QWidget(&form);
    layout->addWidget(panel);
    auto* edit = new QLineEdit(panel);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->addWidget(edit);
    TKeyUpCounter counter;
    form.installEventFilter(&counter);
    form.show();

    struct TCase {
        const char* Name;
        QWidget* Target;
        Qt::Key Key;
        bool Release;
        int Expected;
    } cases[] = {
        {"release in a nested edit", edit, Qt::Key_A, true, 1},
        {"release on the form", &form, Qt::Key_B, true, 1},
        {"Enter", edit, Qt::Key_Return, true, 0},
        {"keypad Enter", edit, Qt::Key_Enter, true, 0},
        {"F1", edit, Qt::Key_F1, true, 0},
        {"press", edit, Qt::Key_C, false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        counter.Count = 0;
        if (c.Release)
            QTest::keyRelease(c.Target, c.Key);
        else
            QTest::keyPress(c.Target, c.Key);
        // Delivers what the hook may have posted rather than sent; without it the count could be
        // read too early.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(counter.Count, c.Expected);
        // Where nothing is forwarded, LastKey still holds the key of an earlier case: in the Enter
        // row it is B, from the row before.
        if (c.Expected) {
            EXPECT_EQ(counter.LastKey, c.Key);
        }
    }
}

} // namespace
