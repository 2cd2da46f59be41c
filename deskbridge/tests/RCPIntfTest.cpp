// Server access through the Java shell: TRCPIntf calls the shell stand-in, which talks HTTP to
// the reference server, in a real JVM.
#include "deskbridge/kernel/RCPIntf.h"
#include "common/NError.h"
#include "deskbridge/tests/FailingJniEnv.h"
#include "deskbridge/tests/JvmFixture.h"
#include "platform/tests/TestSupport.h"
#include "server/tests/AppServerProcess.h"

#include <QScopeGuard>
#include <functional>

namespace {

// JNI's FindClass takes class names with slashes; the missing-class message checked in
// RCPIntfShell spells the same name with dots.
const char ShellClass[] = "com/zevcom/client/swt/rcp/invocation/RcpIntfMethodsImpl";

// The tests share one server process and one connected shell, set up once for the suite, while
// SetUp gives each test its own TRCPIntf. A call goes from the link through the shell's Java code
// to the server, and its outcome comes back as an HRESULT plus output arguments. The shell's
// settings are static on the Java side, so a test that overrides an answer has to take the
// override back, or later tests would see it.
class RCPIntf : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Server = new TAppServerProcess();
        ConnectShell(Server->URL(), QStringLiteral("77"));
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }
    // Points the shell at a server and a session. The "77" given here is the session the server
    // sees in requests; the number passed to the TRCPIntf constructor is a separate value.
    static void ConnectShell(const QString& AUrl, const QString& ASession)
    {
        jstring url = JavaText(AUrl), session = JavaText(ASession);
        jvalue args[2];
        args[0].l = url;
        args[1].l = session;
        CallShellStatic(ShellClass, "connect", "(Ljava/lang/String;Ljava/lang/String;)V", {args[0], args[1]});
        // This code is not called from Java, so no return to Java releases the local references;
        // they are deleted by hand.
        TestEnv()->DeleteLocalRef(url);
        TestEnv()->DeleteLocalRef(session);
    }
    // Takes a boxed Integer because null has a meaning of its own: it removes the override, and a
    // cancel then gives the server's answer again.
    static void SetCancelResult(jobject AValue)
    {
        jvalue arg;
        arg.l = AValue;
        CallShellStatic(ShellClass, "setCancelResult", "(Ljava/lang/Integer;)V", {arg});
    }

    void SetUp() override
    {
        ASSERT_NE(TestEnv(), nullptr);
        ASSERT_GT(Server->Port(), 0);
        // The session number needs 33 bits, one more than GetSessionValue's int can hold, and the
        // user name is not ASCII.
        FLink = ComPtr<ISrvLink>(new TRCPIntf(TestEnv(), QStringLiteral("Пётр"), Q_INT64_C(0x123456789)));
    }
    // Runs after a failed test body too, so a link handed to Srvlink::Init does not carry over
    // into the next test.
    void TearDown() override { Srvlink::FinalizeServer(); }

    // Runs a call that must succeed; fails the test with the message it left.
    static void Check(HRESULT AResult)
    {
        const QString message = TakeComErrorInfo();
        // A fatal assertion returns only from the function it stands in. After a failed Check the
        // test is marked as failed, but its body goes on with the next statement.
        ASSERT_TRUE(Succeeded(AResult)) << message.toStdString();
    }

    static TAppServerProcess* Server;
    ComPtr<ISrvLink> FLink;
};
TAppServerProcess* RCPIntf::Server = nullptr;

TEST_F(RCPIntf, ConstructionKeepsUserAndLowSessionBits)
{
    EXPECT_EQ(Srvlink::CurrentUserName, QStringLiteral("Пётр"));
    int session = 0;
    Check(FLink->GetSessionValue(session));
    // 0x123456789 cut to its low 32 bits is 0x23456789.
    EXPECT_EQ(session, 0x23456789);
    bool initialized = false;
    Check(FLink->IsInitialized(initialized));
    EXPECT_TRUE(initialized);
    // Starts at -1 so that the expected 0 has to come from the call.
    int reserved = -1;
    Check(FLink->Reserved13(reserved));
    EXPECT_EQ(reserved, 0);
}

TEST_F(RCPIntf, LoginOnlyTakesTheUserName)
{
    Check(FLink->Login(QStringLiteral("Мария"), QVariantList{QStringLiteral("secret"), 1}));
    EXPECT_EQ(Srvlink::CurrentUserName, QStringLiteral("Мария"));
}

TEST_F(RCPIntf, TaskTravelsThroughTheShellWithExactText)
{
    // The last character lies outside the Basic Multilingual Plane: a surrogate pair in a QString
    // and in a Java string, but encoded differently in standard UTF-8 and in JNI's modified UTF-8.
    // A mix-up of the two on the way there or back would break the comparison.
    const QString tag = QStringLiteral("Смета «№5» ") + QString::fromUcs4(U"\U0001F600");
    QString reply;
    Check(FLink->ProcessTransactJob(QStringLiteral("<TEST action=\"echo\" tag=\"%1\"/>").arg(tag), reply));
    const auto attributes = RootAttributes(reply);
    EXPECT_EQ(attributes.value(QStringLiteral("tag")), tag);
    EXPECT_EQ(attributes.value(QStringLiteral("framing")), QStringLiteral("form"));
    EXPECT_EQ(attributes.value(QStringLiteral("method")), QStringLiteral("job_process"));
    // The session of ConnectShell, not the one the link was constructed with.
    EXPECT_EQ(attributes.value(QStringLiteral("sessionid")), QStringLiteral("77"));
}

TEST_F(RCPIntf, JobIsPolledToItsResult)
{
    int job = 0;
    Check(FLink->StartTransactJob(QStringLiteral("<TEST action=\"text\" polls=\"2\" text=\"Готово: ёлка\"/>"), job));
    EXPECT_GT(job, 0);
    QVariantList status;
    // Asks for the status again until the second element is "1". The size is tested first, so a
    // shorter answer is never indexed, and the last status read stays in the outer variable for
    // the full comparison below.
    ASSERT_TRUE(WaitFor([&] {
        QVariant value;
        Check(FLink->GetTransactStatus(job, value));
        status = value.toList();
        return status.size() == 6 && status[1].toString() == QStringLiteral("1");
    }));
    EXPECT_EQ(status, (QVariantList{QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("job"), QStringLiteral("1"),
                                    QStringLiteral("1"), QStringLiteral("step")}));
    QString result;
    Check(FLink->FetchResult(job, result));
    EXPECT_EQ(result, QStringLiteral("Готово: ёлка"));
}

TEST_F(RCPIntf, KernelExecXMLFollowsAJobNoticeToTheResult)
{
    // Makes this test's link the one behind the Srvlink functions, so ExecXML below reaches the
    // same server.
    Srvlink::Init(FLink);
    // The result text is itself XML, so it is escaped inside the attribute: &lt;R
    // ok=&quot;да&quot;/&gt; has to come back as <R ok="да"/>, unescaped exactly once.
    EXPECT_EQ(Srvlink::ExecXML(QStringLiteral("<TEST action=\"text\" polls=\"3\" text=\"&lt;R ok=&quot;да&quot;/&gt;\"/>")),
              QStringLiteral("<R ok=\"да\"/>"));
    EXPECT_EQ(Srvlink::ParseResult(QStringLiteral("<R ok=\"да\"/>")).Attribute(QStringLiteral("ok")).toString(), QStringLiteral("да"));
    try {
        Srvlink::ParseResult(Srvlink::ExecXML(QStringLiteral("<TEST action=\"error\" message=\"Нет прав\" code=\"17\"/>")));
        // Reached only if neither ExecXML nor ParseResult threw; the test accepts the error from
        // either of them.
        ADD_FAILURE() << "no error";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Msg(), QStringLiteral("Нет прав"));
        EXPECT_EQ(e.Code(), 17);
    }
}

TEST_F(RCPIntf, CancelIsTrueForEveryNonZeroShellResult)
{
    int job = 0;
    Check(FLink->StartTransactJob(QStringLiteral("<TEST action=\"text\" polls=\"50\" text=\"x\"/>"), job));
    JNIEnv* env = TestEnv();
    jclass integerClass = env->FindClass("java/lang/Integer");
    jmethodID valueOf = env->GetStaticMethodID(integerClass, "valueOf", "(I)Ljava/lang/Integer;");
    // The value 2 shows that the result is compared with zero rather than with 1.
    for (const auto& [shellResult, expected] : {std::pair{2, true}, std::pair{0, false}, std::pair{1, true}}) {
        jobject boxed = env->CallStaticObjectMethod(integerClass, valueOf, jint(shellResult));
        ASSERT_FALSE(env->ExceptionCheck());
        SetCancelResult(boxed);
        env->DeleteLocalRef(boxed);
        // Starts as the opposite of the expected value, so an output the call never wrote fails
        // the check.
        bool cancelled = !expected;
        Check(FLink->CancelTransactJob(job, cancelled));
        EXPECT_EQ(cancelled, expected) << shellResult;
    }
    // Null removes the override. That gives the last check the server's own answer and also leaves
    // the shared shell as the other tests expect it.
    SetCancelResult(nullptr);
    bool cancelled = false;
    Check(FLink->CancelTransactJob(job, cancelled));
    EXPECT_TRUE(cancelled) << "the server's own answer";
    env->DeleteLocalRef(integerClass);
}

TEST_F(RCPIntf, FetchGivesColumnsOfRowsAndTheOutputs)
{
    QVariant header, deleted, result;
    bool finished = false;
    qint64 version = 0;
    int count = 0;
    Check(FLink->Fetch(QStringLiteral("BANKS"), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), -1, QVariant(),
                       header, finished, version, count, deleted, result));
    EXPECT_EQ(header.toList(), (QVariantList{QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("BIC")}));
    EXPECT_TRUE(finished);
    // The version is a whole number with four implied decimals: 125000 stands for 12.5, just as
    // 15000 is sent as 1.5 in the ECHO test below.
    EXPECT_EQ(version, 125000);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(deleted.toList(), QVariantList{QStringLiteral("7")});
    // The grid is a list of columns, not of rows: columns[1] holds the NAME of all three banks.
    // The names contain a quote, a semicolon and a backslash, which must arrive unchanged.
    const QVariantList columns = result.toList();
    ASSERT_EQ(columns.size(), 3);
    EXPECT_EQ(columns[0].toList(), (QVariantList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    EXPECT_EQ(columns[1].toList(), (QVariantList{QStringLiteral("Сбербанк"), QStringLiteral("Банк \"Восток; Запад\""),
                                                 QStringLiteral("Альфа\\Банк")}));
}

TEST_F(RCPIntf, FetchWithoutRowsGivesAnEmptyGrid)
{
    // The result starts with one element and the count at -1, so the empty grid and the 0 must
    // have been written by the call.
    QVariant header, deleted, result = QVariantList{1};
    bool finished = false;
    qint64 version = 0;
    int count = -1;
    Check(FLink->Fetch(QStringLiteral("EMPTY"), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), 10, QVariant(),
                       header, finished, version, count, deleted, result));
    // The column names arrive even when there are no rows.
    EXPECT_EQ(header.toList().size(), 3);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(result.toList().isEmpty());
}

// The ECHO provider returns the arguments it received as a row of data, with the argument names as
// column headers. A scalar arrives as a list of one. In a longer list the elements are joined with
// semicolons and a semicolon inside an element is escaped, so "a;b" and "ж" read a\;b;ж. A null
// arrives as the text emptyArray.
TEST_F(RCPIntf, FetchSendsEachListArgumentAsAStringArray)
{
    struct TCase {
        const char* Name;
        QVariant ParamValues;
        QString Sent; // as the server received the list
    } cases[] = {
        {"scalar", QStringLiteral("Иванов"), QStringLiteral("Иванов")},
        {"number scalar", 42, QStringLiteral("42")},
        {"list", QVariantList{QStringLiteral("a;b"), QStringLiteral("ж")}, QStringLiteral("a\\;b;ж")},
        {"null", QVariant(), QStringLiteral("emptyArray")},
    };
    for (const TCase& c : cases) {
        QVariant header, deleted, result;
        bool finished = false;
        qint64 version = 15000; // 1.5
        int count = 0;
        Check(FLink->Fetch(QStringLiteral("ECHO"), QStringList{QStringLiteral("NAME")}, c.ParamValues, QVariant(), QVariant(),
                           QVariant(), 7, QStringLiteral("HEAD"), header, finished, version, count, deleted, result));
        const QStringList names = [&] {
            QStringList list;
            for (const QVariant& v : header.toList())
                list.append(v.toString());
            return list;
        }();
        const QVariantList columns = result.toList();
        // Finds the column by its header and takes its first row. For an unknown name indexOf
        // gives -1 and value() a default, so the result is an empty text and a failed expectation
        // instead of an index out of range.
        auto sent = [&](const char* AName) { return columns.value(int(names.indexOf(QLatin1String(AName)))).toList().value(0).toString(); };
        EXPECT_EQ(sent("paramValues"), c.Sent) << c.Name;
        EXPECT_EQ(sent("paramNames"), QStringLiteral("NAME")) << c.Name;
        EXPECT_EQ(sent("headFields"), QStringLiteral("HEAD")) << c.Name;
        EXPECT_EQ(sent("maxRows"), QStringLiteral("7")) << c.Name;
        EXPECT_EQ(sent("dataVersion"), QStringLiteral("1.5")) << c.Name;
        EXPECT_EQ(sent("providerName"), QStringLiteral("ECHO")) << c.Name;
    }
}

TEST_F(RCPIntf, MetadataWithThreeFieldsAndWithNone)
{
    QVariant metadata;
    Check(FLink->GetMetadata(QStringLiteral("BANKS"), metadata));
    // Three sections, each made of four parallel arrays in which position i describes field i. In
    // the first section position 2 reads 5, "BIC", 9 and 300 across the four arrays.
    const QVariantList sections = metadata.toList();
    ASSERT_EQ(sections.size(), 3);
    const QVariantList fields = sections[0].toList();
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[0].toList(), (QVariantList{QVariant::fromValue(quint8(2)), QVariant::fromValue(quint8(0)), QVariant::fromValue(quint8(5))}));
    EXPECT_EQ(fields[1].toList(), (QVariantList{QStringLiteral("ID"), QStringLiteral("Наименование"), QStringLiteral("BIC")}));
    EXPECT_EQ(fields[2].toList(), (QVariantList{QVariant::fromValue(0u), QVariant::fromValue(120u), QVariant::fromValue(9u)}));
    EXPECT_EQ(fields[3].toList(), (QVariantList{QVariant::fromValue(0u), QVariant::fromValue(0u), QVariant::fromValue(300u)}));
    // A section without fields still has its arrays; they are just empty.
    for (const QVariant& array : sections[1].toList())
        EXPECT_TRUE(array.toList().isEmpty());
    EXPECT_EQ(sections[2].toList()[1].toList(), QVariantList{QStringLiteral("DATE")});

    // Reuses the variable filled by BANKS, so leftovers of the first answer would show up here. A
    // provider without fields keeps the full shape of three sections with four empty arrays each.
    Check(FLink->GetMetadata(QStringLiteral("EMPTY"), metadata));
    ASSERT_EQ(metadata.toList().size(), 3);
    for (const QVariant& section : metadata.toList()) {
        ASSERT_EQ(section.toList().size(), 4);
        for (const QVariant& array : section.toList())
            EXPECT_TRUE(array.toList().isEmpty());
    }
}

TEST_F(RCPIntf, JavaExceptionBecomesTheFailureWithItsText)
{
    QVariant header, deleted, result = QStringLiteral("untouched");
    bool finished = false;
    qint64 version = 0;
    int count = 0;
    // The result is filled beforehand because a failing call must leave it as it was.
    const HRESULT hr = FLink->Fetch(QStringLiteral("Нет такого"), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(),
                                    -1, QVariant(), header, finished, version, count, deleted, result);
    EXPECT_TRUE(Failed(hr));
    // Three parts joined by carriage returns: a fixed heading, the Java class of the exception and
    // its message.
    EXPECT_EQ(TakeComErrorInfo(), QStringLiteral("A Java exception occurred\rjava.io.IOException\rНеизвестный провайдер Нет такого"));
    EXPECT_EQ(result.toString(), QStringLiteral("untouched"));
    // The exception was cleared on the Java side when it became an HRESULT; left pending, it would
    // upset the next JNI call on this thread.
    EXPECT_FALSE(TestEnv()->ExceptionCheck());

}

// A JVM that cannot make an object or find a field leaves its error pending and gives null; the
// server access reports that error as the call's failure before any further JNI call, at every
// such call of every operation.
TEST_F(RCPIntf, AFailedAllocationOrLookUpIsTheFailureBeforeAnyFurtherJniCall)
{
    TFailingJniEnv failing(TestEnv());
    // The stand-in VM makes the failing environment the thread's own, so that the class
    // references are released through it as well.
    SetStoredJavaVM(failing.VM());
    const auto restore = qScopeGuard([] { SetStoredJavaVM(TestJVM()); });
    const ComPtr<ISrvLink> link(new TRCPIntf(failing.Env(), QStringLiteral("Пётр"), 77));
    const auto construct = [&] {
        // A constructor has no HRESULT to return and throws instead. ComSafeCall turns the
        // exception into one, so the loop below can treat construction like the other operations.
        return ComSafeCall([&] { ComPtr<ISrvLink>(new TRCPIntf(failing.Env(), QStringLiteral("Пётр"), 77)); });
    };
    const auto fetch = [&] {
        QVariant header, deleted, result;
        bool finished = false;
        qint64 version = 0;
        int count = 0;
        // The arguments mix a list, a scalar, an empty list and nulls, so the different ways of
        // building a Java array all run.
        return link->Fetch(QStringLiteral("ECHO"), QVariantList{QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("x"),
                           QVariantList(), QVariant(), QVariant(), 10, QVariantList{QStringLiteral("h")}, header, finished, version,
                           count, deleted, result);
    };
    const auto metadata = [&] {
        QVariant value;
        return link->GetMetadata(QStringLiteral("BANKS"), value);
    };
    const auto task = [&] {
        QString reply;
        return link->ProcessTransactJob(QStringLiteral("<TEST action=\"echo\" tag=\"ёлка\"/>"), reply);
    };
    // Each operation with the JNI functions to fail in it. A listed function must really be called
    // by the operation, or the loop reports it.
    const struct {
        const char* Name;
        std::function<HRESULT()> Run;
        QStringList Functions;
    } operations[] = {
        {"Fetch", fetch,
         {QStringLiteral("NewString"), QStringLiteral("NewObjectArray"), QStringLiteral("NewBooleanArray"),
          QStringLiteral("NewLongArray"), QStringLiteral("NewIntArray"), QStringLiteral("GetStringChars")}},
        {"GetMetadata", metadata, {QStringLiteral("GetFieldID"), QStringLiteral("NewString"), QStringLiteral("GetStringChars")}},
        {"ProcessTransactJob", task, {QStringLiteral("NewString"), QStringLiteral("GetStringChars")}},
        {"construction", construct, {QStringLiteral("NewGlobalRef")}},
    };
    for (const auto& operation : operations) {
        for (const QString& function : operation.Functions) {
            // A count of 0 makes no call fail. This first run must succeed and shows how often the
            // operation calls the function; the runs after it fail the first call, then the
            // second, and so on. With three calls that makes four runs.
            failing.FailCall(function, 0);
            Check(operation.Run());
            const int calls = failing.Calls(function);
            // With no calls counted the inner loop would not run at all and the test would pass
            // without having checked anything.
            EXPECT_GT(calls, 0) << operation.Name << " " << function.toStdString();
            // A JVM reports a field it cannot find with NoSuchFieldError; the other functions
            // listed fail here for lack of memory.
            const QString error = function == QLatin1String("GetFieldID") ? QStringLiteral("java.lang.NoSuchFieldError")
                                                                          : QStringLiteral("java.lang.OutOfMemoryError");
            for (int nth = 1; nth <= calls; ++nth) {
                SCOPED_TRACE(QStringLiteral("%1: %2 #%3").arg(QLatin1String(operation.Name), function).arg(nth).toStdString());
                failing.FailCall(function, nth);
                const HRESULT hr = operation.Run();
                EXPECT_TRUE(Failed(hr));
                EXPECT_EQ(TakeComErrorInfo(), QStringLiteral("A Java exception occurred\r") + error + QStringLiteral("\rinjected"));
                // Names the JNI calls made while the injected exception was still pending. Only a
                // few JNI functions, those that inspect or clear the exception or release
                // references, may be called in that state.
                EXPECT_EQ(failing.CallsWithExceptionPending(), QStringList());
                EXPECT_FALSE(TestEnv()->ExceptionCheck());
            }
        }
    }
}

// A null element in one of the shell's field definition arrays is the call's failure, with the
// section and the index; the outputs stay as they were.
TEST_F(RCPIntf, ANullFieldDefinitionIsTheFailure)
{
    JNIEnv* env = TestEnv();
    TLocal metadataClass(env, env->FindClass("com/zevcom/common/invocation/def/Metadata"));
    TLocal defClass(env, env->FindClass("com/zevcom/common/invocation/def/FieldDef"));
    ASSERT_TRUE(metadataClass.Get() && defClass.Get());
    const jmethodID newMetadata = env->GetMethodID(metadataClass.Get<jclass>(), "<init>", "()V");
    const jmethodID newDef = env->GetMethodID(defClass.Get<jclass>(), "<init>", "(Ljava/lang/String;III)V");
    const jfieldID header = env->GetFieldID(metadataClass.Get<jclass>(), "header", "[Lcom/zevcom/common/invocation/def/FieldDef;");
    ASSERT_TRUE(newMetadata && newDef && header);
    // The shell returns this object from getMetadata instead of asking the server, until it is set
    // to null.
    const auto setResult = [](jobject AMetadata) {
        jvalue arg;
        arg.l = AMetadata;
        CallShellStatic(ShellClass, "setMetadataResult", "(Lcom/zevcom/common/invocation/def/Metadata;)V", {arg});
    };
    // Runs even if an assertion ends the test early; otherwise the broken metadata would be
    // returned to later tests, since the shell is shared.
    const auto clear = qScopeGuard([&] { setResult(nullptr); });
    for (const jsize nullAt : {0, 1}) {
        SCOPED_TRACE(nullAt);
        TLocal metadata(env, env->NewObject(metadataClass.Get<jclass>(), newMetadata));
        TLocal defs(env, env->NewObjectArray(2, defClass.Get<jclass>(), nullptr));
        TLocal name(env, JavaText(QStringLiteral("ID")));
        TLocal def(env, env->NewObject(defClass.Get<jclass>(), newDef, name.Get(), 9, 0, 2));
        // The array starts with both elements null and only the other one is filled: for nullAt 0
        // the definition goes to index 1. The two rounds show that the reported index follows the
        // null, whether it comes before or after a good element.
        env->SetObjectArrayElement(defs.Get<jobjectArray>(), 1 - nullAt, def.Get());
        env->SetObjectField(metadata.Get(), header, defs.Get());
        setResult(metadata.Get());
        QVariant value = QStringLiteral("untouched");
        EXPECT_TRUE(Failed(FLink->GetMetadata(QStringLiteral("BANKS"), value)));
        EXPECT_EQ(TakeComErrorInfo(), QStringLiteral("getMetadata returned a null field definition in header at %1").arg(nullAt));
        EXPECT_EQ(value.toString(), QStringLiteral("untouched"));
        EXPECT_FALSE(env->ExceptionCheck());
    }
}

TEST_F(RCPIntf, ByteBlocksComeFromTheTaskAllocator)
{
    // Asks the same object for its second interface, so both pointers work on one link and one
    // session.
    auto binary = FLink.As<IBinarySrvLink>();
    ASSERT_TRUE(binary);
    const QByteArray task = QStringLiteral("<TEST action=\"text\" text=\"Байты\"/>").toUtf8();
    int size = 0;
    void* data = nullptr;
    // Sizes count bytes, not characters: the five letters of "Байты" come back as 10 bytes of
    // UTF-8.
    Check(binary->ProcessTransactJobEx(int(task.size()), task.constData(), size, data));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(QByteArray(static_cast<const char*>(data), size), QStringLiteral("Байты").toUtf8());
    // The returned block belongs to the caller and has to be freed with the allocator it came
    // from; delete or free() would not match it.
    CoTaskMemFree(data);

    int job = 0;
    Check(FLink->StartTransactJob(QStringLiteral("<TEST action=\"text\" text=\"Итог\"/>"), job));
    // Overwrites size and data without looking at the old values, so the first block has to be
    // freed before this call.
    Check(binary->FetchResultEx(job, size, data));
    EXPECT_EQ(QByteArray(static_cast<const char*>(data), size), QStringLiteral("Итог").toUtf8());
    CoTaskMemFree(data);
}

// Construction in a child process whose class path lacks the shell class or one of its methods.
TEST(RCPIntfShell, MissingClassOrMethodGivesTheExactText)
{
    // A child process must not start children of its own.
    if (InChildRun())
        GTEST_SKIP() << "child run";
    // Java takes a class from the first class path entry that has it, so the broken jar hides the
    // shell class of the complete one behind it, while the classes it lacks are still found.
    const struct {
        QString ClassPath;
        QString Message;
    } cases[] = {
        {QStringLiteral("/nonexistent"), QStringLiteral("Can't find class: com.zevcom.client.swt.rcp.invocation.RcpIntfMethodsImpl")},
        {QStringLiteral(KS_SHELL_BROKEN_JAR ":" KS_SHELL_JAR),
         QStringLiteral("Can't find method getMetadata ((Ljava/lang/String;)Lcom/zevcom/common/invocation/def/Metadata;)")},
    };
    for (const auto& c : cases) {
        // A process cannot start a second JVM with another class path, so each case gets a fresh
        // process.
        const TChildRun run = RunChild(QStringLiteral("RCPIntfShell.ConstructInChild"),
                                       {QStringLiteral("KS_CHILD_RUN=1"), QStringLiteral("KS_CHILD_CLASSPATH=") + c.ClassPath});
        EXPECT_EQ(run.ExitCode, 0) << run.Output.toStdString();
        // The brackets mark both ends of the text, so extra words before or after it fail too. A
        // child that skipped its test would also exit with 0; this line is what proves the
        // constructor ran.
        EXPECT_TRUE(run.Output.contains(QStringLiteral("MESSAGE<") + c.Message + QStringLiteral(">"))) << run.Output.toStdString();
        // The JVM prints this phrase when its JNI checks find a misuse, such as a call made with
        // an exception pending.
        EXPECT_FALSE(run.Output.contains(QStringLiteral("WARNING in native method"))) << run.Output.toStdString();
    }
}

TEST(RCPIntfShell, ConstructInChild)
{
    // In an ordinary run of all tests there is no child environment, and the test skips itself.
    if (!InChildRun() || qEnvironmentVariableIsEmpty("KS_CHILD_CLASSPATH"))
        GTEST_SKIP() << "runs as a child of MissingClassOrMethodGivesTheExactText";
    ASSERT_NE(TestEnv(), nullptr);
    try {
        // Called without ComSafeCall, so the exception itself arrives here with its plain message.
        ComPtr<ISrvLink> link(new TRCPIntf(TestEnv(), QStringLiteral("x"), 0));
        ADD_FAILURE() << "constructed";
    } catch (const EJNIError& e) {
        std::printf("MESSAGE<%s>\n", e.Message().toUtf8().constData());
    }
    EXPECT_FALSE(TestEnv()->ExceptionCheck());
}

} // namespace
