// INServerSession: what the jobs, the error handlers and the tasks ask of the session they run on,
// so that those units sit below the session (TNServer implements it) instead of calling it back.
#pragma once

#include "server/connection/NServerIntf.h"

#include <QString>

// The session as the lower units of the server layer see it. Main thread, except ProcessJob,
// GetJobStatus and FetchJob, which job workers call at the same time. Error rule: in-module;
// every method raises C++ exceptions (ENError, E_ABORT for a lost connection), none crosses a
// plug-in boundary. Not reference-counted: the session outlives every job and task made on it.
class INServerSession {
public:
    // Raises Exception "Server connection is not initialized" without a connection.
    virtual void CheckInit() const = 0;
    // A log-in has succeeded and no log-out followed.
    virtual bool Active() const = 0;
    // Results are asked for compressed (zip_result).
    virtual bool ServerCompression() const = 0;

    // Sends a task document through the connection and returns the answer text. Any thread.
    virtual void ProcessJob(const QString& ATask, QString& AData) = 0;
    virtual bool CancelJob(int AJob_ID) = 0;
    // Any thread.
    virtual void FetchJob(int AJob_ID, QString& AData) = 0;
    // Any thread.
    virtual void GetJobStatus(int AJob_ID, TNServerJobStatus& AData) = 0;
    // Creates a job for the task element, returns it in AJob, then runs it.
    virtual void ExecJob(const TXMLNode& ADoc, bool AWait, TNServerJobResultProc AResultProc, INServerJobPtr& AJob) = 0;

    // The interactive lock that keeps two error handlers from asking a person at once:
    // AcquireInteractive takes it (true) only when nobody holds it; EnableInteractive gives it back.
    virtual bool AcquireInteractive() = 0;
    virtual void EnableInteractive() = 0;

protected:
    ~INServerSession() = default;
};

// Design-time mode: set once by a host that runs inside a visual form designer; the programs of
// this system never set it. The session then configures itself for the designer and no server
// error handler registry is made.
bool NServerDesignTime();
void SetNServerDesignTime(bool AValue);
