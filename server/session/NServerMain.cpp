// The session with the application server: connection choice, log-in and log-out, job entry,
// job status, metadata and data fetches.
#include "server/session/NServerMain.h"

#include "common/IntText.h"
#include "common/ClientIniParams.h"
#include "common/IniFiles.h"
#include "common/NError.h"
#include "common/NLib.Dlgs.h"
#include "common/Utils.h"
#include "common/XMLPr.h"
#include "server/corba/NServerConn.Corba.h"
#include "server/documents/NServerDocs.h"
#include "server/errors/NServerHandlers.h"
#include "server/http/NServerConn.Http.h"
#include "server/jobs/NServerJobs.h"
#include "server/tasks/NServerExec.h"
#include "platform/MainThread.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

namespace {

// Keeps one log-in to the application server over a replaceable connection and turns that
// connection's answers into typed records. Init puts a connection in FIntf, LogIn connects it,
// runs the checks and the log-in task and only then sets FActive; Close and Done undo these steps
// in reverse order. Jobs made on the session send their text back through ProcessJob and poll
// through GetJobStatus and FetchJob, all of which go to FIntf. Job workers read FIntf and
// FClientCompression without a lock, so neither may be replaced while a worker is running.
TCorbaConnectionFactory& CorbaFactory()
{
    // Built on the first call, so a factory can be installed even during another file's static
    // initialisation.
    static TCorbaConnectionFactory factory;
    return factory;
}

QString ConfigValue(const TMemIniFile* AIniFile, const QString& AName)
{
    return ClientIniValue(AIniFile, QStringLiteral("SERVER"), AName);
}

// Empty or "TRUE" in any case: true; anything else false.
bool ConfigSwitch(const TMemIniFile* AIniFile, const QString& AName)
{
    const QString value = ConfigValue(AIniFile, AName);
    // "true" and an empty value switch the option on; "1" or "yes" switch it off, because TRUE is
    // the one word accepted.
    return value.isEmpty() || value.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0;
}

qint64 ToInt64(const QVariant& AValue)
{
    return StrToInt64(AValue.toString(), TIntForm::Trimmed);
}

TDateTime Today()
{
    return std::floor(Platform::Now());
}

int VarInt(const QVariant& AValue)
{
    return VarToIntDef(AValue, 0);
}

// The array holds four parallel lists in the order types, names, lengths, scales. The names decide
// how many fields there are; a shorter list yields an invalid variant from value(i), which VarInt
// turns into 0. With names ID and SUM and lengths holding just 10, SUM gets length 0. Fewer than
// four parts give no fields.
QVector<TNServerFieldDef> FieldDefsOfArray(const QVariant& AValue)
{
    QVector<TNServerFieldDef> defs;
    const QVariantList parts = AValue.toList();
    if (parts.size() < 4)
        return defs;
    const QVariantList types = parts[0].toList(), names = parts[1].toList(), lengths = parts[2].toList(),
                       scales = parts[3].toList();
    for (qsizetype i = 0; i < names.size(); ++i) {
        TNServerFieldDef def;
        def.Name = names[i].toString();
        def.DataType = TNDataType(VarInt(types.value(i)));
        def.Length = VarInt(lengths.value(i));
        def.Scale = VarInt(scales.value(i));
        defs.append(def);
    }
    return defs;
}

} // namespace

TNServerJobStatus JobStatusOfAnswer(const QVariant& AAnswer)
{
    // Only a real variant list is read by position; every other type is turned to text and goes to
    // the XML reader.
    if (AAnswer.typeId() != QMetaType::QVariantList)
        return ReadJobStatus(AAnswer.toString());
    const QVariantList values = AAnswer.toList();
    TNServerJobStatus status;
    // Positions 0 to 2 describe the whole job and 3 to 5 the current local task. value() tolerates
    // a short list: missing numbers become 0 and missing names empty.
    status.globalWorkAmount = VarInt(values.value(0));
    status.globalCompletionStatus = VarInt(values.value(1));
    status.globalTaskName = values.value(2).toString();
    status.localWorkAmount = VarInt(values.value(3));
    status.localCompletionStatus = VarInt(values.value(4));
    status.localTaskName = values.value(5).toString();
    return status;
}

TNServerMetadata MetadataOfAnswer(const QVariant& AAnswer)
{
    if (AAnswer.typeId() != QMetaType::QVariantList)
        return ReadMetadata(AAnswer.toString());
    const QVariantList parts = AAnswer.toList();
    TNServerMetadata metadata;
    metadata.Fields = FieldDefsOfArray(parts.value(0));
    metadata.Header = FieldDefsOfArray(parts.value(1));
    metadata.Params = FieldDefsOfArray(parts.value(2));
    return metadata;
}

namespace {

QString& DesignConfigFolderValue()
{
    static QString folder;
    return folder;
}

} // namespace

// Both settings are replaced on each call, so a call that leaves out AConfigFolder also clears a
// folder set earlier.
void TNServer::SetDesignTime(bool AValue, const QString& AConfigFolder)
{
    SetNServerDesignTime(AValue);
    DesignConfigFolderValue() = AConfigFolder;
}

QString TNServer::DesignConfigFolder()
{
    return DesignConfigFolderValue();
}

// Takes effect at the next Init that chooses CORBA; a connection already held by a session stays
// as it is. The returned factory lets a caller put the previous one back.
TCorbaConnectionFactory RegisterCorbaConnectionFactory(TCorbaConnectionFactory AFactory)
{
    return std::exchange(CorbaFactory(), std::move(AFactory));
}

TNServer::TNServer() = default;

TNServer::~TNServer()
{
    // An exception that leaves a destructor terminates the program, so whatever Done raises has to
    // stop here.
    try {
        Done();
    } catch (...) {
        // Ending the program never fails on the session.
    }
}

QString TNServer::GetServerMode(const TMemIniFile* AIniFile)
{
    return ConfigValue(AIniFile, QStringLiteral("ServerMode")).toUpper();
}

// Leaves the compression and interactive switches as they were: on a new session both compressions
// stay on and Interactive stays off.
void TNServer::Init(const INServerConnectionPtr& AIntf)
{
    Platform::AssertMainThread();
    // Runs before FIntf is replaced, because the log-out of an active session must still go
    // through the old connection.
    Done();
    FIntf = AIntf;
}

void TNServer::Init(const TMemIniFile* AIniFile)
{
    Platform::AssertMainThread();
    Done();
    // Held in a local until creation succeeds. If the constructor or factory raises, FIntf stays
    // null from Done and the switches keep their former values.
    INServerConnectionPtr connection;
    if (GetServerMode(AIniFile) == QLatin1String("HTTP")) {
        connection = INServerConnectionPtr(new TfxHTTPConnection(AIniFile));
    } else {
        connection = CorbaFactory() ? CorbaFactory()(AIniFile) : CreateCorbaConnection(AIniFile);
    }
    FIntf = connection;
    FClientCompression = ConfigSwitch(AIniFile, QStringLiteral("ClientCompression"));
    FServerCompression = ConfigSwitch(AIniFile, QStringLiteral("ServerCompression"));
    FInteractive = ConfigSwitch(AIniFile, QStringLiteral("Interactive"));
}

void TNServer::Done()
{
    Platform::AssertMainThread();
    // Must come before FIntf is cleared, since Close uses it to log out and disconnect. Without an
    // active session Close returns at once, so Done may be called repeatedly.
    Close(false);
    FIntf = nullptr;
}

void TNServer::CheckInit() const
{
    if (!FIntf)
        throw Exception(QStringLiteral("Server connection is not initialized"));
}

void TNServer::CheckActive() const
{
    if (!FActive)
        throw Exception(QStringLiteral("Server connection not active"));
}

void TNServer::CheckInactive() const
{
    if (FActive)
        throw Exception(QStringLiteral("Server connection already active"));
}

QString TNServer::ConnectionMode() const
{
    QString mode;
    if (FIntf)
        FIntf->GetConnectionMode(mode);
    return mode;
}

void TNServer::InitIfNeeded()
{
    // The cast selects the overload that takes a configuration; the null pointer stands for the
    // client INI view.
    if (!Initialized())
        Init(static_cast<const TMemIniFile*>(nullptr));
}

TXMLNode TNServer::ExecXML(const TXMLNode& ATask)
{
    return CreateNServerTask(this, ATask)->ExecXML();
}

void TNServer::CheckSessions(const QString& ALogin, const QString& ACertSN, const QString& ACertIssuerSN)
{
    const TXMLNode answer = ExecXML(BuildCheckSessionsCount(ALogin, ACertSN, ACertIssuerSN));
    // Any value other than "1", a missing attribute included, lets the log-in go on.
    if (answer.Attribute(QStringLiteral("session_already_exists")).toString() != QLatin1String("1"))
        return;
    // One of the two identities is filled: Open passes the login, OpenCert the certificate
    // numbers. The messages name whichever was used.
    const bool byLogin = !ALogin.isEmpty();
    const QString kind = byLogin ? QStringLiteral("логином") : QStringLiteral("сертификатом");
    const QString value = byLogin ? ALogin : ACertSN;
    // Only an explicit "0" refuses outright; any other value leads to the question below. Both the
    // refusal and a No leave by exception, so LogIn disconnects again.
    if (answer.Attribute(QStringLiteral("can_overwrite_session")).toString() == QLatin1String("0"))
        throw ENError(QStringLiteral("Для пользователя с %1 '%2' уже существует открытая сессия. Вход в систему невозможен.")
                          .arg(kind, value),
                      QString());
    if (!AskServerQuestion(QStringLiteral("Для пользователя с %1 '%2' уже существует открытая сессия, которая будет закрыта "
                                          "в случае создания новой. Продолжить с закрытием старой сессии?")
                               .arg(kind, value)))
        throw EAbort();
}

void TNServer::Open(const QString& AUserName, const QString& APassword, qint64 ABudget_ID, TDateTime AWorkDate)
{
    Open(AUserName, APassword, QString(), ABudget_ID, AWorkDate);
}

void TNServer::Open(const QString& AUserName, const QString& APassword, const QString& ANewPassword,
                    qint64 ABudget_ID, TDateTime AWorkDate)
{
    LogIn(AUserName, false, ABudget_ID, AWorkDate, [&] {
        CheckSessions(AUserName, QString(), QString());
        // An empty new password is passed on as empty text instead of its hash, so that it still
        // reads as "no change".
        return ExecXML(BuildLogin(AUserName, HashPassword(APassword),
                                  ANewPassword.isEmpty() ? QString() : HashPassword(ANewPassword), ABudget_ID, AWorkDate));
    });
}

void TNServer::OpenCert(const QString& AUserName, const QString& AKeyPhrase, const QString& ASignedPhrase,
                        const QString& ACertSN, const QString& ACertIssuerSN, const QString& ACertEncodedBlob,
                        qint64 ABudget_ID, TDateTime AWorkDate)
{
    LogIn(AUserName, true, ABudget_ID, AWorkDate, [&] {
        // The result text is dropped; what counts is that a failure raises here, before the user
        // is asked about closing another session.
        CreateNServerTask(this, BuildVerifyCert(ACertEncodedBlob))->ExecStr();
        CheckSessions(QString(), ACertSN, ACertIssuerSN);
        return ExecXML(BuildCrtLogin(AUserName, AKeyPhrase, ASignedPhrase, ACertSN, ACertIssuerSN, ACertEncodedBlob,
                                     ABudget_ID, AWorkDate));
    });
}

void TNServer::LogIn(const QString& AUserName, bool ACertLogin, qint64 ABudget_ID, TDateTime AWorkDate,
                     const std::function<TXMLNode()>& ALogIn)
{
    // These two calls stay outside the try block. A second log-in on an active session must raise
    // without disconnecting that session, and the handler below needs a non-null FIntf.
    CheckInactive();
    InitIfNeeded();
    try {
        // Has to precede ALogIn, whose check and log-in tasks already travel over this connection.
        FIntf->Connect(AUserName, ACertLogin);
        const TXMLNode answer = ALogIn();
        FSessionID = ToInt64(GetAttribute(answer, QStringLiteral("SESSION_ID")));
        FUserName = ACertLogin ? GetAttribute(answer, QStringLiteral("USER_NAME")).toString() : AUserName;
        FBudget_ID = ABudget_ID;
        FWorkDate = AWorkDate;
        FIntf->SetSessionID(FSessionID);
        // Set last, so the session counts as active only once the answer has been read and the
        // connection knows the session number.
        FActive = true;
    } catch (...) {
        FActive = false;
        FIntf->Disconnect();
        throw;
    }
}

void TNServer::Close(bool ARaiseMode)
{
    Platform::AssertMainThread();
    if (!FActive)
        return;
    std::exception_ptr failure;
    // Holds the interactive lock during log-out, so AcquireInteractive returns false until
    // EnableInteractive below.
    DisableInteractive();
    try {
        FIntf->BeforeClose();
        // The inner block logs failures of the log-out task alone, then passes them on; an error
        // from BeforeClose skips the log-out and reaches the outer handler unlogged.
        try {
            CreateNServerTask(this, BuildLogout(FSessionID))->ExecStr();
        } catch (const std::exception& e) {
            LogRecord(QStringLiteral("NServer logout error: ") + GetErrorText(e));
            throw;
        }
    } catch (...) {
        // Kept rather than raised here, so that the disconnect and the state reset below still
        // happen.
        failure = std::current_exception();
    }
    try {
        FIntf->Disconnect();
    } catch (...) {
        // The first failure wins: if log-out and disconnect both fail, the log-out error is the
        // one raised.
        if (!failure)
            failure = std::current_exception();
    }
    EnableInteractive();
    // The session number, user, budget and work date keep their old values, so they mean something
    // only while FActive is true.
    FActive = false;
    if (failure && ARaiseMode)
        std::rethrow_exception(failure);
}

void TNServer::OpenNoBody()
{
    // FActive is tested too because FUserName outlives Close and may still say "nobody" after a
    // log-out.
    if (FActive && FUserName.toLower() == QLatin1String("nobody"))
        return;
    Close(false);
    Open(QStringLiteral("nobody"), QString(), 0, Today());
}

void TNServer::InitForDesign()
{
    const QString folder = DesignConfigFolder();
    const QString name = QFileInfo(IniFileName).fileName();
    // With no folder or no file name the path stays empty, and the built-in CORBA settings below
    // are used.
    const QString fileName = folder.isEmpty() || name.isEmpty() ? QString() : QDir(folder).filePath(name);
    const bool found = !fileName.isEmpty() && QFileInfo(fileName).isFile();
    auto ini = std::make_unique<TMemIniFile>(found ? fileName : QString());
    if (!found) {
        ini->WriteString(QStringLiteral("SERVER"), QStringLiteral("ServerMode"), QStringLiteral("CORBA"));
        ini->WriteString(QStringLiteral("CORBA"), QStringLiteral("Server"), QStringLiteral("localhost:2001"));
    }
    Init(ini.get());
    // Stored only after Init, which first ends the old session; the previous configuration thus
    // lives until the connection made from it has been released.
    FDesignIni = std::move(ini);
}

void TNServer::OpenForDesign()
{
    Close(true);
    if (!Initialized())
        InitForDesign();
    const TMemIniFile* ini = FDesignIni.get();
    // FDesignIni is null when the session was initialised in another way; user and password are
    // then empty.
    const QString user = ini ? ini->ReadString(QStringLiteral("DESIGN"), QStringLiteral("DesignUser"), QString()) : QString();
    const QString password =
        ini ? ini->ReadString(QStringLiteral("DESIGN"), QStringLiteral("DesignPassword"), QString()) : QString();
    Open(user, password, 0, Today());
}

bool TNServer::AcquireInteractive()
{
    // One counter serves as lock and as nesting depth. Close raises it from 0 to 1, so a request
    // is refused; after EnableInteractive brings it back to 0, the next request succeeds and sets
    // it to 1.
    if (FInteractiveLockCount != 0)
        return false;
    ++FInteractiveLockCount;
    return true;
}

void TNServer::DisableInteractive()
{
    ++FInteractiveLockCount;
}

// Must be called once for each DisableInteractive and each successful AcquireInteractive. A
// surplus call gives -1, which AcquireInteractive also treats as taken.
void TNServer::EnableInteractive()
{
    --FInteractiveLockCount;
}

void TNServer::ProcessJob(const QString& ATask, QString& AData)
{
    CheckInit();
    FIntf->ProcessJob(ATask, FClientCompression, AData);
}

void TNServer::ProcessJob(const QString& ATask, QString& AData, const TNServerAnswerStartProc& AOnStart)
{
    CheckInit();
    FIntf->ProcessJob(ATask, FClientCompression, AData, AOnStart);
}

int TNServer::StartJob(const QString& ATask)
{
    CheckInit();
    return FIntf->StartJob(ATask);
}

bool TNServer::CancelJob(int AJob_ID)
{
    CheckInit();
    return FIntf->CancelJob(AJob_ID);
}

void TNServer::FetchJob(int AJob_ID, QString& AData)
{
    CheckInit();
    FIntf->FetchJob(AJob_ID, AData);
}

void TNServer::GetJobStatus(int AJob_ID, TNServerJobStatus& AData)
{
    CheckInit();
    QVariant answer;
    FIntf->GetJobStatus(AJob_ID, answer);
    // Assigned after decoding, so a failed request or unreadable answer leaves AData unchanged.
    AData = JobStatusOfAnswer(answer);
}

void TNServer::ExecJob(const TXMLNode& ADoc, bool AWait, TNServerJobResultProc AResultProc, INServerJobPtr& AJob)
{
    Platform::AssertMainThread();
    // AJob is set before Run so that the caller can reach the job, for instance to cancel it,
    // while Run is still waiting. If the first answer is no job notice, AResultProc is called
    // before ExecJob returns, even without AWait.
    AJob = CreateNServerJob(this, ADoc, NJobSendOnCaller);
    AJob->Run(AWait, std::move(AResultProc));
}

void TNServer::GetMetadata(const QString& AProviderName, TNServerMetadata& AData)
{
    // At design time the session is opened for this one request. Done below drops the connection,
    // so the next call builds the configuration afresh.
    if (DesignTime())
        OpenForDesign();
    CheckInit();
    QVariant answer;
    FIntf->GetMetadata(AProviderName, answer);
    AData = MetadataOfAnswer(answer);
    if (DesignTime())
        Done();
}

QVariant TNServer::Fetch(const QString& AProviderName, const QVariant& AParamNames, const QVariant& AParamValues,
                         const QVariant& AFields, const QVariant& AIndexFieldNames, const QVariant& AIndexFieldValues,
                         int AMaxRows, const QVariant& AHeadFields, QVariant& AHeader, bool& AFinished,
                         qint64& ADataVersion, int& ARecordCount, QVariant& ADeletedRecords)
{
    CheckInit();
    const TXMLNode task = BuildFetch(AProviderName, AParamNames, AParamValues, AFields, AIndexFieldNames,
                                     AIndexFieldValues, AMaxRows, AHeadFields, ADataVersion, FServerCompression);
    const QString text = CreateNServerTask(this, task)->ExecStr();
    // The whole answer is parsed before any output is written, so a malformed one leaves the
    // caller's variables, ADataVersion among them, untouched.
    const TNServerFetchResult result = ReadFetchResult(text);
    ADataVersion = TaskStrToCurrency(result.dataVersion);
    AFinished = result.finished;
    ARecordCount = result.recordCount;
    AHeader = result.Header;
    ADeletedRecords = result.Deleted;
    return result.Result;
}

namespace {

// Owned here from the first NServer() to ShutdownNServer(); deliberately not a static object.
TNServer* ProcessSession = nullptr;

} // namespace

TNServer& NServer()
{
    if (!ProcessSession)
        ProcessSession = new TNServer;
    return *ProcessSession;
}

void ShutdownNServer()
{
    // The pointer is cleared before the session is destroyed; a second call deletes null, which
    // does nothing.
    delete std::exchange(ProcessSession, nullptr);
}

INServerTaskPtr GetNServerTaskIntf(int AProcType, const QString& AName, const QString& AAction)
{
    // NServer() creates the session object if needed but neither initialises it nor logs in.
    return GetNServerTaskIntf(&NServer(), AProcType, AName, AAction);
}

INServerTaskPtr CreateNServerTask(const TXMLNode& ADoc)
{
    return CreateNServerTask(&NServer(), ADoc);
}

QString ExecXMLTask(const QString& ATaskXML)
{
    return CreateNServerTask(LoadXMLRoot(ATaskXML))->ExecStr();
}
