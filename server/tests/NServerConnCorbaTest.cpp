// The CORBA server connection: locations from the configuration, the component srvlink.so over real
// IIOP and SSL against the reference server, fail-over, and the connection's own messages.
#include "server/tests/AppServerProcess.h"

#include "common/ClientIniParams.h"
#include "common/IniFiles.h"
#include "common/KsComObj.h"
#include "common/NError.h"
#include "common/Utils.h"
#include "server/corba/NServerConn.Corba.h"

#include <QDir>
#include <QFile>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// KS_BINARY_DIR is a string literal from the build, joined to the rest at compile time. The path
// serves to register the real component again after a test has put another library in its place.
const QString SrvLinkPath = QStringLiteral(KS_BINARY_DIR "/srvlink/srvlink.so");

// The test program does not lie beside the component: the connection looks in the build's folder.
class TSrvLinkFolder : public ::testing::Environment {
public:
    // Runs once before the first test, so a test that needs another folder has to save this one
    // and put it back.
    void SetUp() override { SetSrvLinkDevelopmentFolder(QStringLiteral(KS_BINARY_DIR "/srvlink")); }
};
// The initialiser does the work: it registers the environment before main starts. GoogleTest owns
// the object and deletes it, so nothing here may; the pointer itself is never read, hence
// maybe_unused.
[[maybe_unused]] const auto* const SrvLinkFolder = ::testing::AddGlobalTestEnvironment(new TSrvLinkFolder);

// The reference server with its CORBA endpoint on a free port; AArgs are added (--corba-ssl ...).
class TCorbaServer {
public:
    // Port 0 asks for a free port, so servers of several tests cannot collide; the real number is
    // known only after the start, through Port().
    explicit TCorbaServer(const QStringList& AArgs = {})
        : FServer(QStringList{QStringLiteral("--corba-port"), QStringLiteral("0")} + AArgs)
    {
        // EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor. The test runs on after a failure here.
        EXPECT_GT(Port(), 0) << "appserver printed no corba port";
    }
    int Port() const { return FServer.CorbaPort(); }
    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(Port()); }

private:
    TAppServerProcess FServer;
};

// The settings come from SetText, not from a file on disk. The name matters for the messages that
// quote it, as MissingParametersNameTheFile checks.
TMemIniFile Ini(const QString& ACorbaSection, const QString& AFileName = QStringLiteral("client.ini"))
{
    TMemIniFile ini(AFileName);
    ini.SetText(QStringLiteral("[CORBA]\n") + ACorbaSection);
    return ini;
}

// AServers is one address or several joined by semicolons. The INI object dies when this function
// returns, so the helper relies on the connection taking its settings in the constructor. It does
// not connect: the caller does.
ComPtr<TCorbaIntf> Connection(const QString& AServers)
{
    const TMemIniFile ini = Ini(QStringLiteral("Server=%1\n").arg(AServers));
    return ComPtr<TCorbaIntf>(new TCorbaIntf(&ini));
}

QString Process(const ComPtr<TCorbaIntf>& AConnection, const QString& ATask, bool ACompress = false)
{
    QString answer;
    AConnection->ProcessJob(ATask, ACompress, answer);
    return answer;
}

// EchoTask("s") gives a task with tag="s" and an empty pad. APadding serves to make the task
// longer, and AZip asks for a zipped answer. The multi-argument arg() replaces in one pass, so a
// percent sign in the tag is not taken for a place marker.
QString EchoTask(const QString& ATag, int APadding = 0, bool AZip = false)
{
    return QStringLiteral("<TEST action=\"echo\" tag=\"%1\" pad=\"%2\"%3/>")
        .arg(ATag, QString(APadding, QLatin1Char('x')), AZip ? QStringLiteral(" zip_result=\"1\"") : QString());
}

// Turns the outcome of AAction into text to compare. ACode is written only for an EOleSysError, so
// callers set it to S_OK first: with no error, or one of another type, it keeps that value and the
// check for E_ABORT fails. Exceptions outside the two types go on to the caller.
QString ErrorText(const std::function<void()>& AAction, HRESULT* ACode = nullptr)
{
    try {
        AAction();
    } catch (const EOleSysError& e) {
        if (ACode)
            *ACode = e.ErrorCode();
        return e.Message();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

// First in this file: once srvlink.so is registered, the process knows its classes for good.
TEST(CorbaConnection, MissingComponentLibraryIsReported)
{
    // With the class already registered the library would be found whatever the folder holds, and
    // the expected error could not occur.
    if (QString file; FindComObjLibrary(CLSID_ORBProvider, file))
        GTEST_SKIP() << "the component was registered by an earlier test in this process";
    QTemporaryDir empty;
    const QString saved = SrvLinkDevelopmentFolder();
    // An empty folder makes the search fail. The old folder is put back at the end, since later
    // tests load the component from it.
    SetSrvLinkDevelopmentFolder(empty.path());
    // The expected error is about the library, so no server has to listen at this address.
    const ComPtr<TCorbaIntf> connection = Connection(QStringLiteral("127.0.0.1:1"));
    EXPECT_EQ(ErrorText([&] { connection->Connect(QStringLiteral("user"), false); }),
              QStringLiteral("Необходимая библиотека \"srvlink.so\" не найдена!"));
    SetSrvLinkDevelopmentFolder(saved);
}

TEST(CorbaConnection, LocationsFromConfiguration)
{
    // A row gives the text of the CORBA section and the three locations that must come out of it.
    struct TCase {
        const char* Name;
        const char* Section;
        const char* Session;
        const char* DataSet;
        const char* Transact;
    };
    // Server only fills locations that are left empty. With "a:1;b:2" an empty session location
    // becomes two corbaloc addresses joined by a semicolon, in the order of the servers, while the
    // explicit TransactEngine in the same section stays as written.
    const TCase cases[] = {
        {"explicit locations are kept", "SessionProvider=corbaloc:iiop:1.2@s:1/SP\nDataSetProvider=corbaloc:iiop:1.2@d:2/DP\n"
                                        "TransactEngine=corbaloc:iiop:1.2@t:3/TE\nServer=x:9\n",
         "corbaloc:iiop:1.2@s:1/SP", "corbaloc:iiop:1.2@d:2/DP", "corbaloc:iiop:1.2@t:3/TE"},
        {"only the empty ones are built", "TransactEngine=corbaloc:iiop:1.2@t:3/TE\nServer=a:1;b:2\n",
         "corbaloc:iiop:1.2@a:1/SessionProvider;corbaloc:iiop:1.2@b:2/SessionProvider",
         "corbaloc:iiop:1.2@a:1/DataSetProvider;corbaloc:iiop:1.2@b:2/DataSetProvider", "corbaloc:iiop:1.2@t:3/TE"},
        {"one server", "Server=host:2809\n", "corbaloc:iiop:1.2@host:2809/SessionProvider",
         "corbaloc:iiop:1.2@host:2809/DataSetProvider", "corbaloc:iiop:1.2@host:2809/TransactEngine"},
    };
    for (const TCase& c : cases) {
        const TMemIniFile ini = Ini(QString::fromUtf8(c.Section));
        const ComPtr<TCorbaIntf> connection(new TCorbaIntf(&ini));
        EXPECT_EQ(connection->SessionProviderLocation(), QString::fromUtf8(c.Session)) << c.Name;
        EXPECT_EQ(connection->DataSetProviderLocation(), QString::fromUtf8(c.DataSet)) << c.Name;
        EXPECT_EQ(connection->TransactEngineLocation(), QString::fromUtf8(c.Transact)) << c.Name;
        // None of the sections has a UseSSL line, so this checks the default.
        EXPECT_FALSE(connection->UseSSL()) << c.Name;
        QString mode;
        connection->GetConnectionMode(mode);
        EXPECT_EQ(mode, QStringLiteral("CORBA"));
    }
}

TEST(CorbaConnection, MissingParametersNameTheFile)
{
    // Three ways to leave a location without a source: nothing at all, two explicit locations
    // without the third or a Server, and one explicit location with an empty Server.
    for (const char* section : {"", "SessionProvider=a\nDataSetProvider=b\n", "TransactEngine=t\nServer=\n"}) {
        const TMemIniFile ini = Ini(QString::fromUtf8(section), QStringLiteral("/etc/ks/Vkt2Clnt.ini"));
        // The constructor itself must throw, so the object is built inside the action and Connect
        // is never reached.
        EXPECT_EQ(ErrorText([&] { TCorbaIntf connection(&ini); }),
                  QStringLiteral("В ini-файле '/etc/ks/Vkt2Clnt.ini' не найдены параметры соединения к серверу"))
            << section;
    }
}

TEST(CorbaConnection, SslSwitchReadsTrueInAnyCase)
{
    // The explicit std::pair in the first entry fixes the element type of the list; the other
    // entries are converted to it.
    for (const auto& [value, on] : {std::pair{"TRUE", true}, {"true", true}, {"True", true}, {"1", false}, {"yes", false}, {"", false}}) {
        const TMemIniFile ini = Ini(QStringLiteral("Server=h:1\nUseSSL=%1\nSSLProvider=SrvLink.SSLCertificateProvider\n").arg(QLatin1String(value)));
        const TCorbaIntf connection(&ini);
        EXPECT_EQ(connection.UseSSL(), on) << value;
        // The provider's name is read whether or not the switch is on.
        EXPECT_EQ(connection.SSLCertificateProviderName(), QStringLiteral("SrvLink.SSLCertificateProvider"));
    }
}

TEST(CorbaConnection, ProcessJobRoundTripsCyrillicWithAndWithoutCompression)
{
    TCorbaServer server;
    const ComPtr<TCorbaIntf> connection = Connection(server.Address());
    connection->Connect(QStringLiteral("user"), false);
    const QString tag = QStringLiteral("Проверка связи ёЁ");
    // Compressed is the attribute the server puts in its answer, so it tells how the request
    // travelled and not merely what the client asked for.
    struct TCase {
        const char* Name;
        int Padding;
        bool Compress;
        bool Zip;
        const char* Compressed; // what the server saw
    };
    // Compression needs both the request for it and a long enough task: 10 characters of padding
    // stay plain, 9000 are compressed. Zip concerns the answer alone, so the last row still
    // expects "0".
    const TCase cases[] = {
        {"plain", 0, false, false, "0"},
        {"short body stays plain though compression is asked for", 10, true, false, "0"},
        {"long body is compressed", 9000, true, false, "1"},
        {"long body and zipped answer", 9000, true, true, "1"},
        {"zipped answer only", 0, false, true, "0"},
    };
    for (const TCase& c : cases) {
        const QString answer = Process(connection, EchoTask(tag, c.Padding, c.Zip), c.Compress);
        const auto attributes = RootAttributes(answer);
        // The tag must come back whole through each encoding. left(200) keeps a padded answer from
        // flooding the failure message.
        EXPECT_EQ(attributes.value(QStringLiteral("tag")), tag) << c.Name << ": " << answer.left(200).toStdString();
        EXPECT_EQ(attributes.value(QStringLiteral("framing")), QStringLiteral("iiop")) << c.Name;
        EXPECT_EQ(attributes.value(QStringLiteral("compressed")), QLatin1String(c.Compressed)) << c.Name;
    }
    // The answer text arrives unchanged, error texts included.
    EXPECT_EQ(Process(connection, QStringLiteral("<TEST action=\"text\" text=\"Готово\"/>")), QStringLiteral("Готово"));
    // An error reported by the task is an ordinary answer that starts with "error:", not an
    // exception; an exception here would end the test.
    EXPECT_TRUE(Process(connection, QStringLiteral("<TEST action=\"error\" message=\"Сбой\" code=\"7\"/>")).startsWith(QStringLiteral("error:")));
    connection->Disconnect();
}

TEST(CorbaConnection, JobsStartReportFetchAndCancel)
{
    TCorbaServer server;
    const ComPtr<TCorbaIntf> connection = Connection(server.Address());
    connection->Connect(QStringLiteral("user"), false);
    // The second pass asks for a zipped result, and FetchJob must hand over the same plain text.
    for (const bool zip : {false, true}) {
        const int job = connection->StartJob(
            QStringLiteral("<TEST action=\"text\" text=\"Задание выполнено\" polls=\"2\"%1/>").arg(zip ? QStringLiteral(" zip_result=\"1\"") : QString()));
        EXPECT_GT(job, 0);
        QVariant status;
        int polls = 0;
        // A job that asks for 2 polls is unfinished at polls 0 and 1 and finished at 2, where the
        // loop breaks before the counter moves on. The limit of 10 keeps a job that never finishes
        // from hanging the test; polls is then 10 and the check below fails.
        for (; polls < 10; ++polls) {
            connection->GetJobStatus(job, status);
            const QVariantList values = status.toList();
            // ASSERT, because the lines below index into the list.
            ASSERT_EQ(values.size(), 6) << status.toString().toStdString();
            EXPECT_EQ(values[2].toString(), QStringLiteral("job"));
            EXPECT_EQ(values[5].toString(), QStringLiteral("step"));
            // Finished means that element 1 has reached element 0.
            if (values[1].toInt() >= values[0].toInt())
                break;
        }
        EXPECT_EQ(polls, 2) << "the job completes after the polls it asked for";
        QString result;
        connection->FetchJob(job, result);
        EXPECT_EQ(result, QStringLiteral("Задание выполнено")) << "zip " << zip;
        // Cancelling still succeeds after the result has been fetched, whereas a number that
        // StartJob did not return here gives false below.
        EXPECT_TRUE(connection->CancelJob(job));
    }
    EXPECT_FALSE(connection->CancelJob(987654));
    // A job notice from ProcessJob when the task asks for polls.
    EXPECT_TRUE(Process(connection, QStringLiteral("<TEST action=\"text\" text=\"x\" polls=\"1\"/>")).startsWith(QStringLiteral("job started:")));
}

TEST(CorbaConnection, WorkerThreadsShareTheProxies)
{
    TCorbaServer server;
    const ComPtr<TCorbaIntf> connection = Connection(server.Address());
    connection->Connect(QStringLiteral("user"), false);
    // The workers only count, and the main thread checks after the joins. The counters are atomic
    // because four threads raise them.
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            // The padding grows from 0 to 19600 characters, so with compression asked for the
            // calls cover short plain and long compressed tasks, and even rounds add a zipped
            // answer. The tag holds thread and round, so an answer handed to the wrong thread
            // shows up as a mismatch.
            for (int i = 0; i < 50; ++i) {
                const QString tag = QStringLiteral("поток %1 вызов %2").arg(t).arg(i);
                try {
                    if (RootAttributes(Process(connection, EchoTask(tag, i * 400, i % 2 == 0), true)).value(QStringLiteral("tag")) != tag)
                        ++wrong;
                } catch (...) {
                    // An exception that left the thread's function would terminate the whole
                    // process, so it is counted instead.
                    ++failed;
                }
            }
        });
    // The workers hold references to the connection and the counters, so they have to end before
    // these go out of scope.
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(failed, 0);
}

TEST(CorbaConnection, MetadataInTheArrayForm)
{
    TCorbaServer server;
    const ComPtr<TCorbaIntf> connection = Connection(server.Address());
    connection->Connect(QStringLiteral("user"), false);
    QVariant data;
    connection->GetMetadata(QStringLiteral("Справочник"), data);
    const QVariantList parts = data.toList();
    // Guards the indexing by the lambda below, which unpacks one of the three parts into its own
    // lists.
    ASSERT_EQ(parts.size(), 3);
    const auto arrays = [&](int AIndex) { return parts[AIndex].toList(); };
    ASSERT_EQ(arrays(0).size(), 4);
    // The lists of part 0 have two entries each, in the order of the names in list 1: NAME, then
    // ID. The order is part of the check.
    EXPECT_EQ(arrays(0)[0].toList(), (QVariantList{0, 2}));
    EXPECT_EQ(arrays(0)[1].toList(), (QVariantList{QStringLiteral("NAME"), QStringLiteral("ID")}));
    EXPECT_EQ(arrays(0)[2].toList(), (QVariantList{40, 0}));
    EXPECT_EQ(arrays(0)[3].toList(), (QVariantList{0, 0}));
    ASSERT_EQ(arrays(1).size(), 4);
    // A part with nothing in it keeps its four lists and leaves them empty, so a reader can index
    // it like the others.
    EXPECT_TRUE(arrays(1)[0].toList().isEmpty());
    EXPECT_EQ(arrays(2)[1].toList(), (QVariantList{QStringLiteral("DATE")}));
    EXPECT_EQ(arrays(2)[0].toList(), (QVariantList{1}));
}

TEST(CorbaConnection, SessionNumberTravelsAsItsLow32Bits)
{
    TCorbaServer server;
    const ComPtr<TCorbaIntf> connection = Connection(server.Address());
    connection->Connect(QStringLiteral("user"), false);
    // The values sit around the 32-bit limits. 2147483648 must not turn negative, so the number is
    // read as unsigned. 0x123456789 loses its top digit and becomes 0x23456789, which is
    // 591751049; 0x1FFFFFFFF becomes 0xFFFFFFFF, which is 4294967295.
    const std::pair<qint64, const char*> cases[] = {
        {1001, "1001"},
        {2147483647LL, "2147483647"},
        {2147483648LL, "2147483648"},
        {0x123456789LL, "591751049"},
        {0x1FFFFFFFFLL, "4294967295"},
    };
    for (const auto& [id, seen] : cases) {
        connection->SetSessionID(id);
        EXPECT_EQ(RootAttributes(Process(connection, EchoTask(QStringLiteral("s")))).value(QStringLiteral("sessionid")), QLatin1String(seen)) << id;
    }
    // Disconnect drops the number; a new Connect starts without one.
    connection->Disconnect();
    connection->Connect(QStringLiteral("user"), false);
    // The last number sent was 4294967295, so "0" shows that it did not survive the reconnect.
    EXPECT_EQ(RootAttributes(Process(connection, EchoTask(QStringLiteral("s")))).value(QStringLiteral("sessionid")), QStringLiteral("0"));
}

TEST(CorbaConnection, FailsOverFromDeadAddressToLiveOne)
{
    TCorbaServer server;
    const QString dead = QStringLiteral("127.0.0.1:%1").arg(ClosedPort());
    // The dead address comes first, so an answer proves that the connection moved on to the
    // second.
    const ComPtr<TCorbaIntf> connection = Connection(dead + QLatin1Char(';') + server.Address());
    connection->Connect(QStringLiteral("user"), false);
    EXPECT_EQ(Process(connection, QStringLiteral("<TEST action=\"text\" text=\"жив\"/>")), QStringLiteral("жив"));
    QVariant status;
    // Starting a job and asking for its status must work on the same connection too, not just
    // ProcessJob.
    const int job = connection->StartJob(QStringLiteral("<TEST action=\"text\" text=\"x\"/>"));
    connection->GetJobStatus(job, status);
    EXPECT_EQ(status.toList().size(), 6);

    // Nothing answers: the component's message and the lost-connection code arrive.
    const ComPtr<TCorbaIntf> nowhere = Connection(dead + QStringLiteral(";127.0.0.1:%1").arg(ClosedPort()));
    // Connect succeeds although no server listens: it stands outside ErrorText, so an exception
    // would fail the test. The loss shows at the first call.
    nowhere->Connect(QStringLiteral("user"), false);
    HRESULT code = S_OK;
    const QString message = ErrorText([&] { Process(nowhere, QStringLiteral("<TEST action=\"text\" text=\"x\"/>")); }, &code);
    EXPECT_EQ(code, E_ABORT);
    // The fixed text and two carriage returns come first, then the details, which must name the
    // object that could not be reached.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Нет соединения с сервером приложений.\r\r"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("TransactEngine"))) << message.toStdString();
}

TEST(CorbaConnection, OperationsWithoutConnectAndAfterDisconnectFail)
{
    TCorbaServer server;
    const ComPtr<TCorbaIntf> connection = Connection(server.Address());
    HRESULT code = S_OK;
    // No Connect yet, so the call must fail with the lost-connection code although the server is
    // running.
    ErrorText([&] { connection->StartJob(QStringLiteral("<TEST action=\"text\" text=\"x\"/>")); }, &code);
    EXPECT_EQ(code, E_ABORT);
    connection->Connect(QStringLiteral("user"), false);
    EXPECT_EQ(Process(connection, QStringLiteral("<TEST action=\"text\" text=\"1\"/>")), QStringLiteral("1"));
    connection->BeforeClose();
    connection->Disconnect();
    // Reset, since the E_ABORT left from the first check would let the next one pass without an
    // error.
    code = S_OK;
    ErrorText([&] { Process(connection, QStringLiteral("<TEST action=\"text\" text=\"x\"/>")); }, &code);
    EXPECT_EQ(code, E_ABORT);
    // The ORB stopped with the last proxy; a new Connect starts it again.
    connection->Connect(QStringLiteral("user"), false);
    EXPECT_EQ(Process(connection, QStringLiteral("<TEST action=\"text\" text=\"2\"/>")), QStringLiteral("2"));
}

TEST(CorbaConnection, CertificateLoginCreatesNoSslProvider)
{
    // A provider class nobody registered: only a password log-in asks for it.
    TCorbaServer server;
    // The server runs without --corba-ssl, while the client has SSL switched on and names a
    // provider that cannot be created. That separates the two kinds of log-in by whether the
    // provider is asked for.
    const TMemIniFile ini = Ini(QStringLiteral("Server=%1\nUseSSL=TRUE\nSSLProvider=SrvLink.NoSuchProvider\n").arg(server.Address()));
    const ComPtr<TCorbaIntf> connection(new TCorbaIntf(&ini));
    // The second argument true means a log-in by certificate. It must leave the provider alone, so
    // Connect and the call after it succeed.
    connection->Connect(QStringLiteral("user"), true);
    EXPECT_EQ(Process(connection, QStringLiteral("<TEST action=\"text\" text=\"ok\"/>")), QStringLiteral("ok"));
    connection->Disconnect();
    // The same connection with a password log-in now needs the provider, and Connect itself fails
    // with the class name in the message.
    EXPECT_EQ(ErrorText([&] { connection->Connect(QStringLiteral("user"), false); }),
              QStringLiteral("Класс SrvLink.NoSuchProvider не зарегистрирован."));
}

TEST(CorbaConnection, TransactEngineWithoutByteBlocks)
{
    // Registration holds for the whole process, so the plugin's classes take the place of the real
    // ones until srvlink.so is registered again at the end.
    RegisterTypeLibClasses(QStringLiteral(KS_SERVER_TEST_PLUGIN_DIR "/ks_plugin_noex.so"));
    const ComPtr<TCorbaIntf> connection = Connection(QStringLiteral("127.0.0.1:1"));
    connection->Connect(QStringLiteral("user"), false);
    // No server is started for this test: the plugin answers the call. StartJob gets by with the
    // basic interface, while ProcessJob and FetchJob need ITransactEngineEx.
    EXPECT_EQ(connection->StartJob(QStringLiteral("<T/>")), 1);
    // std::function gives the two lambdas, which have different types, a common one to loop over.
    for (const auto& call : std::initializer_list<std::function<void()>>{
             [&] { Process(connection, QStringLiteral("<T/>")); },
             [&] { QString data; connection->FetchJob(1, data); }})
        EXPECT_EQ(ErrorText(call), QStringLiteral("Ошибка получения интерфейса ITransactEngineEx"));
    connection->Disconnect();
    // Later tests in this process use the real component again.
    RegisterTypeLibClasses(SrvLinkPath);
}

// ---- SSL --------------------------------------------------------------------------------------

namespace {

// A throwaway CA with a server and a client certificate, and a second, untrusted CA with its own.
class TCertificates {
public:
    TCertificates()
    {
        // Both authorities come first, because signing reads their .crt and .key files. The chain
        // of && stops at the first failure. "client" is the one key with a password.
        FOk = Make(QStringLiteral("ca"), QString(), QString()) && Make(QStringLiteral("rogue"), QString(), QString())
              && Make(QStringLiteral("server"), QStringLiteral("ca"), QString())
              && Make(QStringLiteral("client"), QStringLiteral("ca"), QStringLiteral("ключ-пароль"))
              && Make(QStringLiteral("intruder"), QStringLiteral("rogue"), QString())
              && Make(QStringLiteral("fakeserver"), QStringLiteral("rogue"), QString());
        // The line break ends the line in the file and is not part of the password the key was
        // encrypted with.
        Write(QStringLiteral("password.txt"), QStringLiteral("ключ-пароль\n").toUtf8());
        Write(QStringLiteral("wrong-password.txt"), QByteArrayLiteral("not-the-password\n"));
    }
    // A constructor cannot return a result, so tests assert this before they use the files.
    bool Ok() const { return FOk; }
    QString Path(const QString& AName) const { return FDir.filePath(AName); }
    // The server's PEM: certificate and key in one file.
    QString ServerPem(const QString& AName) const
    {
        QFile cert(Path(AName + QStringLiteral(".crt"))), key(Path(AName + QStringLiteral(".key")));
        cert.open(QIODevice::ReadOnly);
        key.open(QIODevice::ReadOnly);
        const QString pem = Path(AName + QStringLiteral(".pem"));
        // Certificate first, then key. The method stays const for its callers; the cast only
        // reaches Write, which changes a file in the folder and no member.
        const_cast<TCertificates*>(this)->Write(AName + QStringLiteral(".pem"), cert.readAll() + key.readAll());
        return pem;
    }

private:
    bool Run(const QStringList& AArgs)
    {
        QProcess openssl;
        // The arguments name files without a path, so the tool has to run in the temporary folder.
        openssl.setWorkingDirectory(FDir.path());
        openssl.start(QStringLiteral("openssl"), AArgs);
        // waitForFinished is also false when openssl cannot be started or takes over 60 seconds.
        // The exit status comes before the code, because the code means nothing after a crash.
        const bool ok = openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
        if (!ok)
            ADD_FAILURE() << "openssl " << AArgs.join(' ').toStdString() << ": " << openssl.readAllStandardError().constData();
        return ok;
    }
    // A key and a certificate: self-signed for a CA (no AIssuer), else signed by AIssuer; the key
    // encrypted with APassword when one is given.
    bool Make(const QString& AName, const QString& AIssuer, const QString& APassword)
    {
        const QString key = AName + QStringLiteral(".key"), crt = AName + QStringLiteral(".crt");
        // An elliptic-curve key is generated quickly, which matters with six of them per object.
        QStringList keyArgs{QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("EC"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-out"), key};
        if (!APassword.isEmpty())
            keyArgs << QStringLiteral("-aes-128-cbc") << QStringLiteral("-pass") << QStringLiteral("pass:") + APassword;
        if (!Run(keyArgs))
            return false;
        // The request is signed with the new key, so openssl needs its password here. The
        // authorities' keys have none, so the signing step further down does without.
        const QStringList pass = APassword.isEmpty() ? QStringList() : QStringList{QStringLiteral("-passin"), QStringLiteral("pass:") + APassword};
        // An authority signs itself, so key and certificate are enough; the others go through a
        // signing request.
        if (AIssuer.isEmpty())
            return Run(QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"), QStringLiteral("-key"), key,
                                   QStringLiteral("-subj"), QStringLiteral("/CN=") + AName, QStringLiteral("-days"), QStringLiteral("2"),
                                   QStringLiteral("-out"), crt} + pass);
        const QString csr = AName + QStringLiteral(".csr");
        // First the request made with the subject's own key, then the certificate signed with the
        // issuer's. -CAcreateserial makes the issuer's serial file when there is none yet. Two
        // days of validity suffice, as the files live no longer than the object.
        return Run(QStringList{QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-key"), key, QStringLiteral("-subj"),
                               QStringLiteral("/CN=") + AName, QStringLiteral("-out"), csr} + pass)
               && Run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr, QStringLiteral("-CA"), AIssuer + QStringLiteral(".crt"),
                       QStringLiteral("-CAkey"), AIssuer + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-out"), crt});
    }
    void Write(const QString& AName, const QByteArray& AData)
    {
        QFile file(Path(AName));
        if (file.open(QIODevice::WriteOnly))
            file.write(AData);
    }

    // Removes the folder and its files when the object dies, so it has to outlive the servers and
    // calls that use its paths. The tests declare it before the server for that reason.
    QTemporaryDir FDir;
    bool FOk = false;
};

// The client INI view with section CORBA for the connection and the certificate provider.
class TClientIni {
public:
    explicit TClientIni(const QString& ACorbaSection)
    {
        // IniFileName is global to the process, so the old value is kept for the destructor.
        FSaved = IniFileName;
        IniFileName = FDir.filePath(QStringLiteral("Vkt2Clnt.ini"));
        QFile file(IniFileName);
        if (file.open(QIODevice::WriteOnly))
            file.write((QStringLiteral("[SERVER]\nServerMode=CORBA\n[CORBA]\n") + ACorbaSection).toUtf8());
        // Closed before the reset, so that the complete text is on disk when the parameters are
        // read again.
        file.close();
        ResetClientIniParams();
    }
    ~TClientIni()
    {
        // The name goes back first and the reset follows, so the next reader gets the parameters
        // of the restored file.
        IniFileName = FSaved;
        ResetClientIniParams();
    }

private:
    QTemporaryDir FDir;
    QString FSaved;
};

// A password log-in over SSL with the client's files; the answer of a text task or the error message.
QString SslCall(const TCorbaServer& AServer, const TCertificates& ACerts, const QString& AClient, const QString& APasswordFile)
{
    // Has to stay alive through the whole call, since the settings are found through the global
    // file name it sets. The password file stays empty for a key without a password.
    const TClientIni ini(QStringLiteral("Server=%1\nUseSSL=TRUE\nSSLProvider=SrvLink.SSLCertificateProvider\nSSLCAFile=%2\n"
                                        "SSLCertFile=%3\nSSLKeyFile=%4\nSSLKeyPasswordFile=%5\n")
                             .arg(AServer.Address(), ACerts.Path(QStringLiteral("ca.crt")), ACerts.Path(AClient + QStringLiteral(".crt")),
                                  ACerts.Path(AClient + QStringLiteral(".key")), APasswordFile.isEmpty() ? QString() : ACerts.Path(APasswordFile)));
    // Takes no INI object, unlike the Connection helper: this is why the settings are put in place
    // through TClientIni.
    const ComPtr<INServerConnection> connection = CreateCorbaConnection();
    QString answer;
    // Connect and the call share one action, so an error from either becomes the result.
    const QString error = ErrorText([&] {
        connection->Connect(QStringLiteral("user"), false);
        connection->ProcessJob(QStringLiteral("<TEST action=\"text\" text=\"защищено\"/>"), false, answer);
    });
    // Reached after an error as well, because ErrorText has caught it.
    connection->Disconnect();
    return error == QLatin1String("<no error>") ? answer : error;
}

} // namespace

TEST(CorbaConnection, SslWithTrustedCertificatesOnBothSides)
{
    TCertificates certs;
    ASSERT_TRUE(certs.Ok());
    // The option takes two files: the authority whose clients the server accepts, and the server's
    // own certificate with its key.
    TCorbaServer server({QStringLiteral("--corba-ssl"), certs.Path(QStringLiteral("ca.crt")), certs.ServerPem(QStringLiteral("server"))});
    EXPECT_EQ(SslCall(server, certs, QStringLiteral("client"), QStringLiteral("password.txt")), QStringLiteral("защищено"));
    // Plain IIOP does not reach the SSL endpoint.
    const ComPtr<TCorbaIntf> plain = Connection(server.Address());
    // Connect passes even with the wrong protocol; the mismatch shows only at the call, as a lost
    // connection.
    plain->Connect(QStringLiteral("user"), false);
    HRESULT code = S_OK;
    ErrorText([&] { Process(plain, QStringLiteral("<TEST action=\"text\" text=\"x\"/>")); }, &code);
    EXPECT_EQ(code, E_ABORT);
}

TEST(CorbaConnection, SslRefusesPeersThatDoNotVerify)
{
    TCertificates certs;
    ASSERT_TRUE(certs.Ok());
    {
        // The client's certificate comes from an authority the server does not trust.
        TCorbaServer server({QStringLiteral("--corba-ssl"), certs.Path(QStringLiteral("ca.crt")), certs.ServerPem(QStringLiteral("server"))});
        // The client still trusts "ca" and so accepts the server; the refusal is the server's. No
        // password file, because the key of "intruder" is not encrypted.
        const QString message = SslCall(server, certs, QStringLiteral("intruder"), QString());
        EXPECT_TRUE(message.startsWith(QStringLiteral("Нет соединения с сервером приложений."))) << message.toStdString();
    }
    {
        // The server's certificate comes from an authority the client does not trust.
        TCorbaServer server({QStringLiteral("--corba-ssl"), certs.Path(QStringLiteral("rogue.crt")), certs.ServerPem(QStringLiteral("fakeserver"))});
        const QString message = SslCall(server, certs, QStringLiteral("client"), QStringLiteral("password.txt"));
        EXPECT_TRUE(message.startsWith(QStringLiteral("Нет соединения с сервером приложений."))) << message.toStdString();
    }
}

TEST(CorbaConnection, WrongKeyPasswordIsReportedWithoutThePassword)
{
    TCertificates certs;
    ASSERT_TRUE(certs.Ok());
    TCorbaServer server({QStringLiteral("--corba-ssl"), certs.Path(QStringLiteral("ca.crt")), certs.ServerPem(QStringLiteral("server"))});
    const QString message = SslCall(server, certs, QStringLiteral("client"), QStringLiteral("wrong-password.txt"));
    // The message must name the key file, which also shows that the failure came from the key and
    // not from the network. Neither the password tried nor the right one may appear in it.
    EXPECT_TRUE(message.contains(QStringLiteral("client.key"))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("not-the-password"))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("ключ-пароль"))) << message.toStdString();
}
