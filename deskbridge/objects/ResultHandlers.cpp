// Result handlers of the shell's references and documents.
#include "deskbridge/objects/ResultHandlers.h"

#include "common/NError.h"
#include "platform/MainThread.h"

#include <QList>
#include <utility>

namespace {

// Returns an owning pointer, so the kernel stays referenced while the caller works with it.
ComPtr<ILocalKernel> RequireKernel()
{
    if (!Clientobject::LocalKernel)
        throw ENError(QStringLiteral("Ядро клиента не запущено"), -1);
    return Clientobject::LocalKernel;
}

// Calls AHandler.notifyEvent(ACode, AValues) ("(I[Ljava/lang/String;)V").
void CallNotifyEvent(TJNIEnv& AEnv, jobject AHandler, int ACode, jobjectArray AValues)
{
    // The method is looked up on the handler's actual class at each call, so the shell may pass an
    // object of whatever class declares it. AValues may be null, which is what document events
    // send.
    TLocal cls(AEnv.Env(), AEnv.GetObjectClass(AHandler));
    jmethodID notify = AEnv.GetMethodID(cls.Get<jclass>(), "notifyEvent", "(I[Ljava/lang/String;)V");
    if (!notify) {
        AEnv.ExceptionClear();
        throw EJNIError(QStringLiteral("Can't find method: notifyEvent"));
    }
    jvalue args[2];
    args[0].i = ACode;
    args[1].l = AValues;
    AEnv.CallVoidMethodA(AHandler, notify, args);
    AEnv.CheckJavaException();
}

// The list owns its handlers. Removing an entry may drop the last reference and destroy the
// handler, so a method that removes its own object must hold another reference until it returns.
QList<ComPtr<TDocumentResultHandler>>& DocumentHandlers()
{
    static QList<ComPtr<TDocumentResultHandler>> handlers;
    return handlers;
}

// Only ever counts up, so the name of a handler that has gone is not given out again.
int DocumentHandlerCounter = 0;

} // namespace

// ---- TReferenceResultHandler --------------------------------------------------------------------

TReferenceResultHandler::TReferenceResultHandler(JNIEnv* AEnv, jobject AHandler)
    : FEnv(std::make_unique<TJNIEnv>(AEnv)), FHandler(AHandler ? FEnv->NewGlobalReference(AHandler) : nullptr)
{
    Platform::AssertMainThread();
}

// The shell's object is released only through a usable JNIEnv; otherwise the global reference is
// left as it is.
TReferenceResultHandler::~TReferenceResultHandler()
{
    FProducers.Clear();
    if (FHandler && JNIEnvUsable(FEnv->Env()))
        FEnv->DeleteGlobalRef(FHandler);
}

ComPtr<TReferenceResultHandler> TReferenceResultHandler::Create(JNIEnv* AEnv, jobject AHandler, const QString& AReferenceName,
                                                                const QString& AParams, const QString& AFieldNames,
                                                                const QString& AChildName)
{
    ComPtr<TReferenceResultHandler> handler(new TReferenceResultHandler(AEnv, AHandler));
    handler->FReferenceName = AReferenceName;
    handler->FParams = AParams;
    handler->FFieldNames = AFieldNames;
    handler->FChildName = AChildName;
    // A deliberate cycle: the handler keeps itself alive after the caller's pointer goes. Only
    // coDestroy breaks it, which is why OpenReference sends that code itself when GetReference
    // fails.
    handler->FSelf = ComPtr<INotifySink>(handler.Get());
    return handler;
}

// The first call finds or creates the reference and later calls return the same one. A child
// already open under FChildName is reused, and then FReferenceName and FParams have no effect.
ComPtr<IReference> TReferenceResultHandler::GetReference()
{
    if (!FWatched) {
        const ComPtr<ILocalKernel> kernel = RequireKernel();
        ComPtr<IClientObject> object;
        OleCheck(kernel->get_Children(FChildName, object.ReleaseAndGetAddressOf()));
        if (!object) {
            ComPtr<IReference> created;
            OleCheck(kernel->CreateReference(FReferenceName, kernel.Get(), FChildName, FParams, created.ReleaseAndGetAddressOf()));
            object = ComPtr<IClientObject>(created.Get());
        }
        // FWatched is set only after the registration succeeded, so a failure here leaves the
        // handler unwatched and a later call starts again from the lookup.
        OleCheck(object->AddNotifySink(this));
        FWatched = object;
    }
    // The child found by name may be some other kind of client object; that shows here as a
    // missing interface.
    ComPtr<IReference> reference = FWatched.As<IReference>();
    if (!reference)
        throw EOleSysError(ComErrorMessage(E_NOINTERFACE), E_NOINTERFACE);
    return reference;
}

// Turns the picked values into a Java string array and sends it with coCloseOK. Errors are thrown
// to NotifyEvent, which runs this inside ComSafeCall.
void TReferenceResultHandler::ReportValues()
{
    QVariant values;
    OleCheck(GetReference()->get_FieldValues(FFieldNames, values));
    // A field list of one field gives that field's value alone; it travels as a one-element
    // array like any other pick. No pick at all (Null) is an error.
    if (values.typeId() != QMetaType::QVariantList && (values.isNull() || !values.isValid()))
        throw ENError(QStringLiteral("Значения полей справочника %1 не являются массивом").arg(FReferenceName), -1);
    // With one field and the value "42" the list becomes {"42"}. A value that is already a list
    // passes as it is, even when empty, and a null entry in it turns into an empty text.
    const QVariantList items = values.typeId() == QMetaType::QVariantList ? values.toList() : QVariantList{values};
    // Each allocation is checked before the next JNI call: one that fails leaves its error pending.
    TLocal stringClass(FEnv->Env(), FEnv->Checked(FEnv->FindClass("java/lang/String")));
    TLocal array(FEnv->Env(), FEnv->Checked(FEnv->NewObjectArray(jsize(items.size()), stringClass.Get<jclass>(), nullptr)));
    for (qsizetype k = 0; k < items.size(); ++k) {
        // The local reference lasts for one turn of the loop, so a long list does not pile up
        // references; the array itself keeps the string.
        TLocal text(FEnv->Env(), FEnv->Checked(FEnv->NewStringUTF(items[k].toString())));
        FEnv->SetObjectArrayElement(array.Get<jobjectArray>(), jsize(k), text.Get());
    }
    CallNotifyEvent(*FEnv, FHandler, coCloseOK, array.Get<jobjectArray>());
}

HRESULT TReferenceResultHandler::NotifyEvent(IClientObject* ASender, TEventCode AEventCode, const QVariant& AData, bool& AProcessed)
{
    // Clearing FSelf below may release the last other reference. This one keeps the object, and
    // the members the lambda uses, alive until the call is over.
    const ComPtr<IUnknown> keep(AsUnknown());
    return ComSafeCall([&] {
        if (AEventCode == coCloseOK) {
            ReportValues();
        } else if (AEventCode == coDestroy) {
            // FWatched is empty when OpenReference sends coDestroy after a failed creation. The
            // result of DeleteNotifySink is not checked, so a failure there cannot stop the
            // handler from letting go.
            if (FWatched)
                FWatched->DeleteNotifySink(this);
            FWatched = nullptr;
            FProducers.Clear();
            FSelf = nullptr;
        }
    });
}

HRESULT TReferenceResultHandler::RegisterProducer(IClientObject* AObj)
{
    return ComSafeCall([&] { FProducers.Add(AObj); });
}

HRESULT TReferenceResultHandler::UnRegisterProducer(IClientObject* AObj)
{
    return ComSafeCall([&] { FProducers.Remove(AObj); });
}

// ---- TDocumentResultHandler ---------------------------------------------------------------------

TDocumentResultHandler::TDocumentResultHandler(JNIEnv* AEnv, jobject AHandler)
    : FEnv(std::make_unique<TJNIEnv>(AEnv)), FHandler(AHandler ? FEnv->NewGlobalReference(AHandler) : nullptr)
{
}

TDocumentResultHandler::~TDocumentResultHandler()
{
    if (FHandler && JNIEnvUsable(FEnv->Env()))
        FEnv->DeleteGlobalRef(FHandler);
}

// Gives the handler two owners, the process's list and the returned pointer, so it outlives the
// caller. FProducers is created here, and the two producer methods use it without a check, so a
// handler must be made this way.
ComPtr<TDocumentResultHandler> TDocumentResultHandler::Create(JNIEnv* AEnv, jobject AHandler, const QString& AClassName,
                                                              const QString& AParams, qint64 ADocumentID)
{
    ComPtr<TDocumentResultHandler> handler(new TDocumentResultHandler(AEnv, AHandler));
    handler->FName = QStringLiteral("%1_%2").arg(QStringLiteral("RCPDocHandler")).arg(++DocumentHandlerCounter);
    handler->FClassName = AClassName;
    handler->FParams = AParams;
    handler->FDocumentID = ADocumentID;
    handler->FProducers = std::make_unique<TProducersHolder>();
    DocumentHandlers().append(handler);
    return handler;
}

ComPtr<IDocument> TDocumentResultHandler::GetDocument()
{
    if (!FWatched) {
        const ComPtr<ILocalKernel> kernel = RequireKernel();
        ComPtr<IDocument> created;
        // Handler "RCPDocHandler_3" with document 25 gives the child name
        // "Edit_RCPDocHandler_3_25". As the counter is part of it, opening the same document twice
        // makes two separate children.
        OleCheck(kernel->CreateDocument(FClassName, kernel.Get(), QStringLiteral("Edit_") + FName + QLatin1Char('_') + QString::number(FDocumentID),
                                        FParams, created.ReleaseAndGetAddressOf()));
        OleCheck(created->AddNotifySink(this));
        FWatched = ComPtr<IClientObject>(created.Get());
    }
    ComPtr<IDocument> document = FWatched.As<IDocument>();
    if (!document)
        throw EOleSysError(ComErrorMessage(E_NOINTERFACE), E_NOINTERFACE);
    return document;
}

// The end of the document is not reported to the shell; each other code is passed on without its
// AData.
HRESULT TDocumentResultHandler::NotifyEvent(IClientObject* ASender, TEventCode AEventCode, const QVariant& AData, bool& AProcessed)
{
    // The list may hold the last reference, and removing the entry below would then destroy the
    // object in the middle of its own method.
    const ComPtr<IUnknown> keep(AsUnknown());
    return ComSafeCall([&] {
        if (AEventCode == coDestroy) {
            FWatched = nullptr;
            if (FProducers)
                FProducers->Clear();
            DocumentHandlers().removeAll(ComPtr<TDocumentResultHandler>(this));
            return;
        }
        CallNotifyEvent(*FEnv, FHandler, AEventCode, nullptr);
    });
}

HRESULT TDocumentResultHandler::RegisterProducer(IClientObject* AObj)
{
    return ComSafeCall([&] { FProducers->Add(AObj); });
}

HRESULT TDocumentResultHandler::UnRegisterProducer(IClientObject* AObj)
{
    return ComSafeCall([&] { FProducers->Remove(AObj); });
}

// Works with or without a document, so OpenDocument can call it wherever the opening failed.
void TDocumentResultHandler::Abandon()
{
    const ComPtr<IUnknown> keep(AsUnknown());
    // FWatched is emptied before the document is touched, so nothing called during the closing
    // finds it still watched.
    if (const ComPtr<IClientObject> document = std::exchange(FWatched, nullptr)) {
        // Must come before Close: a sink still registered would pass the closing events on to the
        // shell.
        document->DeleteNotifySink(this);
        document->Close(true); // out of the kernel's tree; a failure to close leaves it to the stop
    }
    if (FProducers)
        FProducers->Clear();
    DocumentHandlers().removeAll(ComPtr<TDocumentResultHandler>(this));
}

// Drops only the list's references and closes no documents. It needs to run while the JNIEnv is
// still usable, because the destructors otherwise skip releasing the shell's handler objects.
void TDocumentResultHandler::FreeAll() { DocumentHandlers().clear(); }
int TDocumentResultHandler::Count() { return int(DocumentHandlers().size()); }
