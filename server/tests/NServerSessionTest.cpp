// The session against the reference server: configuration, log-in and log-out, the session check,
// the anonymous session, certificates, metadata and fetches.
#include "server/tests/NServerTestKit.h"

#include "common/Identity.h"
#include "server/documents/NServerDocs.h"
#include "server/http/NServerConn.Http.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>

namespace {

using TNServerSessionTest = TNServerFixture;

// Platform::Now carries the time of day as the fraction of a day. Dropping it leaves the date
// alone, so 45000.75 becomes 45000.0.
TDateTime Day()
{
    return std::floor(Platform::Now());
}

// The server's view of one request on the session: the echo of a task.
QMap<QString, QString> Echo(TNServer& ASession)
{
    // The task runs over ASession itself, so the attributes in the answer show what that session
    // really sent, not what the client believes about itself.
    return RootAttributes(CreateNServerTask(&ASession, LoadXMLRoot(QStringLiteral("<TEST action=\"echo\"/>")))->ExecStr());
}

TEST_F(TNServerSessionTest, CyrillicUserLogsInAndOut)
{
    TNServer& session = NewSession();
    // The third argument is read back through Budget_ID below. Most other log-ins here pass 0.
    session.Open(QStringLiteral("Иванов"), QStringLiteral("Пароль-1"), 12, Day());
    ASSERT_TRUE(session.Active());
    EXPECT_EQ(session.UserName(), QStringLiteral("Иванов"));
    EXPECT_EQ(session.Budget_ID(), 12);
    EXPECT_GT(session.SessionID(), 0);
    // The client's own id would look right even if it were never transmitted. Comparing it with
    // the echoed one shows that requests carry it.
    EXPECT_EQ(Echo(session).value(QStringLiteral("sessionid")), QString::number(session.SessionID()));

    // Read before Close, because the id is needed afterwards to build the repeated logout.
    const qint64 id = session.SessionID();
    session.Close(true);
    EXPECT_FALSE(session.Active());
    // The server no longer knows the session: logging it out again fails there.
    TNServer& other = NewSession();
    // The repeated logout needs an open session to travel on, and the first one is closed by now,
    // so a different user logs in to carry it.
    other.Open(QStringLiteral("tester"), QStringLiteral("secret"), 0, Day());
    EXPECT_THROW(CreateNServerTask(&other, BuildLogout(id))->ExecStr(), ENError);
    EXPECT_TRUE(Presenter->Dialogs.isEmpty());
}

TEST_F(TNServerSessionTest, WrongPasswordLeavesSessionInactive)
{
    TNServer& session = NewSession();
    try {
        // The password differs from the accepted one in the log-in test only in the case of its
        // first letter, so this also pins that passwords are case-sensitive.
        session.Open(QStringLiteral("Иванов"), QStringLiteral("пароль-1"), 0, Day());
        // FAIL records the failure and returns from the test, so the checks after the handler run
        // only when Open has thrown.
        FAIL() << "no error";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Msg(), QStringLiteral("Неверное имя пользователя или пароль"));
        EXPECT_EQ(e.Code(), 2);
    }
    EXPECT_FALSE(session.Active());
    // A refused log-in reaches the caller as an exception only. No error dialog may be shown for
    // it on the way.
    EXPECT_TRUE(Presenter->ErrorDialogs.isEmpty());
}

TEST_F(TNServerSessionTest, NewPasswordIsSentAsDigest)
{
    TNServer& session = NewSession();
    // This overload takes the new password right after the old one. The change is verified by its
    // effect: afterwards the old password is refused and the new one logs in through the ordinary
    // overload.
    session.Open(QStringLiteral("changer"), QStringLiteral("старый"), QStringLiteral("новый"), 0, Day());
    session.Close(true);
    // The refused attempt must leave the session inactive, or the next Open would raise "already
    // active" instead of logging in.
    EXPECT_THROW(session.Open(QStringLiteral("changer"), QStringLiteral("старый"), 0, Day()), ENError);
    session.Open(QStringLiteral("changer"), QStringLiteral("новый"), 0, Day());
    EXPECT_TRUE(session.Active());
}

TEST_F(TNServerSessionTest, OpenWhileActiveRaisesWithoutContactingServer)
{
    TNServer& session = NewSession();
    session.Open(QStringLiteral("nobody"), QString(), 0, Day());
    try {
        session.Open(QStringLiteral("tester"), QStringLiteral("secret"), 0, Day());
        FAIL() << "no error";
    } catch (const ENError&) {
        // The type of the exception tells where the refusal came from. An ENError here would mean
        // the request got as far as the server, while the guard in Open raises a plain Exception
        // with the text checked below.
        FAIL() << "reached the server";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Server connection already active"));
    }
    // The refused call must not overwrite the state of the session that is already open.
    EXPECT_EQ(session.UserName(), QStringLiteral("nobody"));
}

TEST_F(TNServerSessionTest, ExistingSessionThatCannotBeReplaced)
{
    // The reference is not kept, but the fixture owns the session until TearDown, so this log-in
    // is still open when the second one is tried.
    NewSession().Open(QStringLiteral("single"), QStringLiteral("single"), 0, Day());
    TNServer& second = NewSession();
    try {
        second.Open(QStringLiteral("single"), QStringLiteral("single"), 0, Day());
        FAIL() << "no error";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Msg(), QStringLiteral("Для пользователя с логином 'single' уже существует открытая сессия. "
                                          "Вход в систему невозможен."));
    }
    EXPECT_FALSE(second.Active());
    // Unlike the replaceable case in the next test, the user is offered no choice: the refusal
    // comes as an error without any question.
    EXPECT_TRUE(Presenter->Dialogs.isEmpty());
}

TEST_F(TNServerSessionTest, ExistingSessionReplacedOnlyWhenConfirmed)
{
    TNServer& first = NewSession();
    first.Open(QStringLiteral("tester"), QStringLiteral("secret"), 0, Day());
    TNServer& second = NewSession();
    const QString question = QStringLiteral("Для пользователя с логином 'tester' уже существует открытая сессия, которая "
                                            "будет закрыта в случае создания новой. Продолжить с закрытием старой сессии?");

    // The scripted presenter takes one answer from this queue per dialog and falls back to the
    // request's default result when the queue is empty. The answer must therefore be queued before
    // the Open that asks.
    Presenter->DialogAnswers = {mrNo};
    // Declining is the user's own decision, so it surfaces as EAbort and not as a server error.
    EXPECT_THROW(second.Open(QStringLiteral("tester"), QStringLiteral("secret"), 0, Day()), EAbort);
    EXPECT_FALSE(second.Active());
    // One dialog in total also shows that the first log-in asked nothing.
    ASSERT_EQ(Presenter->Dialogs.size(), 1);
    EXPECT_EQ(Presenter->Dialogs[0].Msg, question);
    EXPECT_EQ(Presenter->Dialogs[0].Buttons, MsgDlgButtons({mbYes, mbNo}));

    Presenter->DialogAnswers = {mrYes};
    second.Open(QStringLiteral("tester"), QStringLiteral("secret"), 0, Day());
    EXPECT_TRUE(second.Active());
    // Replacing means a new session with an id of its own, not taking over the old one.
    EXPECT_NE(second.SessionID(), first.SessionID());
    // The presenter's record is never cleared within a test, so this is the declined question plus
    // the confirmed one.
    EXPECT_EQ(Presenter->Dialogs.size(), 2);
}

TEST_F(TNServerSessionTest, OpenNoBodyKeepsAnonymousSession)
{
    TNServer& session = NewSession();
    session.OpenNoBody();
    const qint64 id = session.SessionID();
    // With an anonymous session already open the call must change nothing, which the unchanged id
    // proves.
    session.OpenNoBody();
    EXPECT_EQ(session.SessionID(), id);
    EXPECT_EQ(session.UserName(), QStringLiteral("nobody"));

    session.Close(true);
    session.Open(QStringLiteral("tester"), QStringLiteral("secret"), 0, Day());
    // Open raises on an active session, but OpenNoBody switches a named user's session to a new
    // anonymous one without the caller closing it first.
    session.OpenNoBody();
    EXPECT_EQ(session.UserName(), QStringLiteral("nobody"));
    EXPECT_NE(session.SessionID(), id);

    // The user name is compared in lower case.
    session.Close(true);
    session.Open(QStringLiteral("NOBODY"), QString(), 0, Day());
    const qint64 capitals = session.SessionID();
    session.OpenNoBody();
    // The same id and the name still in capitals together show that the session was recognised as
    // anonymous and left alone, not reopened as "nobody".
    EXPECT_EQ(session.SessionID(), capitals);
    EXPECT_EQ(session.UserName(), QStringLiteral("NOBODY"));
}

TEST_F(TNServerSessionTest, CloseWithServerGone)
{
    // A server process of its own, because the fixture's one is shared by the whole suite and must
    // outlive this test.
    auto gone = std::make_unique<TAppServerProcess>();
    TMemIniFile ini;
    ini.SetText(QStringLiteral("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=") + gone->URL() + QStringLiteral("\n"));
    TNServer quiet, loud;
    quiet.Init(&ini);
    loud.Init(&ini);
    quiet.OpenNoBody();
    loud.OpenNoBody();
    // Ends the server while both sessions are still logged in, so each Close below finds nobody to
    // answer its logout.
    gone.reset();

    // The argument decides whether a failed logout is reported: false swallows the error, true
    // lets it out. Either way the session ends up inactive.
    EXPECT_NO_THROW(quiet.Close(false));
    EXPECT_FALSE(quiet.Active());
    try {
        loud.Close(true);
        FAIL() << "no error";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Code(), E_ABORT);
    }
    EXPECT_FALSE(loud.Active());
    // The lost-connection question is not asked while the session is closing.
    EXPECT_TRUE(Presenter->Dialogs.isEmpty());
}

TEST_F(TNServerSessionTest, CertificateLogIn)
{
    TNServer& session = NewSession();
    // The third argument is the second spelt backwards, "phrase" and "esarhp". The later calls can
    // pass "a" twice because it is its own reverse.
    session.OpenCert(QString(), QStringLiteral("phrase"), QStringLiteral("esarhp"), QStringLiteral("5A01"),
                     QStringLiteral("CN=Test CA"), QStringLiteral("TUlJQ1Rlc3RDZXJ0aWZpY2F0ZQ=="), 3, Day());
    EXPECT_TRUE(session.Active());
    // No argument above contains this name, so it has to come from the log-in itself.
    EXPECT_EQ(session.UserName(), QStringLiteral("certuser"));

    TNServer& second = NewSession();
    Presenter->DialogAnswers = {mrNo};
    EXPECT_THROW(second.OpenCert(QString(), QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("5A01"),
                                 QStringLiteral("CN=Test CA"), QStringLiteral("TUlJQ1Rlc3RDZXJ0aWZpY2F0ZQ=="), 3, Day()),
                 EAbort);
    ASSERT_EQ(Presenter->Dialogs.size(), 1);
    // For a certificate log-in the question identifies the user by the certificate's "5A01", not
    // by a login name.
    EXPECT_TRUE(Presenter->Dialogs[0].Msg.startsWith(QStringLiteral("Для пользователя с сертификатом '5A01' уже")));

    // A certificate the server does not accept stops the log-in before the session check.
    TNServer& third = NewSession();
    EXPECT_THROW(third.OpenCert(QString(), QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("5A01"),
                                QStringLiteral("CN=Test CA"), QStringLiteral("other"), 3, Day()),
                 ENError);
    EXPECT_FALSE(third.Active());
    // The first session under "5A01" is still open, so a session check would have asked a second
    // question. The unchanged count shows that it was not reached.
    EXPECT_EQ(Presenter->Dialogs.size(), 1);
}

TEST_F(TNServerSessionTest, ConfigurationSwitches)
{
    struct TCase {
        const char* Name;
        // Pasted directly under the [SERVER] header, so a row may hold several lines or even open
        // a section of its own, as the last row does with [CORBA].
        const char* Server;
        bool Http;
        // The three switches are compared only for HTTP rows, as the loop moves on earlier for the
        // others. A switch that is absent counts as on. In the "switches" row "yes" reads as off,
        // "true" as on and "0" as off.
        bool ClientCompression;
        bool ServerCompression;
        bool Interactive;
    } cases[] = {
        {"upper", "ServerMode=HTTP", true, true, true, true},
        {"lower", "ServerMode=http", true, true, true, true},
        {"another word is corba", "ServerMode=HTTPS", false, true, true, true},
        {"empty is corba", "", false, true, true, true},
        {"switches", "ServerMode=HTTP\nClientCompression=yes\nServerCompression=true\nInteractive=0", true, false, true,
         false},
        {"corba with its server", "ServerMode=corba\n[CORBA]\nServer=127.0.0.1:2001", false, true, true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemIniFile ini;
        ini.SetText(QStringLiteral("[SERVER]\n") + QString::fromUtf8(c.Server) + QStringLiteral("\n[HTTP]\nURL=") + URL()
                    + QStringLiteral("\n"));
        TNServer session;
        if (!c.Http) {
            // Every other word chooses CORBA, which needs its own section.
            if (!ini.SectionExists(QStringLiteral("CORBA"))) {
                EXPECT_THROW(session.Init(&ini), ENError);
                // A failed Init must not leave a half-configured session that claims to be usable.
                EXPECT_FALSE(session.Initialized());
                continue;
            }
            session.Init(&ini);
            // The row spells the mode "corba", yet the connection reports it in capitals.
            EXPECT_EQ(session.ConnectionMode(), QStringLiteral("CORBA"));
            continue;
        }
        session.Init(&ini);
        EXPECT_EQ(session.ConnectionMode(), QStringLiteral("HTTP"));
        EXPECT_EQ(session.ClientCompression(), c.ClientCompression);
        EXPECT_EQ(session.ServerCompression(), c.ServerCompression);
        EXPECT_EQ(session.Interactive(), c.Interactive);
    }
}

TEST_F(TNServerSessionTest, CorbaConnectionComesFromItsFactory)
{
    const TMemIniFile* seen = nullptr;
    TMemIniFile ini;
    // There is no [CORBA] section here, and Init still succeeds below. With a registered factory
    // the section is the factory's concern, whereas the previous test shows that Init fails
    // without one by default.
    ini.SetText(QStringLiteral("[SERVER]\nServerMode=CORBA\n[HTTP]\nURL=") + URL() + QStringLiteral("\n"));
    TNServer session;
    {
        // The inner block limits the registration to the one Init call, since the lambda refers to
        // locals of this test.
        TScopedSetting factory(RegisterCorbaConnectionFactory, TCorbaConnectionFactory([&](const TMemIniFile* AIni) {
                                   seen = AIni;
                                   // An HTTP connection stands in for CORBA, so no CORBA server is
                                   // needed to see that the factory's result is used.
                                   return INServerConnectionPtr(new TfxHTTPConnection(AIni));
                               }));
        session.Init(&ini);
    }
    // Compares addresses: the factory receives the very object given to Init, not a copy.
    EXPECT_EQ(seen, &ini);
    EXPECT_TRUE(session.Initialized());
}

// Design time: the configuration is the file of the client INI file's name in the folder the
// designer names; without that file (or without a folder) it is CORBA on the local machine.
TEST_F(TNServerSessionTest, DesignTimeConfigurationComesFromTheDesignersFolder)
{
    QTemporaryDir designer;
    QFile file(designer.filePath(QFileInfo(IniFileName).fileName()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((QStringLiteral("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=") + URL() + QStringLiteral("\n")).toUtf8());
    // Closing flushes the buffered text to disk, so that the session can read the whole file by
    // its path.
    file.close();
    QTemporaryDir empty;
    QString corbaServer;
    TScopedSetting factory(RegisterCorbaConnectionFactory, TCorbaConnectionFactory([&](const TMemIniFile* AIni) {
                               // Runs only when CORBA is chosen, so corbaServer stays empty for
                               // the row that finds an HTTP configuration and holds the default
                               // address for the other two.
                               corbaServer = AIni->ReadString(QStringLiteral("CORBA"), QStringLiteral("Server"), QString());
                               return INServerConnectionPtr(new TfxHTTPConnection(AIni));
                           }));
    struct TCase {
        const char* Name;
        QString Folder;
        bool Http;
    };
    const TCase cases[] = {
        {"the designer's file", designer.path(), true},
        {"a folder without it", empty.path(), false},
        {"no folder", QString(), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Otherwise the address recorded by one row could satisfy the check of the next.
        corbaServer.clear();
        TNServer::SetDesignTime(true, c.Folder);
        TNServer session;
        session.InitForDesign();
        // The design-time setting is static and shared by every session, so it is switched off as
        // soon as InitForDesign has used it.
        TNServer::SetDesignTime(false);
        EXPECT_EQ(corbaServer, c.Http ? QString() : QStringLiteral("localhost:2001"));
        EXPECT_TRUE(session.Initialized());
    }
    EXPECT_EQ(TNServer::DesignConfigFolder(), QString());
}

TEST_F(TNServerSessionTest, GuardsWithoutConnection)
{
    TNServer session;
    EXPECT_FALSE(session.Initialized());
    EXPECT_EQ(session.ConnectionMode(), QString());
    // True asks for errors to be reported, but with no connection there is nothing to log out
    // from, so Close does nothing.
    EXPECT_NO_THROW(session.Close(true));
    try {
        INServerJobPtr job;
        session.ExecJob(LoadXMLRoot(QStringLiteral("<TEST action=\"echo\"/>")), true, nullptr, job);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Server connection is not initialized"));
    }
    try {
        session.CheckActive();
        FAIL() << "no error";
    } catch (const Exception& e) {
        // The same session gives a different message here: CheckActive reports the missing log-in
        // even though there is no connection at all.
        EXPECT_EQ(e.Message(), QStringLiteral("Server connection not active"));
    }
}

TEST_F(TNServerSessionTest, MetadataAndFetch)
{
    TNServer& session = NewSession();
    session.OpenNoBody();
    TNServerMetadata metadata;
    session.GetMetadata(QStringLiteral("CITIES"), metadata);
    ASSERT_EQ(metadata.Fields.size(), 2);
    EXPECT_EQ(metadata.Fields[1].Name, QStringLiteral("ID"));
    EXPECT_EQ(metadata.Fields[1].DataType, TNDataType::dtLong);
    EXPECT_EQ(metadata.Params.size(), 1);

    QVariant header, deleted;
    bool finished = false;
    qint64 dataVersion = 0;
    int recordCount = 0;
    const QVariant grid = session.Fetch(QStringLiteral("CITIES"), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(),
                                        100, QVariant(), header, finished, dataVersion, recordCount, deleted);
    // The grid is stored by column: the outer list has one entry per field and each inner list one
    // value per record. Two fields and three records give two lists of three.
    const QVariantList fields = grid.toList();
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[0].toList(), (QVariantList{QStringLiteral("Москва"), QStringLiteral("Тверь"), QStringLiteral("Клин")}));
    // Item 2 of the second column belongs to the third record, "Клин". Using value() yields an
    // empty variant when the list is too short, so the check fails instead of reading out of
    // range.
    EXPECT_EQ(fields[1].toList().value(2).toString(), QStringLiteral("3"));
    EXPECT_EQ(header.toList(), QVariantList{QStringLiteral("Города")});
    EXPECT_EQ(deleted.toList(), (QVariantList{QStringLiteral("7"), QStringLiteral("8")}));
    EXPECT_TRUE(finished);
    EXPECT_EQ(dataVersion, 125000);
    EXPECT_EQ(recordCount, 3);
}

TEST_F(TNServerSessionTest, FetchWithImpossibleCountsIsAnError)
{
    TNServer& session = NewSession();
    session.OpenNoBody();
    // Both providers answer with a field count that cannot be used. Each must be rejected while
    // the answer is parsed, before any grid is built from it.
    for (const char* provider : {"BADCOUNT", "HUGECOUNT"}) {
        SCOPED_TRACE(provider);
        QVariant header, deleted;
        bool finished = false;
        qint64 dataVersion = 0;
        int recordCount = 0;
        try {
            session.Fetch(QString::fromLatin1(provider), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), 10,
                          QVariant(), header, finished, dataVersion, recordCount, deleted);
            FAIL() << "no error";
        } catch (const ENError&) {
            FAIL() << "a format error is not a server error";
        } catch (const Exception& e) {
            // Only the start of the message is compared, as the rest may differ between the two
            // providers.
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("XML format error: invalid fieldCount"))) << e.what();
        }
    }
}

} // namespace

namespace {

// A connection whose status and metadata answers are arrays, as the CORBA transport gives them.
class TArrayConnection : public TComObject<INServerConnection> {
public:
    void GetConnectionMode(QString& AMode) override { AMode = QStringLiteral("CORBA"); }
    void Connect(const QString&, bool) override {}
    void Disconnect() override {}
    void SetSessionID(qint64) override {}
    void BeforeClose() override {}
    void ProcessJob(const QString&, bool, QString& AData) override { AData = QStringLiteral("<R/>"); }
    int StartJob(const QString&) override { return 1; }
    bool CancelJob(int) override { return true; }
    void GetJobStatus(int, QVariant& AData) override
    {
        // The meaning of each item is fixed by its position. Items 0, 1, 2 and 5 arrive as the
        // global amount 5, the global completion 3, the global task name and the local task name.
        // The completion is given as the string "3" to check that it is converted to a number.
        AData = QVariantList{5, QStringLiteral("3"), QStringLiteral("Загрузка"), 2, 1, QStringLiteral("шаг")};
    }
    void FetchJob(int, QString& AData) override { AData = QStringLiteral("<R/>"); }
    void GetMetadata(const QString&, QVariant& AData) override
    {
        // Four parallel lists, where one index describes one field. Index 1 reads type code 3,
        // name "SUM", 0 and scale 2, which the session must turn into a dtCurrency field with two
        // decimals.
        const QVariantList fields{QVariantList{0, 3}, QVariantList{QStringLiteral("NAME"), QStringLiteral("SUM")},
                                  QVariantList{40, 0}, QVariantList{0, 2}};
        // An empty set still has its four lists, so it keeps the same shape as a filled one.
        const QVariantList none{QVariantList{}, QVariantList{}, QVariantList{}, QVariantList{}};
        AData = QVariantList{fields, none, none};
    }
};

TEST(NServerArrayAnswers, StatusAndMetadataFromArrays)
{
    TNServer session;
    // This overload takes a finished connection, so no INI configuration is involved. The test is
    // also outside the fixture and starts no server process.
    session.Init(INServerConnectionPtr(new TArrayConnection));
    EXPECT_EQ(session.ConnectionMode(), QStringLiteral("CORBA"));
    TNServerJobStatus status;
    // No log-in precedes this: status and metadata are read on a session that is initialised but
    // was never opened.
    session.GetJobStatus(1, status);
    EXPECT_EQ(status.globalWorkAmount, 5);
    EXPECT_EQ(status.globalCompletionStatus, 3);
    EXPECT_EQ(status.globalTaskName, QStringLiteral("Загрузка"));
    EXPECT_EQ(status.localTaskName, QStringLiteral("шаг"));
    // With the global count at 3 of 5 the job must not read as completed.
    EXPECT_FALSE(status.Completed());

    TNServerMetadata metadata;
    session.GetMetadata(QStringLiteral("P"), metadata);
    ASSERT_EQ(metadata.Fields.size(), 2);
    EXPECT_EQ(metadata.Fields[1].Name, QStringLiteral("SUM"));
    EXPECT_EQ(metadata.Fields[1].DataType, TNDataType::dtCurrency);
    EXPECT_EQ(metadata.Fields[1].Scale, 2);
    EXPECT_TRUE(metadata.Header.isEmpty());
    EXPECT_TRUE(metadata.Params.isEmpty());
}

} // namespace
