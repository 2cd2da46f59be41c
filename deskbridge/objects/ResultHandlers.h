// The notify sinks through which the shell watches the references and documents it opened: they
// create the watched object and report its events to the shell handler's notifyEvent.
#pragma once

#include "deskbridge/jni/JNIEnvWrapper.h"
#include "kernel/Clientobject.h"

#include <memory>

// Watches a reference for openReference. Holds itself until the reference sends coDestroy.
// Main thread; uses the JNIEnv it was made with.
class TReferenceResultHandler final : public TComObject<INotifySink> {
public:
    // A new handler holding a global reference to AHandler (the shell's handler object).
    static ComPtr<TReferenceResultHandler> Create(JNIEnv* AEnv, jobject AHandler, const QString& AReferenceName,
                                                  const QString& AParams, const QString& AFieldNames, const QString& AChildName);

    // The watched reference: the kernel's child of the child name, else a new reference of the
    // reference name; the handler is registered with it on first use.
    ComPtr<IReference> GetReference();

    // coCloseOK: the reference's field values to notifyEvent(0, values); coDestroy: stops
    // watching and lets the handler go; other codes: nothing.
    HRESULT NotifyEvent(IClientObject* ASender, TEventCode AEventCode, const QVariant& AData, bool& AProcessed) override;
    HRESULT RegisterProducer(IClientObject* AObj) override;
    HRESULT UnRegisterProducer(IClientObject* AObj) override;

private:
    TReferenceResultHandler(JNIEnv* AEnv, jobject AHandler);
    ~TReferenceResultHandler() override;
    void ReportValues();

    std::unique_ptr<TJNIEnv> FEnv;
    jobject FHandler = nullptr; // global
    TProducersHolder FProducers;
    ComPtr<IClientObject> FWatched;
    ComPtr<INotifySink> FSelf;
    QString FReferenceName, FParams, FFieldNames, FChildName;
};

// Watches a document for openDocument; owned by the process's handler list until its document
// sends coDestroy or the bridge stops. Named "RCPDocHandler_<n>", n counting from 1.
class TDocumentResultHandler final : public TComObject<INotifySink> {
public:
    static ComPtr<TDocumentResultHandler> Create(JNIEnv* AEnv, jobject AHandler, const QString& AClassName,
                                                 const QString& AParams, qint64 ADocumentID);

    const QString& Name() const { return FName; }
    // The watched document: created as the kernel child "Edit_<name>_<document ID>" on first use.
    ComPtr<IDocument> GetDocument();

    // coDestroy: forgets the document and frees the handler; any other code goes to the shell as
    // notifyEvent(code, null).
    HRESULT NotifyEvent(IClientObject* ASender, TEventCode AEventCode, const QVariant& AData, bool& AProcessed) override;
    HRESULT RegisterProducer(IClientObject* AObj) override;
    HRESULT UnRegisterProducer(IClientObject* AObj) override;

    // For an open that failed: closes the document made for it (when there is one, without telling
    // the shell) and lets the handler go from the process's list.
    void Abandon();

    // Frees every document handler still held (the end of the application).
    static void FreeAll();
    static int Count();

private:
    TDocumentResultHandler(JNIEnv* AEnv, jobject AHandler);
    ~TDocumentResultHandler() override;

    std::unique_ptr<TJNIEnv> FEnv;
    jobject FHandler = nullptr; // global
    std::unique_ptr<TProducersHolder> FProducers;
    ComPtr<IClientObject> FWatched;
    QString FName, FClassName, FParams;
    qint64 FDocumentID = 0;
};
