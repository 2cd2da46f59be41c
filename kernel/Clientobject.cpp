// The client-object framework of the kernel.
#include "kernel/Clientobject.h"

#include "common/NError.h"
#include "kernel/Kscomobj.h"
#include "kernel/Srvlink.h"
#include "kernel/Strutil.h"
#include "server/documents/NServerDocs.h"
#include "platform/MainThread.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QVBoxLayout>

namespace {

// Keeps client objects in a tree where a parent holds its children by name, and carries their
// events, forms and closing. Init places an object under its parent and then runs DoInit. Show
// makes the form and tells handlers and sinks; Close tells them, drops them, frees the form and
// takes the object out of its parent. The standard module and the notepad supply forms, the
// reference searches rows fetched once from the server, and the document runs server tasks. The
// interface methods enter through Call, which keeps the object alive until the work is done.
int IndexOfChild(const QList<QPair<QString, ComPtr<IClientObject>>>& AChildren, const QString& AName)
{
    for (int i = 0; i < AChildren.size(); ++i)
        if (AChildren[i].first.compare(AName, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Matches by pointer and takes out the first match only, so a sink added twice must be deleted
// twice. An absent item changes nothing.
template <class T>
void RemoveOnce(QList<ComPtr<T>>& AList, T* AItem)
{
    for (qsizetype i = 0; i < AList.size(); ++i)
        if (AList[i].Get() == AItem) {
            AList.removeAt(i);
            return;
        }
}

} // namespace

// ---- TProducersHolder ---------------------------------------------------------------------------

void TProducersHolder::Add(IClientObject* AObj)
{
    if (AObj)
        FProducers.append(ComPtr<IClientObject>(AObj));
}

void TProducersHolder::Remove(IClientObject* AObj) { RemoveOnce(FProducers, AObj); }

// ---- TClientObjectCore --------------------------------------------------------------------------

TClientObjectCore::~TClientObjectCore() { FreeForm(); }

void TClientObjectCore::Init(ILocalKernel* AApplication, IClientObject* AParent, const QString& AName,
                             const QString& AParams, const QString& AObjName)
{
    Platform::AssertMainThread();
    FApplication = AApplication;
    Name = AName;
    Params = AParams;
    ObjName = AObjName;
    // The parent holds its children; the object enters the tree under its name.
    if (AParent)
        OleCheck(AParent->put_Children(AName, Self()));
    // Set only after the parent accepted the child, so a refused placement leaves no parent here,
    // while DoInit can already use Parent().
    FParent = AParent;
    try {
        DoInit();
    } catch (...) {
        // An object that failed to start leaves the tree: its parent must not keep, show or close
        // a half-made child under that name.
        if (AParent)
            (void)AParent->put_Children(AName, nullptr);
        FParent = nullptr;
        throw;
    }
}

ComPtr<IClientObject> TClientObjectCore::FindChild(const QString& AName) const
{
    const int i = IndexOfChild(FChildren, AName);
    return i < 0 ? ComPtr<IClientObject>() : FChildren[i].second;
}

// A replaced child keeps its place and the spelling it was first stored under: after "Report",
// setting "REPORT" swaps the object, but GetChildNames still gives "Report". Removing an absent
// name does nothing.
void TClientObjectCore::SetChild(const QString& AName, IClientObject* AValue)
{
    Platform::AssertMainThread();
    const int i = IndexOfChild(FChildren, AName);
    if (!AValue) {
        if (i >= 0)
            FChildren.removeAt(i);
        return;
    }
    if (i >= 0)
        FChildren[i].second = ComPtr<IClientObject>(AValue);
    else
        FChildren.append({AName, ComPtr<IClientObject>(AValue)});
}

QString TClientObjectCore::GetChildNames() const
{
    QStringList names;
    for (const auto& child : FChildren)
        names.append(child.first);
    return names.join(QLatin1Char(','));
}

// FForm is a QPointer and turns null when Qt deletes the widget elsewhere, so the next call makes
// a new form. An object whose CreateForm gives null asks it again on each call.
QWidget* TClientObjectCore::Form()
{
    if (!FForm) {
        FForm = CreateForm();
        FOwnsForm = true;
        if (FForm && !Caption.isEmpty())
            FForm->setWindowTitle(Caption);
    }
    return FForm;
}

void TClientObjectCore::AdoptForm(QWidget* AForm)
{
    FreeForm();
    FForm = AForm;
    FOwnsForm = false;
}

void TClientObjectCore::FreeForm()
{
    // The pointer reads null once Qt has destroyed the widget along with its parent window, which
    // keeps the delete from running a second time.
    if (FForm && FOwnsForm)
        delete FForm.data();
    FForm = nullptr;
}

void TClientObjectCore::SetCaption(const QString& AValue)
{
    Caption = AValue;
    if (FForm)
        FForm->setWindowTitle(AValue);
}

void TClientObjectCore::Show()
{
    if (QWidget* form = Form())
        form->show();
    // An object without a form becomes visible too. The flag is set before coShow goes out, so a
    // sink that asks get_Visible sees true.
    Visible = true;
    DispatchEvent(coShow);
}

// Children are asked depth first and the first refusal ends the round: later children and this
// object's own DoCloseQuery are then not asked.
bool TClientObjectCore::CloseQuery(bool AChildren)
{
    if (AChildren) {
        const auto children = FChildren;
        for (const auto& child : children) {
            bool ok = true;
            OleCheck(child.second->CloseQuery(true, ok));
            if (!ok)
                return false;
        }
    }
    return DoCloseQuery();
}

void TClientObjectCore::Close(bool AChildren)
{
    if (FClosed)
        return;
    if (AChildren) {
        // A closing child takes itself out of FChildren through put_Children. The copy keeps the
        // loop valid and the child referenced meanwhile.
        const auto children = FChildren;
        for (const auto& child : children)
            OleCheck(child.second->Close(true));
    }
    // Set before the sinks are told, so a coDestroy handler that calls Close again returns at
    // once. It comes after the children, so a child whose Close fails leaves this object open and
    // able to be closed later.
    FClosed = true;
    Visible = false;
    DispatchEvent(coDestroy);
    // A sink can hold its producers while they hold the sink. Clearing these lists breaks that
    // cycle, which reference counting alone would not free. coDestroy has to go out earlier, while
    // the sinks are still listed.
    FSinks.clear();
    FHandlers.clear();
    Producers.Clear();
    FreeForm();
    // Leaving the tree may drop the last reference; the caller holds the object meanwhile.
    if (IClientObject* parent = std::exchange(FParent, nullptr)) {
        // Another object may have taken this name since Init, because SetChild replaces by name.
        // The entry is removed only if it is still this object.
        ComPtr<IClientObject> mine;
        OleCheck(parent->get_Children(Name, mine.ReleaseAndGetAddressOf()));
        if (mine.Get() == Self())
            OleCheck(parent->put_Children(Name, nullptr));
    }
}

void TClientObjectCore::AddNotifySink(INotifySink* ASink)
{
    if (ASink)
        FSinks.append(ComPtr<INotifySink>(ASink));
}

void TClientObjectCore::DeleteNotifySink(INotifySink* ASink) { RemoveOnce(FSinks, ASink); }

void TClientObjectCore::AddNotifyHandler(INotifySink* AHandler)
{
    if (AHandler)
        FHandlers.append(ComPtr<INotifySink>(AHandler));
}

void TClientObjectCore::DeleteNotifyHandler(INotifySink* AHandler) { RemoveOnce(FHandlers, AHandler); }

// Handlers and sinks further down still get the event after one has processed it, so the result is
// the "or" of their answers. A failure result is raised by OleCheck, and those after it are not
// called.
bool TClientObjectCore::DispatchEvent(TEventCode AEventCode, const QVariant& AData)
{
    // Copies: a sink may delete itself (or others) while handling the event.
    bool processed = false;
    const auto handlers = FHandlers;
    for (const auto& handler : handlers) {
        bool done = false;
        OleCheck(handler->NotifyEvent(Self(), AEventCode, AData, done));
        processed = processed || done;
    }
    const auto sinks = FSinks;
    for (const auto& sink : sinks) {
        bool done = false;
        OleCheck(sink->NotifyEvent(Self(), AEventCode, AData, done));
        processed = processed || done;
    }
    return processed;
}

void TClientObjectCore::DoNotifyEvent(IClientObject* ASender, TEventCode AEventCode, const QVariant& AData, bool& AProcessed)
{
    // Releases the reference that RegisterProducer took. AProcessed stays as it came, so this
    // bookkeeping does not count as processing the event.
    if (AEventCode == coDestroy)
        Producers.Remove(ASender);
}

// ---- TStdModule ---------------------------------------------------------------------------------

QWidget* TStdModule::CreateForm()
{
    auto* form = new QWidget;
    form->setObjectName(Name);
    auto* layout = new QVBoxLayout(form);
    auto* label = new QLabel(Caption.isEmpty() ? Name : Caption, form);
    label->setObjectName(QStringLiteral("CaptionLabel"));
    layout->addWidget(label);
    return form;
}

// ---- TNotepad -----------------------------------------------------------------------------------

QWidget* TNotepad::CreateForm()
{
    // The base form brings the vertical layout that both fields are added to; without it
    // form->layout() would be null.
    QWidget* form = TStdModule::CreateForm();
    auto* title = new QLineEdit(form);
    title->setObjectName(QStringLiteral("NotepadTitle"));
    title->setPlaceholderText(QStringLiteral("Заголовок"));
    auto* text = new QPlainTextEdit(form);
    text->setObjectName(QStringLiteral("NotepadText"));
    // Tab leaves the text for the next field instead of being typed into it.
    text->setTabChangesFocus(true);
    form->layout()->addWidget(title);
    form->layout()->addWidget(text);
    const QString stateFile = qEnvironmentVariable("KS_NOTEPAD_STATE");
    if (!stateFile.isEmpty()) {
        const auto save = [stateFile, title, text] {
            // QSaveFile writes to a temporary file that commit puts in place, so a reader outside
            // finds the old or the new contents, not a partly written file. If it cannot be
            // opened, this change is not written and no error is raised.
            QSaveFile file(stateFile);
            if (file.open(QIODevice::WriteOnly)) {
                file.write((title->text() + QLatin1Char('\n') + text->toPlainText()).toUtf8());
                file.commit();
            }
        };
        // With the form as context, the connections end when it is destroyed, so save does not run
        // later on the raw field pointers it captured.
        QObject::connect(title, &QLineEdit::textChanged, form, save);
        QObject::connect(text, &QPlainTextEdit::textChanged, form, save);
    }
    return form;
}

// ---- TStdReference ------------------------------------------------------------------------------

void TStdReference::Fetch()
{
    // Select and the field getters come here first, so the server is asked on first use and later
    // calls work on the kept rows.
    if (FFetched)
        return;
    const ComPtr<ISrvLink> link = Srvlink::Link();
    if (!link)
        throw ENError(QStringLiteral("Соединение с сервером приложений не установлено"), -1);
    QVariant header, deleted, result;
    bool finished = false;
    qint64 version = 0;
    int count = 0;
    OleCheck(link->Fetch(Strutil::ParamValue(Params, QStringLiteral("provider")), QVariant(), QVariant(), QVariant(),
                         QVariant(), QVariant(), -1, QVariant(), header, finished, version, count, deleted, result));
    FFields.clear();
    for (const QVariant& name : header.toList())
        FFields.append(name.toString());
    FColumns = result.toList();
    FRecord = -1;
    // Set last, so a fetch that raised an error is tried again by the next call.
    FFetched = true;
}

// With fields ID and NAME and columns [[1, 2], ["a", "b"]], selecting NAME = "b" gives columns =
// [1]; row 0 fails, row 1 matches and FRecord becomes 1. Values are compared as text, so the
// number 2 matches "2". Field names must match exactly, including case.
HRESULT TStdReference::Select(const QString& AKeyFields, const QVariant& AKeyValues, bool& AResult)
{
    return Call([&] {
        Fetch();
        const QStringList keys = AKeyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // Lets a single key value come bare or in a list. When the list is shorter than the keys,
        // the missing values compare as empty text.
        const QVariantList values = AKeyValues.typeId() == QMetaType::QVariantList ? AKeyValues.toList() : QVariantList{AKeyValues};
        QList<int> columns;
        for (const QString& key : keys) {
            const int column = int(FFields.indexOf(key));
            if (column < 0)
                throw ENError(QStringLiteral("Поле %1 не найдено в справочнике %2").arg(key, ObjName), -1);
            columns.append(column);
        }
        const int rows = FColumns.isEmpty() ? 0 : int(FColumns[0].toList().size());
        AResult = false;
        for (int row = 0; row < rows && !AResult; ++row) {
            bool match = true;
            for (int k = 0; k < columns.size() && match; ++k)
                match = FColumns[columns[k]].toList().value(row).toString() == values.value(k).toString();
            if (match) {
                FRecord = row;
                AResult = true;
            }
        }
    });
}

HRESULT TStdReference::get_FieldNames(QString& AValue)
{
    return Call([&] {
        Fetch();
        AValue = FFields.join(QLatin1Char(';'));
    });
}

HRESULT TStdReference::get_FieldValues(const QString& AFieldNames, QVariant& AValue)
{
    return Call([&] {
        Fetch();
        if (FRecord < 0)
            throw ENError(QStringLiteral("В справочнике %1 не выбрана запись").arg(ObjName), -1);
        QVariantList values;
        const QStringList names = AFieldNames.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString& name : names) {
            const int column = int(FFields.indexOf(name));
            if (column < 0)
                throw ENError(QStringLiteral("Поле %1 не найдено в справочнике %2").arg(name, ObjName), -1);
            values.append(FColumns[column].toList().value(FRecord));
        }
        // With row 1 of the example at Select, "NAME" gives "b" itself, while "ID;NAME" gives the
        // list [2, "b"].
        AValue = values.size() == 1 ? values.first() : QVariant(values);
    });
}

// ---- TStdDocument -------------------------------------------------------------------------------

QString TStdDocument::Run(const QString& AAction)
{
    TXMLNode task = CreateTask(QStringLiteral("DOCUMENT"), AAction);
    task.SetAttribute(QStringLiteral("DOCUMENTCLASS"), ObjName);
    task.SetAttribute(QStringLiteral("ID"), CurrencyToTaskStr(FID));
    task.SetAttribute(QStringLiteral("VERSION"), CurrencyToTaskStr(FVersion));
    if (!FXMLData.isEmpty())
        task.AddCDATA(FXMLData);
    // The reply may name another ID or version. They are kept so that the next task sends them; an
    // absent attribute leaves the field as it was.
    const TXMLNode reply = Srvlink::ParseResult(Srvlink::ExecXML(task));
    if (reply.HasAttribute(QStringLiteral("ID")))
        FID = TaskStrToCurrency(reply.Attribute(QStringLiteral("ID")).toString());
    if (reply.HasAttribute(QStringLiteral("VERSION")))
        FVersion = TaskStrToCurrency(reply.Attribute(QStringLiteral("VERSION")).toString());
    return reply.Text();
}

HRESULT TStdDocument::Load(qint64 AID, qint64 AVersion, qint64& ALoadedVersion)
{
    return Call([&] {
        FID = AID;
        FVersion = AVersion;
        // Cleared before the task, so Run sends no CDATA left from the data held before.
        FXMLData.clear();
        FXMLData = Run(QStringLiteral("load"));
        // Run has already replaced FVersion if the reply named a version; otherwise the requested
        // AVersion is handed back.
        ALoadedVersion = FVersion;
    });
}

// These three drop the reply's text, so FXMLData stays as it was put, but Run still takes over a
// returned ID and version.
HRESULT TStdDocument::Update() { return Call([&] { Run(QStringLiteral("update")); }); }
HRESULT TStdDocument::Insert() { return Call([&] { Run(QStringLiteral("insert")); }); }
HRESULT TStdDocument::Delete() { return Call([&] { Run(QStringLiteral("delete")); }); }

// ---- Clientobject -------------------------------------------------------------------------------

namespace Clientobject {

ComPtr<ILocalKernel> LocalKernel;
TDateTime DefaultEditDate = 0;

void SupportHelp(IUnknown* AObject, TClientObjectKind AKind)
{
    // Held only for this call; what stays with the object is the kind it stores in SetHelpKind.
    ComPtr<IHelpSupport> help;
    if (AObject && Succeeded(AObject->QueryInterface(IHelpSupport::IID_, help.ReleaseAndGetVoidAddressOf())) && help)
        help->SetHelpKind(AKind);
}

// Pairs each class name with a fixed identifier of its own and a creator for the type. TNotepad is
// served here as well, beside the classes the header names.
void RegisterStdClasses()
{
    Kscomobj::RegisterClass(QStringLiteral("Vkt2UiPack.StdModule"), MakeGuid("{3E0A2B7C-51D4-4C2E-9F0B-7A1D5C3E8B21}"),
                            ComCreatorOf<TStdModule>());
    Kscomobj::RegisterClass(QStringLiteral("Vkt2UiPack.Notepad"), MakeGuid("{6D1F0C3A-92B4-4E57-A8C6-3B5E7F9D1A24}"),
                            ComCreatorOf<TNotepad>());
    Kscomobj::RegisterClass(QStringLiteral("Vkt2UiPack.StdReference"), MakeGuid("{8B4C1D2E-6F7A-4B3C-8D9E-0A1B2C3D4E5F}"),
                            ComCreatorOf<TStdReference>());
    Kscomobj::RegisterClass(QStringLiteral("Vkt2UiPack.StdDocument"), MakeGuid("{C2D3E4F5-A6B7-4C8D-9E0F-1A2B3C4D5E6F}"),
                            ComCreatorOf<TStdDocument>());
}

} // namespace Clientobject
