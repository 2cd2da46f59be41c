// Task objects (INServerTask) that build task documents and run them as server jobs, the entry
// points that create and run tasks, and the warnings and hints a result carries.
#pragma once

#include "server/connection/NServerSession.h"
#include "server/errors/NServerResult.h"

#include <QString>
#include <QVariant>
#include <cstdint>
#include <exception>
#include <functional>

// Called once per run when the job's final result is known (AError null on success); setting
// ARedo runs the task again. Main thread.
using TNServerTaskResultProc =
    std::function<void(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& ARedo)>;
// The simplified form: the job's final result text (empty for an error) and the error.
using TNServerResultDataProc = std::function<void(const QString& AData, const INServerErrorPtr& AError)>;

// Bits of AFlags of Exec.
enum : std::uint8_t {
    NTaskShowStatus = 0x10,   // a status window while the job runs on at the server
    NTaskStatusModal = 0x20,  // shown modally; its Cancel result cancels the job
    NTaskStatusCancel = 0x40, // the window shows "Отмена"
    NTaskStatusHide = 0x80,   // the window shows "Скрыть"
    NTaskDefaultFlags = 0xF0,
};

// A task element and the session it runs on. Main thread. Runs raise ENError for a server error
// that no handler resolves and EAbort when a handler or the user ended the run.
class INServerTask : public IUnknown {
public:
    static constexpr IID IID_ = MakeGuid("{12950A17-2D55-4ACA-A9DB-7538B64A9D0A}");
    virtual INServerSession* GetServer() = 0;
    virtual TXMLNode GetDoc() = 0;
    virtual QString GetXML() = 0;
    // The root's attribute; null when absent.
    virtual QVariant GetAttribute(const QString& AName) = 0;
    // Sets the root's attribute in the value's text form.
    virtual void SetAttribute(const QString& AName, const QVariant& AValue) = 0;
    // The joined CDATA sections of child AName (empty when it has none); null without the child.
    virtual QVariant GetParam(const QString& AName) = 0;
    // Stores the value's text as a CDATA section of child AName: a missing child is appended; a
    // lone CDATA section gets the value; a lone node of another kind is kept and the section
    // follows it; any other content is replaced by the section.
    virtual void SetParam(const QString& AName, const QVariant& AValue) = 0;
    // The general run: the job is returned in AJob; AResultProc is called once per run.
    virtual void Exec(bool AWait, std::uint8_t AFlags, TNServerTaskResultProc AResultProc, INServerJobPtr& AJob) = 0;
    virtual void Exec(bool AWait, std::uint8_t AFlags, TNServerResultDataProc AResultProc, INServerJobPtr& AJob) = 0;
    // The result text into AData (a background run fills it only when it has already ended).
    virtual void Exec(bool AWait, std::uint8_t AFlags, QString& AData) = 0;
    virtual QString ExecStr(bool AWait, std::uint8_t AFlags) = 0;
    virtual void Exec(bool AWait, TNServerTaskResultProc AResultProc, INServerJobPtr& AJob) = 0;
    virtual void Exec(bool AWait, TNServerResultDataProc AResultProc, INServerJobPtr& AJob) = 0;
    virtual void Exec(bool AWait, TNServerResultDataProc AResultProc) = 0;
    // Waiting runs with the default flags.
    virtual void Exec(QString& AData) = 0;
    virtual QString ExecStr() = 0;
    // ExecStr, parsed: the result's first element. Raises "XML format error: root not found!"
    // for a result without one.
    virtual TXMLNode ExecXML() = 0;

protected:
    ~INServerTask() = default;
};
using INServerTaskPtr = ComPtr<INServerTask>;

// What GetNServerTaskIntf builds (its AProcType).
enum TNServerProcType : int {
    ptTask = 1,      // a task document whose root is the task's name in upper case
    ptReference = 2, // a REFERENCE document with ref_name = the reference's name
};

// A new task on AServer of the kind AProcType (a TNServerProcType). Attribute action = AAction
// when not empty. Any other type raises
// Exception "GetNServerTaskIntf: Invalid ProcType!". (The forms on the process-wide session NServer
// are in server/session/NServerMain.h.)
INServerTaskPtr GetNServerTaskIntf(INServerSession* AServer, int AProcType, const QString& AName, const QString& AAction);
// Wraps an existing element as a task on AServer.
INServerTaskPtr CreateNServerTask(INServerSession* AServer, const TXMLNode& ADoc);

// Shows the result's warnings, then its hints (each text once; numbered when more than one) and
// strips them; ADoc receives the document that remains (an empty document for an empty text).
void ShowResultMessages(const QString& AResultXML, TXMLNode& ADoc);
// The same, returning the remaining document as XML text.
QString CleanServerResult(const QString& AResultXML);

// An exception's text for the user is GetErrorText (common/NError.h).
