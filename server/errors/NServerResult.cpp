// Error objects of job results, the result analysis and the error handler registry.
#include "server/errors/NServerResult.h"

#include "common/IntText.h"
#include "common/NError.h"
#include "common/XMLPr.h"
#include "server/documents/NServerDocs.h"
#include "platform/MainThread.h"

// Turns the result text of a server job into an error object and lets registered handlers decide
// what becomes of it. GetJobError classifies the text and builds the object; for a TASK batch it
// takes the first failed sub-task and removes the completed ones before it. Handle then offers the
// error to the handler of its code and, while it is unhandled, to the default one. If raising is
// asked for and no redo was set, the error ends as EAbort when handled and as ENError otherwise.
// The registry and the default handler are shared by the whole process.
std::unique_ptr<QHash<qint64, TNServerResultHandlerProc>> TNServerErrorHandlers::FRegistry;
TNServerResultHandlerProc TNServerErrorHandlers::FDefault;

TNServerErrorIntf::TNServerErrorIntf(const QString& ASourceType, const QString& ASourceData, const QString& AMessage,
                                     int ACode)
    : FSourceType(ASourceType), FSourceData(ASourceData), FMessage(AMessage), FCode(ACode)
{
}

INServerErrorPtr TNServerErrorIntf::CreateFromXML(const QString& ASource)
{
    // Only the first colon splits, so colons inside the document survive: "error: X" gives the
    // type "error:" and the data "X".
    const qsizetype colon = ASource.indexOf(QLatin1Char(':'));
    const QString prefix = (colon < 0 ? ASource : ASource.left(colon)).trimmed();
    const QString rest = colon < 0 ? QString() : ASource.mid(colon + 1).trimmed();
    // Read before the object is created, so a malformed document throws with nothing allocated
    // yet.
    const TNServerErrorDoc doc = ReadErrorDocument(rest);
    auto* error = new TNServerErrorIntf(prefix + QLatin1Char(':'), rest, doc.Message, doc.Code);
    INServerErrorPtr result(error);
    error->FExInfo = doc.AlterMsg;
    error->FParams = doc.Params;
    // The flag comes from the document, not from the list length, so an error can be ignorable
    // while HasIgnoreParams returns false.
    error->FIgnorable = doc.HasIgnoreParams;
    for (const auto& p : doc.IgnoreParams)
        error->FIgnoreParams.append({p.first, p.second});
    return result;
}

INServerErrorPtr TNServerErrorIntf::CreateFromVKT(const QString& AText)
{
    int code = -1;
    const qsizetype dash = AText.indexOf(QLatin1Char('-'));
    if (dash >= 0) {
        // For "VKT-1234 text" the dash is at 3 and the characters 4 to 7 give 1234.
        code = StrToIntDef(AText.mid(dash + 1, 4), code, TIntForm::Trimmed);
    }
    return INServerErrorPtr(new TNServerErrorIntf(QStringLiteral("VKT-"), AText,
                                                  QStringLiteral("Произошла серверная ошибка\r") + AText, code));
}

QString TNServerErrorIntf::GetErrorXML()
{
    return FSourceType == QLatin1String("error:") ? FSourceData : QString();
}

void TNServerErrorIntf::AddIgnoreToTask(const INServerJobPtr& AJob, bool ACodeOnly)
{
    FIgnoreParams.AssignParams(AJob->GetTaskDoc(), ACodeOnly, FCode);
}

ENError TNServerErrorIntf::CreateException()
{
    ENError error(FSourceData, FMessage, FExInfo, FCode);
    error.SetParams(FParams);
    for (const TIgnoreParam& p : FIgnoreParams)
        error.AddIgnoreParam(p.Code, p.Param);
    return error;
}

void TNServerErrorIntf::RaiseException()
{
    throw CreateException();
}

void TNServerErrorIntf::RaiseOrAbort()
{
    if (FHandled)
        throw EAbort();
    throw CreateException();
}

void TNServerErrorIntf::ReRaise(std::exception_ptr AError)
{
    if (!AError)
        return;
    // Rethrowing keeps the original exception type, unlike RaiseOrAbort, which builds a new
    // ENError.
    if (!FHandled)
        std::rethrow_exception(AError);
    throw EAbort();
}

void TNServerErrorIntf::Handle(const INServerJobPtr& AJob, bool& ARedo, bool ARaise)
{
    Platform::AssertMainThread();
    // The caller must hold its own reference: FHandled is still read after this temporary pointer
    // has gone.
    TNServerErrorHandlers::Handle(AJob, INServerErrorPtr(this), ARedo);
    // A redo takes precedence: nothing is raised then, even when the error stays unhandled.
    if (ARaise && !ARedo)
        RaiseOrAbort();
}

void TNServerErrorHandlers::CreateRegistry()
{
    if (!FRegistry)
        FRegistry = std::make_unique<QHash<qint64, TNServerResultHandlerProc>>();
}

void TNServerErrorHandlers::FreeRegistry()
{
    FRegistry.reset();
    FDefault = nullptr;
}

bool TNServerErrorHandlers::RegistryExists()
{
    return bool(FRegistry);
}

void TNServerErrorHandlers::RegisterHandler(qint64 ACode, TNServerResultHandlerProc AHandler)
{
    if (!FRegistry)
        return;
    if (FRegistry->contains(ACode))
        throw Exception(QStringLiteral("Duplicates not allowed"));
    FRegistry->insert(ACode, std::move(AHandler));
}

void TNServerErrorHandlers::UnregisterHandler(qint64 ACode)
{
    if (FRegistry)
        FRegistry->remove(ACode);
}

void TNServerErrorHandlers::SetDefaultHandler(TNServerResultHandlerProc AHandler)
{
    FDefault = std::move(AHandler);
}

TNServerResultHandlerProc TNServerErrorHandlers::DefaultHandler()
{
    return FDefault;
}

void TNServerErrorHandlers::Handle(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& ARedo)
{
    ARedo = false;
    if (FRegistry) {
        // The int code is widened with its sign, so a negative code matches only a handler
        // registered under the same negative value.
        const auto it = FRegistry->constFind(qint64(AError->GetCode()));
        if (it != FRegistry->constEnd()) {
            // A copy: the handler may change the registry.
            const TNServerResultHandlerProc handler = it.value();
            handler(AJob, AError, ARedo);
        }
    }
    // When the code's handler leaves the error unhandled, any ARedo it set reaches the default
    // handler unchanged.
    if (!AError->GetHandled() && FDefault) {
        const TNServerResultHandlerProc handler = FDefault;
        handler(AJob, AError, ARedo);
    }
}

namespace {

INServerErrorPtr ErrorOfText(const QString& AText)
{
    switch (ClassifyResult(AText)) {
    case TNServerResultClass::rcServerError:
    case TNServerResultClass::rcClientError:
        return TNServerErrorIntf::CreateFromXML(AText);
    case TNServerResultClass::rcCodedError:
        return TNServerErrorIntf::CreateFromVKT(AText);
    default:
        return nullptr;
    }
}

} // namespace

bool GetJobError(const INServerJobPtr& AJob, INServerErrorPtr& AError)
{
    AError = nullptr;
    const QString text = AJob->GetResultData();
    if (INServerErrorPtr error = ErrorOfText(text)) {
        AJob->SetResultData(QString());
        AError = error;
        return true;
    }
    TXMLNode task = AJob->GetTaskDoc();
    if (task.IsNull() || task.NodeName() != QLatin1String("TASK"))
        return false;
    const TXMLNode resultRoot = LoadXMLRoot(text);
    // The pairs are built before the loop, so removing sub-tasks does not shift the pairing. With
    // completed values true, false, true the first sub-task is removed and the second gives the
    // error; the third is not looked at, so a redo sends the second and third.
    for (const auto& pair : PairBatchResults(task, resultRoot)) {
        if (pair.first.IsNull() || pair.second.IsNull())
            break;
        QString errorText;
        if (BatchItemFailed(pair.second, errorText)) {
            AError = ErrorOfText(errorText);
            AJob->SetResultData(resultRoot.OwnerDocument().XML());
            return bool(AError);
        }
        // A child without the attribute counts as neither failed nor completed, so its sub-task
        // stays in the task.
        if (pair.second.Attribute(QStringLiteral("completed")).toString() == QLatin1String("true"))
            task.RemoveChild(pair.first);
    }
    return false;
}
