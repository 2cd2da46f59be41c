// The client-object framework of the kernel: client objects (naming tree, notify sinks and
// handlers, events, closing, their form), the standard module, reference and document, the
// producer list of a sink, context help and the process-wide local kernel.
#pragma once

#include "kernel/ClientHostIntf.h"
#include "platform/DateTime.h"
#include "platform/com/ComObject.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <type_traits>

// Kinds of client object, numbered as the shell and the data store number them; an object's
// context help is attached by its kind.
enum TClientObjectKind : int {
    okNone = -1, // no kind: no context help attached
    okModule = 0,
    okReference = 1,
    okDocument = 2,
    okProcessor = 3,
    okObject = 4,
    okKindCount = 5, // the number of kinds
};

// The context help a client object carries (SupportHelp).
struct IHelpSupport : IUnknown {
    static constexpr IID IID_ = MakeGuid("{6F1E0C5A-3D47-4B8E-9A41-2C7F5B9D8E13}");
    virtual void SetHelpKind(TClientObjectKind AKind) = 0;
    // okNone when none was attached.
    virtual TClientObjectKind HelpKind() = 0;

protected:
    ~IHelpSupport() = default;
};

// The form of a client object, for a host that embeds it in a window of its own or releases the
// forms of every open object. Every client object of the kernel offers it.
struct IFormOwner : IUnknown {
    static constexpr IID IID_ = MakeGuid("{FB39F319-7B80-4A94-84A7-6567E464F640}");
    // The object's form, made on first use; S_FALSE with a null form when the object has none.
    virtual HRESULT GetForm(QWidget*& AForm) = 0;
    // True when the form has been made (and not released since).
    virtual HRESULT get_HasForm(bool& AValue) = 0;
    // Frees the object's form (a form it does not own is only forgotten); the object stays open and
    // makes a new form when it is shown again.
    virtual HRESULT ReleaseForm() = 0;

protected:
    ~IFormOwner() = default;
};

// The producers a notify sink is registered with. Holds a reference to each.
class TProducersHolder {
public:
    void Add(IClientObject* AObj);
    void Remove(IClientObject* AObj);
    // Releases every producer.
    void Clear() { FProducers.clear(); }
    int Count() const { return int(FProducers.size()); }

private:
    QList<ComPtr<IClientObject>> FProducers;
};

// What every client object does, in raising form. Children are held by their parent (the naming
// tree); the application and the parent are not held by the child. Sinks and handlers are held
// until deleted or the object is destroyed. Main thread.
class TClientObjectCore {
public:
    TClientObjectCore(const TClientObjectCore&) = delete;
    TClientObjectCore& operator=(const TClientObjectCore&) = delete;

    void Init(ILocalKernel* AApplication, IClientObject* AParent, const QString& AName, const QString& AParams,
              const QString& AObjName);
    // The child of that name (case-insensitive), or null; the local kernel adds modules on demand.
    virtual ComPtr<IClientObject> GetChild(const QString& AName) { return FindChild(AName); }
    ComPtr<IClientObject> FindChild(const QString& AName) const;
    // Places AValue as the child AName, replacing one of that name; null removes it.
    void SetChild(const QString& AName, IClientObject* AValue);
    QString GetChildNames() const;
    void Show();
    // Closes the children first when AChildren, tells the sinks coDestroy, leaves the parent's
    // tree and frees the form.
    void Close(bool AChildren);
    bool CloseQuery(bool AChildren);
    void AddNotifySink(INotifySink* ASink);
    void DeleteNotifySink(INotifySink* ASink);
    void AddNotifyHandler(INotifySink* AHandler);
    void DeleteNotifyHandler(INotifySink* AHandler);
    // Offers the event to the handlers, then to the sinks; true when one processed it.
    bool DispatchEvent(TEventCode AEventCode, const QVariant& AData = QVariant());
    // The default sink behaviour: a producer's coDestroy unregisters it.
    virtual void DoNotifyEvent(IClientObject* ASender, TEventCode AEventCode, const QVariant& AData, bool& AProcessed);
    // Sets the caption, also of a form already made.
    void SetCaption(const QString& AValue);

    // The object's form, made on first use by CreateForm; owned by the object unless adopted.
    QWidget* Form();
    bool HasForm() const { return !FForm.isNull(); }
    // Frees the form the object owns, forgets one it adopted.
    void FreeForm();

    ILocalKernel* Application() const { return FApplication; }
    IClientObject* Parent() const { return FParent; }
    QString Name;
    QString Params;
    QString ObjName;
    QString Caption;
    bool Visible = false;
    TClientObjectKind HelpKindValue = okNone;
    TProducersHolder Producers;

protected:
    TClientObjectCore() = default;
    virtual ~TClientObjectCore();
    // The object as its own interface (the sender of its events).
    virtual IClientObject* Self() = 0;
    // What Init does after storing its arguments.
    virtual void DoInit() {}
    virtual bool DoCloseQuery() { return true; }
    // The object's form; null when it has none.
    virtual QWidget* CreateForm() { return nullptr; }
    // Uses a form the object does not own (the local kernel adopts the hidden main form).
    void AdoptForm(QWidget* AForm);

private:
    ILocalKernel* FApplication = nullptr;
    IClientObject* FParent = nullptr;
    QList<QPair<QString, ComPtr<IClientObject>>> FChildren;
    QList<ComPtr<INotifySink>> FSinks;
    QList<ComPtr<INotifySink>> FHandlers;
    QPointer<QWidget> FForm;
    bool FOwnsForm = true;
    bool FClosed = false;
};

// A client object implementing TIntf (IClientObject or an interface derived from it); every
// method runs behind the COM catch-all.
template <class TIntf, class... TMore>
class TClientObjectImpl : public TComObject<TIntf, IHelpSupport, IFormOwner, TMore...>, public TClientObjectCore {
    static_assert(std::is_base_of_v<IClientObject, TIntf>);

public:
    HRESULT NotifyEvent(IClientObject* S, TEventCode C, const QVariant& D, bool& P) override
    {
        return Call([&] { DoNotifyEvent(S, C, D, P); });
    }
    HRESULT RegisterProducer(IClientObject* O) override { return Call([&] { Producers.Add(O); }); }
    HRESULT UnRegisterProducer(IClientObject* O) override { return Call([&] { Producers.Remove(O); }); }
    HRESULT Init(ILocalKernel* A, IClientObject* P, const QString& N, const QString& Prm, const QString& O) override
    {
        return Call([&] { TClientObjectCore::Init(A, P, N, Prm, O); });
    }
    HRESULT get_Visible(bool& V) override { return Call([&] { V = Visible; }); }
    HRESULT get_Children(const QString& N, IClientObject** V) override
    {
        return Call([&] { *V = GetChild(N).Detach(); });
    }
    HRESULT put_Children(const QString& N, IClientObject* V) override { return Call([&] { SetChild(N, V); }); }
    HRESULT get_Caption(QString& V) override { return Call([&] { V = Caption; }); }
    HRESULT put_Caption(const QString& V) override
    {
        return Call([&] { SetCaption(V); });
    }
    HRESULT Show() override { return Call([&] { TClientObjectCore::Show(); }); }
    HRESULT Close(bool C) override { return Call([&] { TClientObjectCore::Close(C); }); }
    HRESULT get_Application(ILocalKernel** V) override
    {
        return Call([&] { *V = ComPtr<ILocalKernel>(Application()).Detach(); });
    }
    HRESULT get_Parent(IClientObject** V) override { return Call([&] { *V = ComPtr<IClientObject>(Parent()).Detach(); }); }
    HRESULT CloseQuery(bool C, bool& R) override { return Call([&] { R = TClientObjectCore::CloseQuery(C); }); }
    HRESULT AddNotifySink(INotifySink* S) override { return Call([&] { TClientObjectCore::AddNotifySink(S); }); }
    HRESULT DeleteNotifySink(INotifySink* S) override { return Call([&] { TClientObjectCore::DeleteNotifySink(S); }); }
    HRESULT DispatchEvent(TEventCode C, const QVariant& D, bool& R) override
    {
        return Call([&] { R = TClientObjectCore::DispatchEvent(C, D); });
    }
    HRESULT GetChildNames(QString& V) override { return Call([&] { V = TClientObjectCore::GetChildNames(); }); }
    HRESULT get_Name(QString& V) override { return Call([&] { V = Name; }); }
    HRESULT put_Name(const QString& V) override { return Call([&] { Name = V; }); }
    HRESULT ShowModal(qint64& R) override
    {
        return Call([&] {
            TClientObjectCore::Show();
            R = 1;
        });
    }
    HRESULT get_ObjName(QString& V) override { return Call([&] { V = ObjName; }); }
    HRESULT put_ObjName(const QString& V) override { return Call([&] { ObjName = V; }); }
    HRESULT AddNotifyHandler(INotifySink* H) override { return Call([&] { TClientObjectCore::AddNotifyHandler(H); }); }
    HRESULT DeleteNotifyHandler(INotifySink* H) override { return Call([&] { TClientObjectCore::DeleteNotifyHandler(H); }); }

    HRESULT GetForm(QWidget*& AForm) override
    {
        AForm = nullptr;
        HRESULT result = Call([&] { AForm = Form(); });
        return !Failed(result) && !AForm ? S_FALSE : result;
    }
    HRESULT get_HasForm(bool& AValue) override { return Call([&] { AValue = HasForm(); }); }
    HRESULT ReleaseForm() override { return Call([&] { FreeForm(); }); }

    void SetHelpKind(TClientObjectKind AKind) override { HelpKindValue = AKind; }
    TClientObjectKind HelpKind() override { return HelpKindValue; }

protected:
    IClientObject* Self() override { return static_cast<TIntf*>(this); }
    void* QueryExtraInterface(const IID& AIID) override
    {
        if (AIID == IClientObject::IID_ || AIID == INotifySink::IID_)
            return static_cast<IClientObject*>(static_cast<TIntf*>(this));
        return nullptr;
    }
    // Runs ABody behind the catch-all, holding the object alive (closing may drop the last
    // reference the tree held).
    template <class F>
    HRESULT Call(F&& ABody)
    {
        const ComPtr<IUnknown> keep(this->AsUnknown());
        return ComSafeCall(std::forward<F>(ABody));
    }
};

using TClientObject = TClientObjectImpl<IClientObject>;

// A module with a form that shows its caption.
class TStdModule : public TClientObject {
protected:
    QWidget* CreateForm() override;
};

// A notepad: the standard module's caption above a title line ("NotepadTitle") and the text
// ("NotepadText"), something to click into, type into and Tab between. When the environment
// variable KS_NOTEPAD_STATE names a file, each change writes the title, a line feed and the text
// there (UTF-8): what the notepad holds, for a check from outside the process.
class TNotepad : public TStdModule {
protected:
    QWidget* CreateForm() override;
};

// A reference over a data provider of the server: parameter "provider" names it, the fetched
// header names the fields; Select finds the first record whose key fields hold the key values.
class TStdReference : public TClientObjectImpl<IReference> {
public:
    HRESULT Select(const QString& AKeyFields, const QVariant& AKeyValues, bool& AResult) override;
    HRESULT get_FieldNames(QString& AValue) override;
    HRESULT get_FieldValues(const QString& AFieldNames, QVariant& AValue) override;
    HRESULT get_ReadOnly(bool& AValue) override { return Call([&] { AValue = FReadOnly; }); }
    HRESULT put_ReadOnly(bool AValue) override { return Call([&] { FReadOnly = AValue; }); }

private:
    void Fetch();
    QStringList FFields;
    QVariantList FColumns; // [column][row]
    int FRecord = -1;
    bool FFetched = false;
    bool FReadOnly = true;
};

// A document of a document class of the server: Load, Update, Insert and Delete run the
// DOCUMENT tasks; XMLData holds the document's data.
class TStdDocument : public TClientObjectImpl<IDocument> {
public:
    HRESULT Load(qint64 AID, qint64 AVersion, qint64& ALoadedVersion) override;
    HRESULT Update() override;
    HRESULT Insert() override;
    HRESULT Delete() override;
    HRESULT get_XMLData(QString& AValue) override { return Call([&] { AValue = FXMLData; }); }
    HRESULT put_XMLData(const QString& AValue) override { return Call([&] { FXMLData = AValue; }); }
    HRESULT get_ID(qint64& AValue) override { return Call([&] { AValue = FID; }); }

private:
    // Runs the DOCUMENT task AAction for this document; returns the reply's document element.
    QString Run(const QString& AAction);
    QString FXMLData;
    qint64 FID = 0; // fixed point
    qint64 FVersion = 0;
};

namespace Clientobject {

// The kernel object of the process (set by its Initialize, cleared by the bridge's stop).
extern ComPtr<ILocalKernel> LocalKernel;

// The date the kernel's edit forms start with when the object gives none (0 = none); the host
// sets it to the working date the user chose at a new log-in. Main thread.
extern TDateTime DefaultEditDate;

// Attaches the context help of the kind AKind to a new object. An object without context help
// support is left as it is.
void SupportHelp(IUnknown* AObject, TClientObjectKind AKind);

// Serves the standard classes "Vkt2UiPack.StdModule", "Vkt2UiPack.StdReference" and
// "Vkt2UiPack.StdDocument" in this process (Kscomobj).
void RegisterStdClasses();

} // namespace Clientobject
