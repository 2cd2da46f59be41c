// Task objects, their runs with the status window, and the warnings and hints of results.
#include "server/tasks/NServerExec.h"

#include "common/NError.h"
#include "common/NLib.Dlgs.h"
#include "common/Presenter.h"
#include "common/XMLPr.h"
#include "server/documents/NServerDocs.h"
#include "server/connection/NServerSession.h"
#include "platform/MainThread.h"

#include <memory>

namespace {

// What one run of a task holds: the caller's callback and the status window while it is shown.
class TRunContext {
public:
    explicit TRunContext(TNServerTaskResultProc AResultProc) : FResultProc(std::move(AResultProc)) {}

    void HandleResult(const INServerJobPtr& AJob, bool& ARedo)
    {
        // One reference is kept for the whole method, so hiding, showing and closing act on the
        // same window whatever happens to FForm while the callbacks run. It is null when the run
        // shows no window or ends before one is created.
        const ComPtr<IStatusForm> form = FForm;
        if (form)
            form->Hide();
        try {
            INServerErrorPtr error;
            GetJobError(AJob, error);
            if (FResultProc)
                FResultProc(AJob, error, ARedo);
            // The caller's callback goes first and can keep the error from this handler by asking
            // for a redo or marking the error handled. ARedo is passed on here and read again
            // below, after both have had their say.
            if (!ARedo && error && !error->GetHandled())
                error->Handle(AJob, ARedo, true);
        } catch (...) {
            // No redo follows an exception, so the window, hidden above, is closed rather than
            // left waiting.
            FFinished = true;
            if (form)
                form->Close();
            throw;
        }
        if (form) {
            if (ARedo)
                form->Show();
            else
                form->Close();
        }
        FFinished = !ARedo;
    }

    void Status(const TNServerJobStatus& AStatus)
    {
        // Reports that come before the window exists or after Exec has let it go are ignored.
        const ComPtr<IStatusForm> form = FForm;
        if (!form)
            return;
        form->SetInfo(AStatus.globalTaskName);
        // Progress mode is switched on by the first amount above 1 and not switched off here. A
        // report of 3 out of 10 sets the maximum to 10 and the position to 3; a later amount of 1
        // still updates the bar.
        if (AStatus.globalWorkAmount > 1)
            form->SetProgressMode(true);
        if (form->GetProgressMode()) {
            form->SetMax(AStatus.globalWorkAmount);
            form->SetPosition(AStatus.globalCompletionStatus);
        }
    }

    ComPtr<IStatusForm> FForm;
    // The run has ended (no redo follows).
    bool FFinished = false;

private:
    TNServerTaskResultProc FResultProc;
};

class TNServerTask : public TComObject<INServerTask> {
public:
    // The session is held as a plain pointer, so it must outlive the task.
    TNServerTask(INServerSession* AServer, const TXMLNode& ADoc) : FDoc(ADoc), FServer(AServer) {}

    INServerSession* GetServer() override { return FServer; }
    TXMLNode GetDoc() override { return FDoc; }
    QString GetXML() override { return FDoc.XML(); }
    QVariant GetAttribute(const QString& AName) override { return FDoc.Attribute(AName); }
    void SetAttribute(const QString& AName, const QVariant& AValue) override { SetTaskAttribute(FDoc, AName, AValue); }

    QVariant GetParam(const QString& AName) override
    {
        const TXMLNode child = FindChildElement(FDoc, AName);
        if (child.IsNull())
            return QVariant();
        QString text;
        // Nodes of other kinds are skipped: sections "ab" and "cd" with plain text between them
        // give "abcd".
        for (const TXMLNode& node : child.ChildNodes())
            if (node.NodeType() == TXMLNode::ntCData)
                text += node.NodeValue().toString();
        return text;
    }

    void SetParam(const QString& AName, const QVariant& AValue) override
    {
        const QString text = AValue.toString();
        TXMLNode child = FindChildElement(FDoc, AName);
        if (child.IsNull())
            child = FDoc.AddChild(AName);
        const QList<TXMLNode> nodes = child.ChildNodes();
        if (nodes.size() == 1 && nodes.first().NodeType() == TXMLNode::ntCData) {
            TXMLNode(nodes.first()).SetNodeValue(text);
            return;
        }
        // A lone node of another kind stays and the section is added after it. The next SetParam
        // then finds two nodes, removes both and leaves a single section.
        if (nodes.size() != 1)
            child.RemoveChildren();
        child.AddCDATA(text);
    }

    void Exec(bool AWait, std::uint8_t AFlags, TNServerTaskResultProc AResultProc, INServerJobPtr& AJob) override
    {
        Platform::AssertMainThread();
        // Cleared so that the check after ExecJob cannot mistake a job the caller passed in for
        // the one of this run.
        AJob = nullptr;
        // Shared with the callbacks handed to the job, because a background run can report after
        // this call has returned.
        const auto context = std::make_shared<TRunContext>(std::move(AResultProc));
        FServer->ExecJob(
            FDoc, AWait, [context](const INServerJobPtr& AJob, bool& ARedo) { context->HandleResult(AJob, ARedo); }, AJob);
        // The result may already have been handled inside ExecJob; a job that is no longer active
        // gets no window. Without NTaskShowStatus the other flags have no effect, so 0xE0 shows
        // nothing.
        if (!AJob || !AJob->IsActive() || !(AFlags & NTaskShowStatus))
            return;
        AJob->SetStatusProc([context](const TNServerJobStatus& AStatus) { context->Status(AStatus); });
        // NTaskDefaultFlags (0xF0) gives a modal window with both buttons; 0x50 gives a modeless
        // one with the cancel button alone.
        const int formFlags = ((AFlags & NTaskStatusCancel) ? sfCancelButton : 0) | ((AFlags & NTaskStatusHide) ? sfHideButton : 0);
        context->FForm = CreateStatusForm(formFlags);
        // The run context lets the window go when this call ends.
        struct TDropForm {
            TRunContext* Context;
            // Done in a destructor so that the early return and exceptions clear the reference as
            // well.
            ~TDropForm() { Context->FForm = nullptr; }
        } dropForm{context.get()};
        // Creating the window may have run the queued completion already: nothing left to show.
        if (context->FFinished)
            return;
        if (AFlags & NTaskStatusModal) {
            // Another modal result leaves the job as it is, and the caller still receives it in
            // AJob.
            if (context->FForm->ShowModal() == mrCancel)
                AJob->Cancel();
        } else {
            context->FForm->Show();
        }
    }

    void Exec(bool AWait, std::uint8_t AFlags, TNServerResultDataProc AResultProc, INServerJobPtr& AJob) override
    {
        // The redo argument is left untouched, so this form gives the caller's callback no way to
        // ask for another run.
        Exec(AWait, AFlags,
             TNServerTaskResultProc([AResultProc](const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool&) {
                 if (AResultProc)
                     AResultProc(AJob->GetResultData(), AError);
             }),
             AJob);
    }

    void Exec(bool AWait, std::uint8_t AFlags, QString& AData) override
    {
        // The callback may run after this call has returned (a background run): it fills a holder
        // that outlives the call, and AData takes what is there on return.
        const auto holder = std::make_shared<QString>();
        INServerJobPtr job;
        // If the task is run again, the callback overwrites the holder, so the text of the latest
        // run counts.
        Exec(AWait, AFlags,
             TNServerResultDataProc([holder](const QString& AData, const INServerErrorPtr&) { *holder = AData; }), job);
        AData = *holder;
    }

    QString ExecStr(bool AWait, std::uint8_t AFlags) override
    {
        QString data;
        Exec(AWait, AFlags, data);
        return data;
    }

    void Exec(bool AWait, TNServerTaskResultProc AResultProc, INServerJobPtr& AJob) override
    {
        Exec(AWait, NTaskDefaultFlags, std::move(AResultProc), AJob);
    }

    void Exec(bool AWait, TNServerResultDataProc AResultProc, INServerJobPtr& AJob) override
    {
        Exec(AWait, NTaskDefaultFlags, std::move(AResultProc), AJob);
    }

    void Exec(bool AWait, TNServerResultDataProc AResultProc) override
    {
        INServerJobPtr job;
        Exec(AWait, NTaskDefaultFlags, std::move(AResultProc), job);
    }

    void Exec(QString& AData) override { Exec(true, NTaskDefaultFlags, AData); }
    QString ExecStr() override { return ExecStr(true, NTaskDefaultFlags); }
    // ExecStr waits for the job, so the text is complete when it is parsed.
    TXMLNode ExecXML() override { return LoadXMLRoot(ExecStr()); }

private:
    TXMLNode FDoc;
    INServerSession* FServer;
};

QString NumberedList(const QStringList& AItems)
{
    if (AItems.size() == 1)
        return AItems.first() + QStringLiteral("\r\n");
    QString text;
    // Items "a" and "b" give "1. a" and "2. b", each ended by a line break. The number is filled
    // in before the item is joined on, so a "%1" inside an item stays as it is.
    for (qsizetype i = 0; i < AItems.size(); ++i)
        text += QStringLiteral("%1. ").arg(i + 1) + AItems[i] + QStringLiteral("\r\n");
    return text;
}

} // namespace

INServerTaskPtr GetNServerTaskIntf(INServerSession* AServer, int AProcType, const QString& AName, const QString& AAction)
{
    TXMLNode doc;
    switch (AProcType) {
    case ptTask:
        // Only the task name is upper-cased; a reference name below keeps its case.
        doc = CreateXMLRoot(AName.toUpper());
        break;
    case ptReference:
        doc = CreateXMLRoot(QStringLiteral("REFERENCE"));
        doc.SetAttribute(QStringLiteral("ref_name"), AName);
        break;
    default:
        throw Exception(QStringLiteral("GetNServerTaskIntf: Invalid ProcType!"));
    }
    if (!AAction.isEmpty())
        doc.SetAttribute(QStringLiteral("action"), AAction);
    return CreateNServerTask(AServer, doc);
}

INServerTaskPtr CreateNServerTask(INServerSession* AServer, const TXMLNode& ADoc)
{
    return INServerTaskPtr(new TNServerTask(AServer, ADoc));
}

void ShowResultMessages(const QString& AResultXML, TXMLNode& ADoc)
{
    // Handled apart because an empty text has no root element to load.
    if (AResultXML.isEmpty()) {
        ADoc = NewXMLDocument();
        return;
    }
    const TXMLNode root = LoadXMLRoot(AResultXML);
    // ADoc is set before the walk; the message elements are then removed from this same document.
    ADoc = root.OwnerDocument();
    // Under a TASK root its child elements are walked as siblings; with another root, the root
    // itself is the one element examined. Messages are looked for among the direct children of
    // those elements.
    const TXMLNode start = root.NodeName() == QLatin1String("TASK") ? FirstChildElement(root) : root;
    QStringList warnings, hints;
    for (TXMLNode element = start; !element.IsNull(); element = element.NextSibling()) {
        if (element.NodeType() != TXMLNode::ntElement)
            continue;
        for (const TXMLNode& child : element.ChildNodes()) {
            if (child.NodeType() != TXMLNode::ntElement)
                continue;
            const QString name = child.NodeName();
            QStringList* list = name == QLatin1String("WARNINGS") ? &warnings
                                : name == QLatin1String("HINTS")  ? &hints
                                                                  : nullptr;
            if (!list)
                continue;
            for (const TXMLNode& item : child.ChildNodes()) {
                const QString text = item.Text();
                // Duplicates are dropped across the whole document, keeping the first place, but
                // separately for warnings and hints: a text found in both is shown twice.
                if (!list->contains(text))
                    list->append(text);
            }
            // Removal happens inside the loop over the element's children, so it relies on
            // ChildNodes returning a list that RemoveChild does not alter.
            element.RemoveChild(child);
        }
    }
    // Shown after the walk, so the messages of several elements share one dialog per kind.
    if (!warnings.isEmpty())
        TDlg::Warn(NumberedList(warnings));
    if (!hints.isEmpty())
        TDlg::Info(NumberedList(hints));
}

QString CleanServerResult(const QString& AResultXML)
{
    TXMLNode doc;
    ShowResultMessages(AResultXML, doc);
    return doc.XML();
}
