// Error results and handlers: the error object, ignorable errors answered with each button,
// batches with redo, the lost connection attended and unattended, code 8 and the registry.
#include "server/tests/NServerTestKit.h"

#include <QTemporaryFile>
#include <cmath>
#include <cstdio>

namespace {

using TNServerErrorsTest = TNServerFixture;

// Flooring drops the time of day, so a TDateTime of 45000.75 becomes 45000, the start of that day.
TDateTime Day()
{
    return std::floor(Platform::Now());
}

TEST(NServerErrorObject, VktCodes)
{
    // The code is the number right after the prefix, up to a space or the end: "VKT-0008" gives 8,
    // since leading zeros do not count. A letter inside the number ("12ab") or no digits at all
    // gives -1, not the digits read so far.
    struct TCase {
        const char* Text;
        int Code;
    } cases[] = {
        {"VKT-1234 Ошибка сервера", 1234},
        {"VKT-0008", 8},
        {"VKT-12ab что-то", -1},
        {"VKT-12", 12},
        {"VKT-", -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const QString text = QString::fromUtf8(c.Text);
        const INServerErrorPtr error = TNServerErrorIntf::CreateFromVKT(text);
        EXPECT_EQ(error->GetCode(), c.Code);
        // The message keeps the whole source text behind a fixed heading and a carriage return, so
        // the VKT code stays readable even when it parsed to -1.
        EXPECT_EQ(error->GetMessage(), QStringLiteral("Произошла серверная ошибка\r") + text);
        EXPECT_EQ(error->GetSourceType(), QStringLiteral("VKT-"));
        EXPECT_EQ(error->GetSourceData(), text);
        EXPECT_EQ(error->GetErrorXML(), QString());
    }
}

TEST(NServerErrorObject, ErrorDocumentToException)
{
    const QString doc = QStringLiteral("<ERROR code=\"77\"><MESSAGE><![CDATA[Нельзя]]></MESSAGE><ALTERMSG><![CDATA[Подробно]]>"
                                       "</ALTERMSG><PARAMS><![CDATA[p=1]]></PARAMS><IGNORE_PARAMS>"
                                       "<IGNORE_PARAMS CODE=\"101\" PARAM=\"A\"/><IGNORE_PARAMS CODE=\"102\"/></IGNORE_PARAMS></ERROR>");
    // The space after "error:" belongs to neither part: the source type ends at the colon and the
    // error XML begins at the root element.
    const INServerErrorPtr error = TNServerErrorIntf::CreateFromXML(QStringLiteral("error: ") + doc);
    EXPECT_EQ(error->GetSourceType(), QStringLiteral("error:"));
    EXPECT_EQ(error->GetErrorXML(), doc);
    EXPECT_TRUE(error->GetIgnorable());
    ASSERT_EQ(error->GetIgnoreParamCount(), 2);
    // Indexes start at 0, so 1 is the entry with CODE="102". It has no PARAM attribute, which
    // reads as an empty string and does not drop the entry.
    EXPECT_EQ(error->GetIgnoreParamParam(1), QString());
    // The exception is built without being thrown, so its fields can be compared: MESSAGE becomes
    // Msg, ALTERMSG becomes Info, and the ignore conditions travel with it.
    const ENError e = error->CreateException();
    EXPECT_EQ(e.Msg(), QStringLiteral("Нельзя"));
    EXPECT_EQ(e.Info(), QStringLiteral("Подробно"));
    EXPECT_EQ(e.Params(), QStringLiteral("p=1"));
    EXPECT_EQ(e.Code(), 77);
    ASSERT_TRUE(e.IgnoreParams());
    EXPECT_EQ(e.IgnoreParams()->size(), 2);

    // With the "exception:" prefix the document is still parsed, but GetErrorXML stays empty. A
    // missing code attribute gives -1. An empty IGNORE_PARAMS element is enough to make the error
    // ignorable, although HasIgnoreParams is then false.
    const INServerErrorPtr local = TNServerErrorIntf::CreateFromXML(
        QStringLiteral("exception:<ERROR><MESSAGE><![CDATA[x]]></MESSAGE><IGNORE_PARAMS/></ERROR>"));
    EXPECT_EQ(local->GetErrorXML(), QString());
    EXPECT_EQ(local->GetCode(), -1);
    EXPECT_TRUE(local->GetIgnorable());
    EXPECT_FALSE(local->HasIgnoreParams());
    // The handled flag picks the exception: an unhandled error is raised as ENError with its
    // details, a handled one ends the run with EAbort. The same object is used for both, so the
    // order of these steps matters.
    EXPECT_THROW(local->RaiseOrAbort(), ENError);
    local->SetHandled(true);
    EXPECT_THROW(local->RaiseOrAbort(), EAbort);
}

TEST_F(TNServerErrorsTest, IgnorableErrorAnsweredWithEachButton)
{
    TNServer& session = NewSession();
    // "Yes" sends each code back with its parameter (101:A;102:B), while "yes to all" sends the
    // bare codes (101;102). When the conditions name no codes, as with ",", the error's own code
    // 50 is sent instead.
    struct TCase {
        const char* Name;
        int Answer;
        const char* Codes;
        const char* Markers; // what the server received; null: the run ends silently
    } cases[] = {
        {"yes", mrYes, "101,102", "101:A;102:B"},
        {"yes to all", mrYesToAll, "101,102", "101;102"},
        {"no", mrCancel, "101,102", nullptr},
        {"conditions without codes", mrYes, ",", "50"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The presenter outlives each case, so old dialogs are cleared; otherwise the size check
        // and index 0 below would see earlier cases.
        Presenter->ErrorDialogs.clear();
        // One answer is enough: the run repeated after "yes" carries the markers and must not
        // bring up a second dialog.
        Presenter->ErrorAnswers = {c.Answer};
        const INServerTaskPtr task = CreateNServerTask(
            &session, Task(QStringLiteral("<TEST action=\"ignorable\" code=\"50\" message=\"Проверка\" codes=\"%1\" "
                                          "params=\"A,B\"/>")
                               .arg(QLatin1String(c.Codes))));
        // A refusal raises EAbort, not the server's error, and leaves the task's result document
        // empty.
        if (!c.Markers) {
            EXPECT_THROW(task->ExecStr(), EAbort);
            EXPECT_FALSE(task->GetDoc().HasChildNodes());
        } else {
            const auto answer = RootAttributes(task->ExecStr());
            EXPECT_EQ(answer.value(QStringLiteral("markers")), QString::fromLatin1(c.Markers));
        }
        ASSERT_EQ(Presenter->ErrorDialogs.size(), 1);
        EXPECT_EQ(Presenter->ErrorDialogs[0].Message, QStringLiteral("Проверка"));
        EXPECT_EQ(Presenter->ErrorDialogs[0].ExInfo, QStringLiteral("Подробности"));
        EXPECT_TRUE(Presenter->ErrorDialogs[0].CanIgnore);
        EXPECT_TRUE(Presenter->ErrorDialogs[0].ResponseData.startsWith(QStringLiteral("<ERROR code=\"50\"")));
    }
}

// An error without ignore conditions reaches the caller as ENError with the server's message and
// code, and no dialog is shown on the way.
TEST_F(TNServerErrorsTest, PlainServerErrorIsRaised)
{
    TNServer& session = NewSession();
    try {
        CreateNServerTask(&session, Task(QStringLiteral("<TEST action=\"error\" message=\"Нет данных\" code=\"42\"/>")))->ExecStr();
        FAIL() << "no error";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Msg(), QStringLiteral("Нет данных"));
        EXPECT_EQ(e.Code(), 42);
    }
    EXPECT_TRUE(Presenter->ErrorDialogs.isEmpty());
}

// The second of three subtasks fails on its first run. The finished first one must not be sent
// again, so the redo carries tags 2 and 3 only.
TEST_F(TNServerErrorsTest, BatchRedoSendsWhatIsNotDone)
{
    TNServer& session = NewSession();
    const INServerTaskPtr task = CreateNServerTask(
        &session, Task(QStringLiteral("<TASK><TEST action=\"echo\" tag=\"1\"/><TEST action=\"flaky\" key=\"batch\" tag=\"2\"/>"
                                      "<TEST action=\"echo\" tag=\"3\"/></TASK>")));
    int calls = 0;
    QStringList tagsLeft, lastResultTags;
    QString firstError;
    INServerJobPtr job;
    // The callback runs once for each attempt: first with the error, then, because it asked for a
    // redo, with the result of the shortened batch.
    task->Exec(true, TNServerTaskResultProc([&](const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& ARedo) {
                   ++calls;
                   if (AError) {
                       firstError = AError->GetMessage();
                       // By the time the error is reported the job's task document has already
                       // lost the finished subtasks, so what is read here is exactly what a redo
                       // will send.
                       for (const TXMLNode& sub : ChildElements(AJob->GetTaskDoc()))
                           tagsLeft << sub.Attribute(QStringLiteral("tag")).toString();
                       ARedo = true;
                       // Leaves early because the code below parses result data, which belongs to
                       // the successful attempt.
                       return;
                   }
                   for (const TXMLNode& item : ChildElements(LoadXMLRoot(AJob->GetResultData())))
                       lastResultTags << item.Attribute(QStringLiteral("tag")).toString() + QLatin1Char('=')
                                             + item.Attribute(QStringLiteral("completed")).toString();
               }),
               job);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(firstError, QStringLiteral("Сбой задания batch"));
    EXPECT_EQ(tagsLeft, (QStringList{QStringLiteral("2"), QStringLiteral("3")}));
    // The last result covers the resent subtasks alone; tag 1 was answered in the first attempt
    // and does not appear again.
    EXPECT_EQ(lastResultTags, (QStringList{QStringLiteral("2=true"), QStringLiteral("3=true")}));
}

TEST_F(TNServerErrorsTest, LostConnectionAskedAndAnswered)
{
    // This test needs a server process of its own, because it ends it halfway through.
    auto gone = std::make_unique<TAppServerProcess>();
    TMemIniFile ini;
    ini.SetText(QStringLiteral("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=") + gone->URL() + QStringLiteral("\n"));
    TNServer session;
    session.Init(&ini);
    // The session has to be opened while the server still runs: a reconnect is offered only to an
    // active session, as the last part of this test shows.
    session.Open(QStringLiteral("tester"), QStringLiteral("secret"), 0, Day());
    // Destroying the process object makes the following exchanges fail as a lost connection.
    gone.reset();

    const QString question = QStringLiteral("Нет соединения с сервером приложений.\r\rПопробовать восстановить?");
    // "Yes" tries again, fails again and brings the same question back; "No" then ends the run
    // with EAbort. That is why the question is expected twice.
    Presenter->DialogAnswers = {mrYes, mrNo};
    EXPECT_THROW(CreateNServerTask(&session, Task(QStringLiteral("<TEST action=\"echo\"/>")))->ExecStr(), EAbort);
    EXPECT_EQ(Presenter->DialogTexts(), (QStringList{question, question}));

    // Without a person: "Yes" three times with pauses, then the run ends with the error itself.
    QTemporaryFile out;
    ASSERT_TRUE(out.open());
    std::FILE* stream = std::fopen(out.fileName().toLocal8Bit().constData(), "w");
    {
        // The inner block ends both settings before the stream is closed, so no installed
        // presenter is left holding a closed stream.
        TScopedSetting console(SetPresenter, std::unique_ptr<IPresenter>(std::make_unique<TConsolePresenter>(stream)));
        // Shortens the pause between the automatic attempts so that the test does not wait for
        // them.
        TScopedSetting pause(SetUnattendedReconnectPauseMs, 1);
        try {
            CreateNServerTask(&session, Task(QStringLiteral("<TEST action=\"echo\"/>")))->ExecStr();
            // ADD_FAILURE lets the test go on, whereas FAIL would return from here and skip the
            // fclose below.
            ADD_FAILURE() << "no error";
        } catch (const ENError& e) {
            // Unattended, the caller gets an ENError with code E_ABORT, unlike the EAbort that
            // follows a person's "No".
            EXPECT_EQ(e.Code(), E_ABORT);
        }
    }
    // Closing flushes the buffered console text to disk; reading before that could miss some of
    // the questions.
    std::fclose(stream);
    EXPECT_EQ(QString::fromUtf8(out.readAll()).count(QStringLiteral("Попробовать восстановить?")), 3);

    // An inactive session is not offered a reconnect.
    session.Close(false);
    // Drops the two questions recorded earlier, so that the final emptiness check speaks of this
    // run alone.
    Presenter->Dialogs.clear();
    try {
        CreateNServerTask(&session, Task(QStringLiteral("<TEST action=\"echo\"/>")))->ExecStr();
        ADD_FAILURE() << "no error";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Code(), E_ABORT);
    }
    EXPECT_TRUE(Presenter->Dialogs.isEmpty());
}

TEST_F(TNServerErrorsTest, Code8EndsTheProgram)
{
    TNServer& session = NewSession();
    session.OpenNoBody();
    int closed = 0;
    {
        // Counts the requests to close the main window instead of closing anything, and only for
        // the length of this block.
        TScopedSetting closeProc(SetCloseMainWindowProc, TCloseMainWindowProc([&] { ++closed; }));
        // Code 8 ends in EAbort, while an ordinary code such as 42 reaches the caller as ENError.
        EXPECT_THROW(CreateNServerTask(&session, Task(QStringLiteral("<TEST action=\"error\" message=\"Сессия\" code=\"8\"/>")))->ExecStr(),
                     EAbort);
    }
    EXPECT_EQ(closed, 1);
    // The lock is released again.
    EXPECT_TRUE(session.AcquireInteractive());
    // Gives back the lock that the check just above has acquired.
    session.EnableInteractive();
}

// The hooks belong to the installed handlers: the program's end drops them with the registry.
TEST_F(TNServerErrorsTest, RemovingTheHandlersDropsTheirHooks)
{
    // Each setter returns the hook it replaces. The test relies on this below, where passing
    // nullptr returns the current hook and an empty result proves that none was left.
    SetCloseMainWindowProc([] {});
    SetSessionRestoreHook([] { return true; });
    RemoveNServerHandlers();
    // Installing the handlers again must not bring the old hooks back, so the checks come after
    // this call.
    InstallNServerHandlers();
    EXPECT_FALSE(SetCloseMainWindowProc(nullptr));
    EXPECT_FALSE(SetSessionRestoreHook(nullptr));
}

TEST_F(TNServerErrorsTest, RegistryRules)
{
    // A null handler is refused with an exception, even for a code that has a handler of its own.
    EXPECT_THROW(TNServerErrorHandlers::RegisterHandler(8, nullptr), Exception);
    RemoveNServerHandlers();
    // At design time installing registers nothing. The old handlers are removed first, so that the
    // missing registry is the result of this call, and the flag is reset at once because it is
    // static and shared by all sessions.
    TNServer::SetDesignTime(true);
    InstallNServerHandlers();
    TNServer::SetDesignTime(false);
    EXPECT_FALSE(TNServerErrorHandlers::RegistryExists());
    // Only the default handler runs: an ignorable error is shown, any other left alone.
    const INServerJobPtr job = CreateNServerJob(nullptr, Task(QStringLiteral("<TEST/>")), 1);
    const INServerErrorPtr plain = TNServerErrorIntf::CreateFromVKT(QStringLiteral("VKT-0008"));
    // Starts as true so that the check can tell that Handle itself clears it.
    bool redo = true;
    TNServerErrorHandlers::Handle(job, plain, redo);
    EXPECT_FALSE(redo);
    // Without the registered handlers even code 8 stays unhandled, which leaves it to the caller
    // to raise.
    EXPECT_FALSE(plain->GetHandled());
    EXPECT_TRUE(Presenter->ErrorDialogs.isEmpty());
}

} // namespace
