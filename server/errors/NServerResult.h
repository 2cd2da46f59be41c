// Error results of server jobs: the error object INServerError (TNServerErrorIntf), the analysis of
// a job's result (GetJobError) and the registry of error handlers (TNServerErrorHandlers).
#pragma once

#include "common/NError.h"
#include "platform/com/ComObject.h"
#include "server/connection/NServerIntf.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

class ENError;

// An error the server or the transport reported for a job. Main thread.
class INServerError : public IUnknown {
public:
    static constexpr IID IID_ = MakeGuid("{0912C4C7-5ED7-48FA-A084-593C2DA0CD9D}");
    // "error:", "exception:" or "VKT-".
    virtual QString GetSourceType() = 0;
    // The error document after the prefix, or the whole "VKT-" text.
    virtual QString GetSourceData() = 0;
    virtual QString GetMessage() = 0;
    virtual QString GetExInfo() = 0;
    virtual QString GetParams() = 0;
    // -1 when the error has none.
    virtual int GetCode() = 0;
    virtual bool GetIgnorable() = 0;
    virtual bool HasIgnoreParams() = 0;
    virtual int GetIgnoreParamCount() = 0;
    virtual QString GetIgnoreParamCode(int AIndex) = 0;
    virtual QString GetIgnoreParamParam(int AIndex) = 0;
    // The error document for an "error:" result, otherwise empty.
    virtual QString GetErrorXML() = 0;
    // A handler has dealt with the error (the user has seen it).
    virtual bool GetHandled() = 0;
    virtual void SetHandled(bool AValue) = 0;
    // Appends ignore_exception markers to the job's task: one per condition with a code (id, and
    // param unless ACodeOnly), or one with this error's code when no condition has a code.
    virtual void AddIgnoreToTask(const INServerJobPtr& AJob, bool ACodeOnly) = 0;
    // A new ENError with the source, message, information, code, parameter text and ignore
    // conditions of this error.
    virtual ENError CreateException() = 0;
    [[noreturn]] virtual void RaiseException() = 0;
    // EAbort when handled, otherwise RaiseException.
    [[noreturn]] virtual void RaiseOrAbort() = 0;
    // Nothing when AError is null; otherwise raises it again when not handled, EAbort when handled.
    virtual void ReRaise(std::exception_ptr AError) = 0;
    // Offers the error to the handlers (ARedo set by them); then, with ARaise and no redo,
    // RaiseOrAbort.
    virtual void Handle(const INServerJobPtr& AJob, bool& ARedo, bool ARaise) = 0;

protected:
    ~INServerError() = default;
};
using INServerErrorPtr = ComPtr<INServerError>;

class TNServerErrorIntf : public TComObject<INServerError> {
public:
    TNServerErrorIntf(const QString& ASourceType, const QString& ASourceData, const QString& AMessage, int ACode);
    // ASource: a whole result text beginning with "error:" or "exception:". Raises the XML helpers'
    // errors when the document after the prefix is not well-formed.
    static INServerErrorPtr CreateFromXML(const QString& ASource);
    // A "VKT-" text: message "Произошла серверная ошибка", CR, the text; the code from the four
    // characters after the first "-" (-1 when they are not a number).
    static INServerErrorPtr CreateFromVKT(const QString& AText);

    QString GetSourceType() override { return FSourceType; }
    QString GetSourceData() override { return FSourceData; }
    QString GetMessage() override { return FMessage; }
    QString GetExInfo() override { return FExInfo; }
    QString GetParams() override { return FParams; }
    int GetCode() override { return FCode; }
    bool GetIgnorable() override { return FIgnorable; }
    bool HasIgnoreParams() override { return !FIgnoreParams.isEmpty(); }
    int GetIgnoreParamCount() override { return int(FIgnoreParams.size()); }
    QString GetIgnoreParamCode(int AIndex) override { return FIgnoreParams.at(AIndex).Code; }
    QString GetIgnoreParamParam(int AIndex) override { return FIgnoreParams.at(AIndex).Param; }
    QString GetErrorXML() override;
    bool GetHandled() override { return FHandled; }
    void SetHandled(bool AValue) override { FHandled = AValue; }
    void AddIgnoreToTask(const INServerJobPtr& AJob, bool ACodeOnly) override;
    ENError CreateException() override;
    [[noreturn]] void RaiseException() override;
    [[noreturn]] void RaiseOrAbort() override;
    void ReRaise(std::exception_ptr AError) override;
    void Handle(const INServerJobPtr& AJob, bool& ARedo, bool ARaise) override;

private:
    QString FSourceType;
    QString FSourceData;
    QString FMessage;
    QString FExInfo;
    QString FParams;
    bool FIgnorable = false;
    TIgnoreParams FIgnoreParams;
    int FCode = -1;
    bool FHandled = false;
};

// A handler of server errors; may set ARedo or mark the error handled. Main thread.
using TNServerResultHandlerProc =
    std::function<void(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& ARedo)>;

// The process-wide registry of error handlers by code, and the default handler.
class TNServerErrorHandlers {
public:
    // Creates the registry (program start; not in design-time mode).
    static void CreateRegistry();
    // Frees the registry and the default handler.
    static void FreeRegistry();
    static bool RegistryExists();
    // Adds the handler of ACode; nothing without a registry. A second registration of a code raises
    // Exception "Duplicates not allowed".
    static void RegisterHandler(qint64 ACode, TNServerResultHandlerProc AHandler);
    // Removes the handler of ACode (tests and start-up code that replace one).
    static void UnregisterHandler(qint64 ACode);
    static void SetDefaultHandler(TNServerResultHandlerProc AHandler);
    static TNServerResultHandlerProc DefaultHandler();
    // ARedo := false; the handler of the error's code; then, when the error is still not handled,
    // the default handler.
    static void Handle(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& ARedo);

private:
    static std::unique_ptr<QHash<qint64, TNServerResultHandlerProc>> FRegistry;
    static TNServerResultHandlerProc FDefault;
};

// The error of a job's final result, or false. An error text ("error:", "exception:", "VKT-")
// gives its error and empties the job's result. For a TASK batch, sub-tasks whose result says
// completed="true" are removed from the task (so that a redo sends the others) and the first one
// with completed="false" gives its error; the result then becomes the parsed result's XML.
bool GetJobError(const INServerJobPtr& AJob, INServerErrorPtr& AError);
