// Task objects: creation, attributes and parameters, warnings and hints, the status window of a
// run, and the entry points on the process-wide session.
#include "server/tests/NServerTestKit.h"

namespace {

using TNServerExecTest = TNServerFixture;

// Type 1 turns the name into an upper-case root element. Type 2 builds a REFERENCE element that
// keeps the name's case in ref_name. The other type tried here, 3, raises an exception.
TEST(NServerTaskObject, CreationByProcType)
{
    TNServer session;
    EXPECT_EQ(GetNServerTaskIntf(&session, 1, QStringLiteral("clientUpdate"), QString())->GetXML(),
              QStringLiteral("<CLIENTUPDATE/>"));
    EXPECT_EQ(GetNServerTaskIntf(&session, 2, QStringLiteral("Budgets"), QStringLiteral("list"))->GetXML(),
              QStringLiteral("<REFERENCE ref_name=\"Budgets\" action=\"list\"/>"));
    try {
        GetNServerTaskIntf(&session, 3, QStringLiteral("x"), QString());
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("GetNServerTaskIntf: Invalid ProcType!"));
    }
    const INServerTaskPtr task = GetNServerTaskIntf(&session, 1, QStringLiteral("T"), QString());
    // A missing attribute reads as an invalid QVariant, which differs from an empty value. A
    // number that was set is compared as text.
    EXPECT_FALSE(task->GetAttribute(QStringLiteral("a")).isValid());
    task->SetAttribute(QStringLiteral("a"), 5);
    EXPECT_EQ(task->GetAttribute(QStringLiteral("a")).toString(), QStringLiteral("5"));
}

TEST(NServerTaskObject, SetParamCases)
{
    // The value always ends up in a CDATA section. A lone section is replaced, a lone text node is
    // kept with the section added after it, and two or more nodes are all replaced: "a" plus
    // section "b" becomes just section "v".
    struct TCase {
        const char* Name;
        const char* Before;
        const char* After;
    } cases[] = {
        {"missing child", "<T/>", "<T><P><![CDATA[v]]></P></T>"},
        {"lone section", "<T><P><![CDATA[old]]></P></T>", "<T><P><![CDATA[v]]></P></T>"},
        {"lone text kept", "<T><P>text</P></T>", "<T><P>text<![CDATA[v]]></P></T>"},
        {"empty child", "<T><P></P></T>", "<T><P><![CDATA[v]]></P></T>"},
        {"two nodes replaced", "<T><P>a<![CDATA[b]]></P></T>", "<T><P><![CDATA[v]]></P></T>"},
    };
    TNServer session;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every case builds its own task, since SetParam changes the document in place.
        const INServerTaskPtr task = CreateNServerTask(&session, LoadXMLRoot(QString::fromUtf8(c.Before)));
        task->SetParam(QStringLiteral("P"), QStringLiteral("v"));
        EXPECT_EQ(task->GetXML(), QString::fromUtf8(c.After));
        // Reading takes the section alone, so in the "lone text kept" case the result is "v" and
        // not "textv".
        EXPECT_EQ(task->GetParam(QStringLiteral("P")).toString(), QStringLiteral("v"));
    }
    const INServerTaskPtr task = CreateNServerTask(&session, LoadXMLRoot(QStringLiteral("<T><P>text</P></T>")));
    // A child without a CDATA section gives a valid but empty value, while an absent child gives
    // an invalid one. Callers can therefore tell "present" from "missing".
    const QVariant textOnly = task->GetParam(QStringLiteral("P"));
    EXPECT_TRUE(textOnly.isValid());
    EXPECT_EQ(textOnly.toString(), QString());
    EXPECT_FALSE(task->GetParam(QStringLiteral("Q")).isValid());
}

TEST_F(TNServerExecTest, WarningsAndHintsShownOnceEach)
{
    TNServer& session = NewSession();
    const QString result = CreateNServerTask(
        &session, Task(QStringLiteral("<TEST action=\"messages\" warnings=\"Внимание|Внимание\" hints=\"x|y|x|z\"/>")))->ExecStr();
    // Cleaning shows the collected messages and also cuts their sections out of the returned text,
    // leaving the data element in place.
    const QString clean = CleanServerResult(result);
    ASSERT_EQ(Presenter->Dialogs.size(), 2);
    EXPECT_EQ(Presenter->Dialogs[0].DlgType, mtWarning);
    // Duplicates are dropped before numbering, so the repeated warning becomes a single text
    // without a number.
    EXPECT_EQ(Presenter->Dialogs[0].Msg, QStringLiteral("Внимание\r\n"));
    EXPECT_EQ(Presenter->Dialogs[1].DlgType, mtInformation);
    // Several texts are numbered from 1 in order of first appearance: x, y, x, z gives three
    // lines, the second x being dropped.
    EXPECT_EQ(Presenter->Dialogs[1].Msg, QStringLiteral("1. x\r\n2. y\r\n3. z\r\n"));
    EXPECT_FALSE(clean.contains(QStringLiteral("WARNINGS")));
    EXPECT_FALSE(clean.contains(QStringLiteral("HINTS")));
    EXPECT_TRUE(clean.contains(QStringLiteral("<DATA value=\"1\"/>")));

    // A batch result: the walk starts at the first sub-result; an empty text shows nothing.
    Presenter->Dialogs.clear();
    // Hints of all sub-results share one dialog, and duplicates are dropped across them: h from A
    // and h, i from B give two lines.
    CleanServerResult(QStringLiteral("<TASK><A><HINTS><H>h</H></HINTS></A><B><HINTS><H>h</H><H>i</H></HINTS></B></TASK>"));
    ASSERT_EQ(Presenter->Dialogs.size(), 1);
    EXPECT_EQ(Presenter->Dialogs[0].Msg, QStringLiteral("1. h\r\n2. i\r\n"));
    TXMLNode doc;
    // Even for an empty text the document passed in is set to something that is not null, and the
    // dialog count stays at 1.
    ShowResultMessages(QString(), doc);
    EXPECT_FALSE(doc.IsNull());
    EXPECT_EQ(Presenter->Dialogs.size(), 1);
}

TEST_F(TNServerExecTest, ModalStatusWindowFollowsTheJob)
{
    TNServer& session = NewSession();
    const INServerTaskPtr task = CreateNServerTask(&session, Task(QStringLiteral("<TEST action=\"echo\" tag=\"s\" polls=\"2\" steps=\"1\"/>")));
    int calls = 0;
    QString data;
    INServerJobPtr job;
    // The callback type is spelled out because Exec is called with different kinds of callback;
    // this one receives the result text instead of the job.
    task->Exec(false, 0xF0, TNServerResultDataProc([&](const QString& AData, const INServerErrorPtr&) {
                   ++calls;
                   data = AData;
               }),
               job);
    // Nothing has to be waited for although the run is not a waiting one: the modal window keeps
    // Exec from returning until the job has ended.
    ASSERT_EQ(Presenter->Forms.size(), 1);
    const auto& form = Presenter->Forms[0];
    EXPECT_EQ(form->Flags, 3);
    EXPECT_EQ(form->Result, 8);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(RootAttributes(data).value(QStringLiteral("tag")), QStringLiteral("s"));
    EXPECT_EQ(form->Infos, (QStringList{QStringLiteral("job"), QStringLiteral("job"), QStringLiteral("job")}));
    EXPECT_TRUE(form->ProgressMode);
    EXPECT_EQ(form->Max, 2);
    // Two polls give three status updates, 0, 1 and 2, and the last one reaches Max. The info text
    // is set with each of them, hence the three entries above.
    EXPECT_EQ(form->Positions, (QList<int>{0, 1, 2}));
    EXPECT_FALSE(job->IsActive());
}

TEST_F(TNServerExecTest, CancelInStatusWindowCancelsTheJob)
{
    TNServer& session = NewSession();
    // This has to be set before Exec, which creates the form. The form then answers with Cancel as
    // soon as it is shown modally.
    Presenter->OnForm = [](TFakeStatusForm* AForm) { AForm->OnModal = [](TFakeStatusForm* F) { F->EndModal(mrCancel); }; };
    // The many polls keep the job unfinished at the moment of the cancel.
    const INServerTaskPtr task = CreateNServerTask(&session, Task(QStringLiteral("<TEST action=\"echo\" polls=\"30\"/>")));
    int calls = 0;
    INServerJobPtr job;
    task->Exec(false, NTaskShowStatus | NTaskStatusModal | NTaskStatusCancel,
               TNServerTaskResultProc([&](const INServerJobPtr&, const INServerErrorPtr&, bool&) { ++calls; }), job);
    ASSERT_EQ(Presenter->Forms.size(), 1);
    EXPECT_EQ(Presenter->Forms[0]->Flags, 1);
    // The cancelled worker ends on its own time and its EAbort arrives through the queue, so the
    // test waits for it. ASSERT is needed because the first entry is read below.
    ASSERT_TRUE(WaitFor([&] { return !QueuedErrors.isEmpty(); }, 20000));
    // A cancelled job does not call the result callback at all, not even with an error.
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(QueuedErrors[0].startsWith(QStringLiteral("EAbort")));
}

TEST_F(TNServerExecTest, EntryPointsOnTheProcessSession)
{
    TMemIniFile ini;
    ini.SetText(QStringLiteral("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=") + URL() + QStringLiteral("\n"));
    // This session is shared by the whole process, so the test must end with Done to leave it
    // uninitialised again.
    NServer().Init(&ini);
    // The task text may begin with an XML declaration.
    const QString echo = ExecXMLTask(QStringLiteral("<?xml version=\"1.0\"?><TEST action=\"echo\" tag=\"np\"/>"));
    EXPECT_EQ(RootAttributes(echo).value(QStringLiteral("tag")), QStringLiteral("np"));
    const INServerTaskPtr task = GetNServerTaskIntf(1, QStringLiteral("test"), QStringLiteral("text"));
    // Makes the server answer with plain text. ExecXML needs a root element and raises an
    // exception.
    task->SetAttribute(QStringLiteral("text"), QStringLiteral("no element"));
    try {
        task->ExecXML();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("XML format error: root not found!")));
    }
    NServer().Done();
    EXPECT_FALSE(NServer().Initialized());
}

} // namespace
