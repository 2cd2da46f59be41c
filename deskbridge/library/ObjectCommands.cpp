// The bridge host's work on the kernel's objects: open, close and notify them by name and path,
// embedding their forms in the shell's windows, and the budget change.
#include "deskbridge/library/DeskBridge.h"
#include "deskbridge/library/DeskBridgeRun.h"

#include "common/DelimitedText.h"
#include "common/NDataTypes.h"
#include "common/NError.h"
#include "deskbridge/forms/MainForm.h"
#include "deskbridge/library/FormEmbedding.h"
#include "deskbridge/objects/ResultHandlers.h"
#include "kernel/Cachemngr.h"
#include "kernel/Clientobject.h"
#include "platform/MainThread.h"

#include <QWidget>
#include <algorithm>

ComPtr<IClientObject> TDeskBridge::ResolvePath(const QString& APath) const
{
    ComPtr<IClientObject> object(RequireKernel().Get());
    for (const QString& segment : SplitDelimitedText(APath, QLatin1Char('\\'))) {
        ComPtr<IClientObject> next;
        OleCheck(object->get_Children(segment, next.ReleaseAndGetAddressOf()));
        object = next;
        if (!object)
            break;
    }
    return object;
}

namespace {

// Embeds the form of AObject into AParent when the object has one.
void EmbedObjectForm(IClientObject* AObject, WId AParent)
{
    if (!AParent)
        return;
    ComPtr<IFormOwner> owner;
    if (Failed(AObject->QueryInterface(IFormOwner::IID_, owner.ReleaseAndGetVoidAddressOf())) || !owner)
        return;
    QWidget* form = nullptr;
    if (owner->GetForm(form) == S_OK && form)
        EmbedForm(form, AParent);
}

} // namespace

void TDeskBridge::OpenModule(const QString& AName, const QString& AParams, WId AParent)
{
    const ComPtr<ILocalKernel> kernel = RequireKernel();
    ComPtr<IClientObject> object;
    OleCheck(kernel->CreateModule(AName, AParams, object.ReleaseAndGetAddressOf()));
    if (!object)
        throw ENError(QStringLiteral("Объект не загружен"), -1);
    EmbedObjectForm(object.Get(), AParent);
    OleCheck(object->Show());
}

QString TDeskBridge::OpenObject(const QString& AName, const QString& AParams, WId AParent)
{
    const ComPtr<ILocalKernel> kernel = RequireKernel();
    const QString key = AName + QLatin1Char(':') + QString(AParams).replace(QLatin1Char(' '), QLatin1Char('_'));
    ComPtr<IClientObject> object;
    OleCheck(kernel->get_Children(key, object.ReleaseAndGetAddressOf()));
    if (object) {
        bool processed = false;
        OleCheck(object->NotifyEvent(object.Get(), coRefresh, AParams, processed));
    } else {
        OleCheck(kernel->CreateObject(AName, kernel.Get(), key, AParams, object.ReleaseAndGetAddressOf()));
        if (!object)
            throw ENError(QStringLiteral("Объект не загружен"), -1);
        EmbedObjectForm(object.Get(), AParent);
    }
    OleCheck(object->Show());
    return key;
}

QString TDeskBridge::OpenDocument(JNIEnv* AEnv, jobject AHandler, const QString& AClassName, const QString& AParams,
                                  qint64 ADocumentID)
{
    RequireKernel();
    // The handler is where the document's events go; without one the first event would reach a null object.
    if (!AHandler)
        throw ENError(QStringLiteral("Не задан обработчик событий оболочки для документа %1").arg(AClassName), -1);
    const ComPtr<TDocumentResultHandler> handler = TDocumentResultHandler::Create(AEnv, AHandler, AClassName, AParams, ADocumentID);
    try {
        const ComPtr<IDocument> document = handler->GetDocument();
        qint64 loaded = 0;
        OleCheck(document->Load(ADocumentID * CurrencyScale, 0, loaded));
        QString name;
        OleCheck(document->get_Name(name));
        OleCheck(document->Show());
        return name;
    } catch (...) {
        // The shell got no document to watch: the handler, the shell handler's reference and
        // any document made for it go now.
        handler->Abandon();
        throw;
    }
}

void TDeskBridge::OpenReference(JNIEnv* AEnv, jobject AHandler, const QString& AChildName, const QString& AReferenceName,
                                const QString& AParams, const QString& AFieldNames)
{
    const ComPtr<ILocalKernel> kernel = RequireKernel();
    ComPtr<IClientObject> object;
    OleCheck(kernel->get_Children(AChildName, object.ReleaseAndGetAddressOf()));
    if (!object) {
        // A new reference sends its pick to the handler; an open one keeps the handler it has.
        if (!AHandler)
            throw ENError(QStringLiteral("Не задан обработчик событий оболочки для справочника %1").arg(AReferenceName), -1);
        const ComPtr<TReferenceResultHandler> handler =
            TReferenceResultHandler::Create(AEnv, AHandler, AReferenceName, AParams, AFieldNames, AChildName);
        try {
            object = ComPtr<IClientObject>(handler->GetReference().Get());
        } catch (...) {
            // The handler holds itself until its reference goes; without one it goes now.
            bool processed = false;
            handler->NotifyEvent(nullptr, coDestroy, QVariant(), processed);
            throw;
        }
    }
    OleCheck(object->Show());
}

void TDeskBridge::CloseClientObject(const QString& APath)
{
    const ComPtr<ILocalKernel> kernel = RequireKernel();
    // A path without a name leads to the kernel itself, which only the stop closes.
    const QStringList segments = SplitDelimitedText(APath, QLatin1Char('\\'));
    if (std::all_of(segments.begin(), segments.end(), [](const QString& ASegment) { return ASegment.isEmpty(); }))
        return;
    const ComPtr<IClientObject> object = ResolvePath(APath);
    if (!object)
        return;
    ComPtr<IClientObject> parent;
    OleCheck(object->get_Parent(parent.ReleaseAndGetAddressOf()));
    QString name;
    OleCheck(object->get_Name(name));
    OleCheck(object->Close(true));
    // The object leaves the naming tree (closing has done so already for a kernel object; asking
    // the parent first would make a registered module of that name anew).
    if (parent)
        OleCheck(parent->put_Children(name, nullptr));
    else
        OleCheck(kernel->put_Children(APath, nullptr));
}

void TDeskBridge::NotifyEvent(const QString& APath, int ACode)
{
    const ComPtr<IClientObject> object = ResolvePath(APath);
    if (!object)
        return;
    bool processed = false;
    OleCheck(object->DispatchEvent(TEventCode(ACode), QVariant(), processed));
}

void TDeskBridge::ChangeCurrentBudget(qint64 ABudgetID)
{
    RequireKernel();
    OpenSplash();
    try {
        Platform::PumpEvents();
        Cachemngr::CacheManager().ChangeCurrentBudget(ABudgetID);
    } catch (...) {
        CloseSplash();
        throw;
    }
    CloseSplash();
    MainForm()->BindDataSets();
    FRun->Session.BudgetID = ABudgetID;
}
