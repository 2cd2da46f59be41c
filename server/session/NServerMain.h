// TNServer: the client's session with the application server (connection, log-in and log-out,
// jobs, job status, metadata and data fetches) and the process-wide session NServer.
#pragma once

#include "server/connection/NServerIntf.h"
#include "server/connection/NServerSession.h"
#include "server/tasks/NServerExec.h"
#include "platform/DateTime.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

class TMemIniFile;

// Creates the connection Init uses for every ServerMode other than "HTTP" (AIniFile: the
// configuration given to Init, or null for the client INI view). Without one installed Init
// creates the CORBA connection (CreateCorbaConnection); tests and hosts may put another in place.
using TCorbaConnectionFactory = std::function<INServerConnectionPtr(const TMemIniFile* AIniFile)>;
// Installs (or, with an empty function, removes) the factory; returns the previous one.
TCorbaConnectionFactory RegisterCorbaConnectionFactory(TCorbaConnectionFactory AFactory);

// A connection's answer to GetJobStatus or GetMetadata read into its record: a variant array
// (the CORBA component's form) or the server's XML text. Raises the XML reader's error for a
// text that is no document.
TNServerJobStatus JobStatusOfAnswer(const QVariant& AAnswer);
TNServerMetadata MetadataOfAnswer(const QVariant& AAnswer);

// The session. Every operation runs on the main thread, except ProcessJob, GetJobStatus and
// FetchJob, which job workers call at the same time (they read the connection and the compression
// switch only). Not copyable. The jobs, tasks and error handlers made on it see it as INServerSession.
class TNServer final : public INServerSession {
public:
    TNServer();
    // Ends the session without raising and releases the connection.
    ~TNServer();
    TNServer(const TNServer&) = delete;
    TNServer& operator=(const TNServer&) = delete;

    // ServerMode of section SERVER of AIniFile (the client INI view when null), in upper case.
    static QString GetServerMode(const TMemIniFile* AIniFile = nullptr);

    // Done, then takes the given connection.
    void Init(const INServerConnectionPtr& AIntf);
    // Done, then the connection that ServerMode chooses ("HTTP"; anything else is CORBA), made from
    // the same configuration, and the switches ClientCompression, ServerCompression, Interactive.
    // Raises the connection's error (ENError when section CORBA names no server).
    void Init(const TMemIniFile* AIniFile = nullptr);
    // Close(false), then releases the connection.
    void Done();

    // Raise Exception "Server connection is not initialized" / "Server connection not active" /
    // "Server connection already active".
    void CheckInit() const override;
    void CheckActive() const;
    void CheckInactive() const;

    // Password log-in (initialises from the client INI view when needed): session check, asking
    // before an existing session is replaced (No: EAbort), then the log-in task. A failure leaves
    // the session inactive and the transport disconnected, and is raised.
    void Open(const QString& AUserName, const QString& APassword, qint64 ABudget_ID, TDateTime AWorkDate);
    // The same, also setting a new password (sent only when not empty).
    void Open(const QString& AUserName, const QString& APassword, const QString& ANewPassword, qint64 ABudget_ID,
              TDateTime AWorkDate);
    // Certificate log-in: the certificate is verified, the session checked, then "crtlogin"; the
    // answer names the session and the user.
    void OpenCert(const QString& AUserName, const QString& AKeyPhrase, const QString& ASignedPhrase,
                  const QString& ACertSN, const QString& ACertIssuerSN, const QString& ACertEncodedBlob,
                  qint64 ABudget_ID, TDateTime AWorkDate);
    // Log-out; nothing when no session is active. The transport is disconnected and the session
    // inactive afterwards whatever failed; a failure is raised only with ARaiseMode.
    void Close(bool ARaiseMode = false);
    // Keeps an active session of "nobody" (any case); otherwise Close(false) and a log-in of
    // "nobody" with an empty password, budget 0 and today.
    void OpenNoBody();

    // Design-time mode: set once by a host that runs inside a visual form designer, with the folder
    // that holds the designer's client INI file (empty: none); the programs of this system never
    // set it.
    static bool DesignTime() { return NServerDesignTime(); }
    static void SetDesignTime(bool AValue, const QString& AConfigFolder = QString());
    static QString DesignConfigFolder();
    // Design-time configuration: the file of the client INI file's name in DesignConfigFolder()
    // when there, else CORBA on the local machine at port 2001.
    void InitForDesign();
    // Close(true), InitForDesign when needed, and a log-in with DesignUser/DesignPassword of section
    // DESIGN of the configuration.
    void OpenForDesign();

    // The interactive lock: AcquireInteractive takes it (true) only when nobody holds it.
    bool AcquireInteractive() override;
    void DisableInteractive();
    void EnableInteractive() override;

    // Sends a task document through the connection (compressed when ClientCompression). Any thread.
    void ProcessJob(const QString& ATask, QString& AData) override;
    // The same, telling AOnStart the answer's start as soon as it is in (before the rest of it
    // is decoded where the transport can). Any thread.
    void ProcessJob(const QString& ATask, QString& AData, const TNServerAnswerStartProc& AOnStart);
    int StartJob(const QString& ATask);
    bool CancelJob(int AJob_ID) override;
    // Any thread.
    void FetchJob(int AJob_ID, QString& AData) override;
    // A status document or an array of six values, read into AData. Any thread.
    void GetJobStatus(int AJob_ID, TNServerJobStatus& AData) override;
    // Creates a job (first request sent on the calling thread) for the task element, returns it in
    // AJob, then runs it.
    void ExecJob(const TXMLNode& ADoc, bool AWait, TNServerJobResultProc AResultProc, INServerJobPtr& AJob) override;
    // A metadata document or array, read into AData.
    void GetMetadata(const QString& AProviderName, TNServerMetadata& AData);
    // Runs a fetch task and returns the grid [field][row]; AHeader, ADeletedRecords are lists.
    // ADataVersion is sent and replaced by the answer's. Raises for a malformed answer.
    QVariant Fetch(const QString& AProviderName, const QVariant& AParamNames, const QVariant& AParamValues,
                   const QVariant& AFields, const QVariant& AIndexFieldNames, const QVariant& AIndexFieldValues,
                   int AMaxRows, const QVariant& AHeadFields, QVariant& AHeader, bool& AFinished,
                   qint64& ADataVersion, int& ARecordCount, QVariant& ADeletedRecords);

    bool Initialized() const { return bool(FIntf); }
    bool Active() const override { return FActive; }
    qint64 SessionID() const { return FSessionID; }
    const QString& UserName() const { return FUserName; }
    qint64 Budget_ID() const { return FBudget_ID; }
    TDateTime WorkDate() const { return FWorkDate; }
    bool ClientCompression() const { return FClientCompression; }
    bool ServerCompression() const override { return FServerCompression; }
    bool Interactive() const { return FInteractive; }
    void SetInteractive(bool AValue) { FInteractive = AValue; }
    // "HTTP" or "CORBA"; empty when not initialised.
    QString ConnectionMode() const;
    // The connection (null before Init).
    INServerConnectionPtr Intf() const { return FIntf; }

private:
    void InitIfNeeded();
    // Runs the session check; raises or asks as the answer requires.
    void CheckSessions(const QString& ALogin, const QString& ACertSN, const QString& ACertIssuerSN);
    // Runs the task to its end and returns its result's root element.
    TXMLNode ExecXML(const TXMLNode& ATask);
    // The log-in sequence of both kinds: the transport prepared for AUserName, ALogIn runs the
    // checks and the log-in task and returns the answer whose SESSION_ID (and, for a certificate,
    // USER_NAME) the session takes with the budget and work date. A failure leaves the session
    // inactive and the transport disconnected, and is raised.
    void LogIn(const QString& AUserName, bool ACertLogin, qint64 ABudget_ID, TDateTime AWorkDate,
               const std::function<TXMLNode()>& ALogIn);

    INServerConnectionPtr FIntf;
    qint64 FSessionID = 0;
    bool FActive = false;
    QString FUserName;
    qint64 FBudget_ID = 0;
    TDateTime FWorkDate = 0;
    bool FInteractive = false;
    int FInteractiveLockCount = 0;
    bool FClientCompression = true;
    bool FServerCompression = true;
    // The configuration InitForDesign built (kept while the session uses it).
    std::unique_ptr<TMemIniFile> FDesignIni;
};

// The process-wide session, created on first use. Main thread.
TNServer& NServer();
// Ends the process-wide session (log-out without raising, connection released) and frees it; a
// later NServer() makes a new one. The program calls it before it ends: the session is never
// destroyed by the exit's static destruction, when the log-out could no longer run.
void ShutdownNServer();

// Task entry points on the process-wide session NServer.
INServerTaskPtr GetNServerTaskIntf(int AProcType, const QString& AName, const QString& AAction);
INServerTaskPtr CreateNServerTask(const TXMLNode& ADoc);
// Parses ATaskXML (its first element is the task), runs it waiting on NServer and returns the result.
QString ExecXMLTask(const QString& ATaskXML);
