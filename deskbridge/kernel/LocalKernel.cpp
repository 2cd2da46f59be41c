// The local kernel object.
#include "deskbridge/kernel/LocalKernel.h"

#include "deskbridge/jni/ShellClasses.h"
#include "deskbridge/objects/RcpObjects.h"

#include "common/DelimitedText.h"
#include "common/NDataTypes.h"
#include "common/NError.h"
#include "common/Presenter.h"
#include "common/Utils.h"
#include "common/XMLPr.h"
#include "kernel/Kscomobj.h"
#include "kernel/Strutil.h"
#include "kernel/SysDM.h"
#include "platform/com/TypeLib.h"

namespace {

// AccessibleDef decodes these texts with QString::fromUtf8 and puts the requested name in place of
// %1, so they must stay UTF-8 and keep that placeholder.
const char ModuleMissingText[] = "Класс для модуля %1 не подключен к рабочему месту";
const char DocumentMissingText[] = "Класс для документа %1 не подключен к рабочему месту";
const char ReferenceMissingText[] = "Класс для справочника %1 не подключен к рабочему месту";
const char ProcessorMissingText[] = "Класс для обработчика %1 не подключен к рабочему месту";
const char ObjectMissingText[] = "Класс для объекта %1 не подключен к рабочему месту";

// The shell class (of the shell classes in force); raises "Can't find method: <AMethod>" when the
// class itself is missing, as a missing method would.
jclass FindShellClass(TJNIEnv& AEnv, const char* AMethod)
{
    jclass cls = AppImplClass();
    if (!cls)
        throw EJNIError(QStringLiteral("Can't find method: ") + QLatin1String(AMethod));
    // This is a borrowed global reference owned by a TShellClasses object. Callers must not delete
    // it or wrap it in a TLocal.
    return cls;
}

// Looks up a static method by name and exact JNI signature, and raises EJNIError instead of
// returning null, so callers can use the ID unchecked.
jmethodID ShellMethod(TJNIEnv& AEnv, jclass AClass, const char* AName, const char* ASig)
{
    jmethodID method = AEnv.GetStaticMethodID(AClass, AName, ASig);
    if (!method) {
        // A failed look-up leaves a Java exception pending, and most JNI calls are not allowed in
        // that state, so it is cleared before the C++ error takes its place.
        AEnv.ExceptionClear();
        throw EJNIError(QStringLiteral("Can't find method: ") + QLatin1String(AName));
    }
    return method;
}

// A new object shows the caption of its definition (the data store's or the shell's) rather than
// its key; a definition without one leaves the object's own.
void TakeCaption(IClientObject* AObject, const TObjectDef& ADef)
{
    if (!ADef.Caption.isEmpty())
        OleCheck(AObject->put_Caption(ADef.Caption));
}

// Switches the client-object datasets so they take appended records, and back at the end.
class TAppendableStore {
public:
    // SysDM may be null when the kernel runs without a data module; both ends of the scope then do
    // nothing.
    TAppendableStore() { if (SysDM) SysDM->SetAppendable(true); }
    ~TAppendableStore() { if (SysDM) SysDM->SetAppendable(false); }
};

} // namespace

const char* ClientHostTypeLibText()
{
    // The included file supplies the initialiser of this array. Static storage keeps the returned
    // pointer valid after the call.
    static const char text[] =
#include "ClientHostTypeLib.inc"
        ;
    return text;
}

IUnknown* CreateLocalKernel()
{
    // One instance per process: while the published kernel lives, it is the answer.
    if (Clientobject::LocalKernel)
        return Clientobject::LocalKernel.Get();
    auto* kernel = new TLocalKernel;
    // Keeps the object alive while it loads. If Initialize throws, this reference is the one that
    // lets the half-loaded kernel go; if it succeeds, the published pointer keeps the kernel after
    // this one is released.
    const ComPtr<IUnknown> hold(kernel->AsUnknown());
    kernel->Initialize();
    // Clientobject::LocalKernel now holds the object; the caller's pointer takes the next reference.
    return kernel->AsUnknown();
}

void RegisterClientHostClasses()
{
    Platform::TTypeLibrary lib;
    OleCheck(Platform::ParseTypeLib(QByteArray(ClientHostTypeLibText()), lib));
    // Each name must match a class declared in the type library text, because the creators are
    // attached to its classes by these names.
    Kscomobj::RegisterTypeLibrary(lib, {{QStringLiteral("_LocalKernel"), CreateLocalKernel},
                                        {QStringLiteral("_RcpReference"), ComCreatorOf<TRcpReference>()},
                                        {QStringLiteral("_RcpDocument"), ComCreatorOf<TRcpDocument>()}});
}

TLocalKernel::~TLocalKernel()
{
    for (auto& list : FLists)
        list.clear();
}

void TLocalKernel::Initialize()
{
    Name = QStringLiteral("LocalKernel");
    // The shell's load may append document rows to SysDM->ClientObjects, which the data store's
    // load then walks as well. It skips them because their definitions are already listed.
    LoadFromShell();
    LoadFromDataStore();
    // Publishing comes last, so an exception that escapes either load leaves no partly filled
    // kernel behind as the process-wide one.
    Clientobject::LocalKernel = ComPtr<ILocalKernel>(this);
}

const TObjectDef* TLocalKernel::FindDef(TClientObjectKind AKind, const QString& AName) const
{
    // Keys are upper-cased here exactly as in AddDef; the two must stay in step. The returned
    // pointer leads into the map, so it should not be kept across changes to the list.
    const auto it = FLists[AKind].constFind(AName.toUpper());
    return it == FLists[AKind].constEnd() ? nullptr : &it->second;
}

QStringList TLocalKernel::Names(TClientObjectKind AKind) const
{
    QStringList names;
    // The map iterates in order of its upper-cased keys, while the names returned keep the
    // spelling they were registered with.
    for (const auto& entry : FLists[AKind])
        names.append(entry.first);
    return names;
}

void TLocalKernel::AddDef(TClientObjectKind AKind, const QString& AName, const TObjectDef& ADef)
{
    const QString key = AName.toUpper();
    // The first definition of a name within a kind stays and later ones are dropped without an
    // error. This is what gives the shell's entries priority over the data store's.
    if (!FLists[AKind].contains(key))
        FLists[AKind].insert(key, {AName, ADef});
}

QString TLocalKernel::DescriptorValue(const QString& ADescriptor, const QString& AKey)
{
    // For "guid=A;caption=B" and the key "guid=", at is 0, start 5 and end 6, giving "A". For
    // "caption=", at is 7, start 15 and no ";" follows, so the length -1 takes the rest, "B". The
    // key is matched with regard to case, and a value cannot itself contain ";".
    const qsizetype at = ADescriptor.indexOf(AKey);
    if (at < 0)
        return QString();
    const qsizetype start = at + AKey.size();
    const qsizetype end = ADescriptor.indexOf(QLatin1Char(';'), start);
    return ADescriptor.mid(start, end < 0 ? -1 : end - start);
}

QString TLocalKernel::DecodeXMLText(const QString& AText)
{
    // Copies plain text up to each "&", then hands the piece through the next ";" to
    // DecodeXMLReference. For "a&amp;b", amp is 1 and semi is 5, so "&amp;" is decoded, pos
    // becomes 6 and the result is "a&b". Decoded text is not scanned again, so "&amp;lt;" yields
    // "&lt;" and not "<".
    QString result;
    qsizetype pos = 0;
    while (pos < AText.size()) {
        const qsizetype amp = AText.indexOf(QLatin1Char('&'), pos);
        const qsizetype semi = amp < 0 ? -1 : AText.indexOf(QLatin1Char(';'), amp);
        // With no "&" left, or one that no ";" follows, the remainder is copied unchanged.
        if (amp < 0 || semi < 0) {
            result += AText.mid(pos);
            break;
        }
        result += AText.mid(pos, amp - pos);
        const QString decoded = DecodeXMLReference(QStringView(AText).mid(amp, semi - amp + 1));
        result += decoded;
        pos = semi + 1;
    }
    return result;
}

void TLocalKernel::ShowLoadError(const QString& AName, const QString& AKind, const QString& AMessage)
{
    ShowMessage(QStringLiteral("Ошибка при загрузке объекта %1(%2) с сообщением: %3").arg(AName, AKind, AMessage), MB_ICONERROR);
}

void TLocalKernel::LoadFromShell()
{
    // Without the Java shell there is nobody to ask, and the registry is filled from the data
    // store alone.
    if (!IsRCP)
        return;
    TJNIEnv env(StoredJNIEnv());
    QStringList names;
    {
        const jclass cls = FindShellClass(env, "getClobjAll");
        const jmethodID getAll = ShellMethod(env, cls, "getClobjAll", "()[Ljava/lang/String;");
        TLocal all(env.Env(), env.CallStaticObjectMethod(cls, getAll, {}));
        // The exception check comes before the array is read, because the result means nothing if
        // the Java call threw. A failure in this block is outside the per-entry handler below and
        // ends the whole load.
        env.CheckJavaException();
        for (const QVariant& name : env.StringArrayToVariant(all.Get<jobjectArray>()).toList())
            names.append(name.toString());
        // The method ID is looked up once and kept in the kernel for the calls in the loop below.
        if (!FGetClobj)
            FGetClobj = ShellMethod(env, cls, "getClobj", "(Ljava/lang/String;I)Ljava/lang/String;");
    }
    // Sorting makes the load follow the names rather than the order the shell returned, and local
    // IDs are handed out in that same sequence.
    names.sort(Qt::CaseInsensitive);

    // ParseDescriptor appends to SysDM->ClientObjects, so the store must accept records for the
    // whole loop. The destructor switches this off again on an exception too.
    TAppendableStore appendable;
    for (const QString& name : names) {
        // The shell lists names without kinds, so each name is tried with every kind in this
        // range. One name can therefore gain a definition in several lists.
        for (int kind = okModule; kind <= okDocument; ++kind) {
            // The handler sits inside both loops, so a bad descriptor costs one name and kind pair
            // and the rest still load.
            try {
                const jclass cls = FindShellClass(env, "getClobj");
                TLocal descriptor(env.Env(), env.CallStaticObjectMethod(cls, FGetClobj,
                                                                        {TVarRec::AnsiString(name), TVarRec::Integer(kind)}));
                env.CheckJavaException();
                const QString text = env.ReadUtfText(descriptor.Get<jstring>());
                if (text.isEmpty())
                    continue;
                // A module needs a class of its own, given by a "clobj:" descriptor.
                // ParseDescriptor would otherwise give it the generic document class.
                if (kind == okModule && !text.startsWith(QLatin1String("clobj:"), Qt::CaseInsensitive))
                    continue;
                ParseDescriptor(name, text, TClientObjectKind(kind));
            } catch (const std::exception& e) {
                ShowLoadError(name, QString::number(kind), GetErrorText(e));
            }
        }
    }
}

void TLocalKernel::ParseDescriptor(const QString& AName, const QString& ADescriptor, TClientObjectKind AKind)
{
    const bool module = ADescriptor.startsWith(QLatin1String("clobj:"), Qt::CaseInsensitive);
    TObjectDef def;
    // A "clobj:" descriptor names its class in "guid="; any other text means the object is served
    // by the bridge's own reference or document class, chosen by kind.
    def.ClassID = module ? DescriptorValue(ADescriptor, QStringLiteral("guid="))
                         : AKind == okReference ? QStringLiteral("ClientHost._RcpReference")
                                                : QStringLiteral("ClientHost._RcpDocument");
    // Runs before AddDef, so if the class ID raises an error here the entry is not registered and
    // the loop in LoadFromShell reports it.
    Kscomobj::ResolveComObj(def.ClassID);
    def.Params = DescriptorValue(ADescriptor, QStringLiteral("params="));
    def.Caption = DescriptorValue(ADescriptor, QStringLiteral("caption="));
    def.Access = true;
    AddDef(AKind, AName, def);
    if (AKind != okDocument || !SysDM)
        return;

    // A document class of the shell becomes a client object of the data store with a local ID.
    TMemDataSet& objects = SysDM->ClientObjects;
    TMemDataSet& classes = SysDM->DocumentClasses;
    // A name the data store already knows, as a document class or as a client object, keeps its
    // stored record, and no local ID is used up.
    if (classes.Locate(QStringLiteral("NAME"), AName) >= 0 || objects.Locate(QStringLiteral("NAME"), AName) >= 0)
        return;
    // Counting down from 0 makes local IDs negative. The new ID fills the first two fields of the
    // record and is what the document class is linked to below.
    const qint64 id = --FLocalID;
    objects.Open();
    objects.AppendRecord({id, id, AName, int(okDocument), def.ClassID, def.Params, def.Caption, 3});

    TJNIEnv env(StoredJNIEnv());
    const jclass cls = FindShellClass(env, "getClobjProp");
    if (!FGetClobjProp)
        FGetClobjProp = ShellMethod(env, cls, "getClobjProp", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;");
    TLocal value(env.Env(), env.CallStaticObjectMethod(cls, FGetClobjProp,
                                                       {TVarRec::AnsiString(AName), TVarRec::AnsiString(QStringLiteral("documentClassId"))}));
    env.CheckJavaException();
    const QString classID = env.ReadWideText(value.Get<jstring>());
    // The shell may name the document class this object belongs to. If a row with that ID exists,
    // it is pointed at the new client object; an empty or unknown ID leaves the object registered
    // but unlinked.
    const int record = classID.isEmpty() ? -1 : classes.Locate(QStringLiteral("ID"), classID);
    if (record >= 0) {
        classes.Edit(record);
        classes.SetFieldValue(QStringLiteral("CLIENTDOCUMENT_ID"), id);
        classes.Post();
    }
}

void TLocalKernel::LoadFromDataStore()
{
    if (!SysDM)
        return;
    const TMemDataSet& store = SysDM->ClientObjects;
    for (int i = 0; i < store.RecordCount(); ++i) {
        const QString name = store.Value(i, QStringLiteral("NAME")).toString();
        const QString kindText = store.Value(i, QStringLiteral("OBJ_TYPE")).toString();
        try {
            TObjectDef def;
            def.ClassID = store.Value(i, QStringLiteral("CLASS_GUID")).toString();
            // A row without a class cannot be created by name, so it is passed over without a
            // message.
            if (def.ClassID.isEmpty())
                continue;
            const int kind = kindText.toInt();
            // Skipping here, rather than relying on AddDef to drop the duplicate, also avoids
            // resolving the stored class and showing an error for an entry the shell has already
            // defined.
            if (IsRCP && kind >= okModule && kind <= okDocument && FindDef(TClientObjectKind(kind), name))
                continue;
            // A value starting with "{" is already a class ID; anything else is treated as a
            // program ID and has to be resolved.
            if (!def.ClassID.startsWith(QLatin1Char('{')))
                Kscomobj::ResolveComObj(def.ClassID);
            // Parameters are stored XML-escaped, unlike those in the shell's descriptors, which
            // ParseDescriptor takes as they are.
            def.Params = DecodeXMLText(store.Value(i, QStringLiteral("PARAMS")).toString());
            def.Caption = store.Value(i, QStringLiteral("CAPTION")).toString();
            // A count of zero still registers the entry, so asking for it reports denied access
            // instead of a missing class.
            def.Access = store.Value(i, QStringLiteral("ACCESS_COUNT")).toInt() != 0;
            // The kind becomes an index into FLists, so a number outside the range must not get
            // through.
            if (kind >= okModule && kind < okKindCount)
                AddDef(TClientObjectKind(kind), name, def);
        } catch (const std::exception& e) {
            ShowLoadError(name, kindText, GetErrorText(e));
        }
    }
}

const TObjectDef& TLocalKernel::AccessibleDef(TClientObjectKind AKind, const QString& AName, const char* AMissingText) const
{
    const TObjectDef* def = FindDef(AKind, AName);
    if (!def)
        throw ENError(QString::fromUtf8(AMissingText).arg(AName), -1);
    if (!def->Access)
        throw ENError(QStringLiteral("Доступ к объекту %1 (%2) запрещен").arg(AName, def->Caption), -1);
    return *def;
}

// Common path of the four typed Create methods: find the definition, create its class, check the
// interface, initialise, then announce. Each step raises on failure, so an object is returned only
// when all of them succeeded.
ComPtr<IClientObject> TLocalKernel::CreateOfKind(TClientObjectKind AKind, const IID& AIID, const QString& AName,
                                                 IClientObject* AParent, const QString& AChildName, const QString& AParams,
                                                 const char* AMissingText)
{
    // A copy is taken because AccessibleDef returns a reference into the registry, while the calls
    // below run code of other classes.
    const TObjectDef def = AccessibleDef(AKind, AName, AMissingText);
    const ComPtr<IUnknown> created = Kscomobj::CreateComObj(def.ClassID);
    ComPtr<IClientObject> object;
    // Asked for as the kind's interface, used as a client object.
    ComPtr<IUnknown> typed;
    // Asking for the kind's interface first rejects a class registered under the wrong kind, such
    // as a document entry whose class is no IDocument, even though only IClientObject is used from
    // here on.
    if (Failed(created->QueryInterface(AIID, typed.ReleaseAndGetVoidAddressOf())) || !typed
        || Failed(typed->QueryInterface(IClientObject::IID_, object.ReleaseAndGetVoidAddressOf())) || !object)
        throw EOleSysError(ComErrorMessage(E_NOINTERFACE), E_NOINTERFACE);
    // The definition's parameters and the caller's are merged into one text. The caption is set
    // after Init, and the event goes out last, so its receivers see an initialised object with its
    // caption.
    OleCheck(object->Init(this, AParent, AChildName, Strutil::MergeParams(def.Params, AParams), AName));
    TakeCaption(object.Get(), def);
    Clientobject::SupportHelp(object.Get(), AKind);
    TClientObjectCore::DispatchEvent(coCreateObject, QVariant::fromValue(object));
    return object;
}

// Detach passes the reference to the raw out-parameter without releasing it, so the caller of the
// Create method owns it.
template <class T>
static T* DetachAs(const ComPtr<IClientObject>& AObject)
{
    ComPtr<T> typed = AObject.template As<T>();
    return typed.Detach();
}

HRESULT TLocalKernel::CreateDocument(const QString& AName, IClientObject* AParent, const QString& AChildName,
                                     const QString& AParams, IDocument** AResult)
{
    return Call([&] {
        *AResult = DetachAs<IDocument>(CreateOfKind(okDocument, IDocument::IID_, AName, AParent, AChildName, AParams, DocumentMissingText));
    });
}

HRESULT TLocalKernel::CreateReference(const QString& AName, IClientObject* AParent, const QString& AChildName,
                                      const QString& AParams, IReference** AResult)
{
    return Call([&] {
        *AResult = DetachAs<IReference>(CreateOfKind(okReference, IReference::IID_, AName, AParent, AChildName, AParams, ReferenceMissingText));
    });
}

HRESULT TLocalKernel::CreateProcessor(const QString& AName, IClientObject* AParent, const QString& AChildName,
                                      const QString& AParams, IProcessor** AResult)
{
    return Call([&] {
        *AResult = DetachAs<IProcessor>(CreateOfKind(okProcessor, IProcessor::IID_, AName, AParent, AChildName, AParams, ProcessorMissingText));
    });
}

// Here the requested interface is IClientObject itself, so no particular kind of object is
// demanded of the class.
HRESULT TLocalKernel::CreateObject(const QString& AName, IClientObject* AParent, const QString& AChildName,
                                   const QString& AParams, IClientObject** AResult)
{
    return Call([&] {
        *AResult = CreateOfKind(okObject, IClientObject::IID_, AName, AParent, AChildName, AParams, ObjectMissingText).Detach();
    });
}

HRESULT TLocalKernel::CreateModule(const QString& AName, const QString& AParams, IClientObject** AResult)
{
    return Call([&] {
        *AResult = nullptr;
        // Parameters are part of a module's identity: "Rep" with "a=1" gets the key "Rep:a=1",
        // while blank parameters give plain "Rep", the name GetChild uses. Calls with the same key
        // share one instance, and different parameters give separate ones.
        const QString key = AParams.trimmed().isEmpty() ? AName : AName + QLatin1Char(':') + AParams;
        if (ComPtr<IClientObject> existing = FindChild(key)) {
            *AResult = existing.Detach();
            return;
        }
        // An unknown module is not an error here, unlike in the other Create methods: the result
        // stays null. AccessibleDef below can then raise only for denied access.
        if (!FindDef(okModule, AName))
            return;
        const TObjectDef def = AccessibleDef(okModule, AName, ModuleMissingText);
        const ComPtr<IClientObject> object = Kscomobj::CreateComObjAs<IClientObject>(def.ClassID);
        OleCheck(object->Init(this, this, key, Strutil::MergeParams(def.Params, AParams), AName));
        TakeCaption(object.Get(), def);
        Clientobject::SupportHelp(object.Get(), okModule);
        TClientObjectCore::DispatchEvent(coCreateObject, QVariant::fromValue(object));
        *AResult = ComPtr<IClientObject>(object).Detach();
    });
}

// Lets path look-ups create modules on demand. A name that is neither a child nor a registered
// module gives null, but a module without access raises.
ComPtr<IClientObject> TLocalKernel::GetChild(const QString& AName)
{
    if (ComPtr<IClientObject> existing = FindChild(AName))
        return existing;
    if (!FindDef(okModule, AName))
        return nullptr;
    // A registered module becomes a child when it is first asked for.
    const TObjectDef def = AccessibleDef(okModule, AName, ModuleMissingText);
    const ComPtr<IClientObject> object = Kscomobj::CreateComObjAs<IClientObject>(def.ClassID);
    // The kernel is both owner and parent, and the plain name serves as the child name, with the
    // definition's own parameters only.
    OleCheck(object->Init(this, this, AName, def.Params, AName));
    TakeCaption(object.Get(), def);
    TClientObjectCore::DispatchEvent(coCreateObject, QVariant::fromValue(object));
    return object;
}

HRESULT TLocalKernel::get_SysUser_ID(qint64& AValue)
{
    // The ID is passed out multiplied by CurrencyScale, as is the budget's below, so a caller must
    // divide to get the plain number. Without a data module it is 0.
    return Call([&] { AValue = SysDM ? SysDM->User_ID * CurrencyScale : 0; });
}

HRESULT TLocalKernel::get_Budget_ID(qint64& AValue)
{
    return Call([&] { AValue = SysDM ? SysDM->Budget_ID * CurrencyScale : 0; });
}

HRESULT TLocalKernel::get_CurDate(double& AValue)
{
    return Call([&] { AValue = SysDM ? SysDM->CurDate : 0; });
}

// These three succeed with a null pointer, so callers must test the pointer and not just the
// result code.
HRESULT TLocalKernel::get_SessionProvider(IUnknown** AValue) { *AValue = nullptr; return S_OK; }
HRESULT TLocalKernel::get_DataSetProvider(IUnknown** AValue) { *AValue = nullptr; return S_OK; }
HRESULT TLocalKernel::get_TransactEngine(IUnknown** AValue) { *AValue = nullptr; return S_OK; }

namespace {

QStringList PathSegments(const QString& APath)
{
    QStringList segments = SplitDelimitedText(APath, QLatin1Char('\\'));
    // Empty segments are dropped, so leading, trailing and doubled backslashes do not matter:
    // "\A\\B" gives A and B.
    segments.removeAll(QString());
    return segments;
}

} // namespace

HRESULT TLocalKernel::get_Objects(const QString& ANamePath, IClientObject** AValue)
{
    return Call([&] {
        // The walk starts at the kernel, so an empty path returns the kernel itself. A segment
        // that is not found ends the walk with a null result instead of an error.
        ComPtr<IClientObject> object(static_cast<IClientObject*>(this));
        for (const QString& segment : PathSegments(ANamePath)) {
            ComPtr<IClientObject> next;
            OleCheck(object->get_Children(segment, next.ReleaseAndGetAddressOf()));
            object = next;
            if (!object)
                break;
        }
        *AValue = object.Detach();
    });
}

HRESULT TLocalKernel::put_Objects(const QString& ANamePath, IClientObject* AValue)
{
    return Call([&] {
        const QStringList segments = PathSegments(ANamePath);
        // An empty path would mean replacing the kernel itself, which is refused.
        if (segments.isEmpty())
            throw ENError(QStringLiteral("Замещение корневого элемент службы именования не разрешено"), -1);
        ComPtr<IClientObject> object(static_cast<IClientObject*>(this));
        // Walks to the parent of the last segment only: for "A\B\C" it goes through A and B, and C
        // is then set as a child of B. Unlike get_Objects, a missing step raises, since there
        // would be nothing to attach the value to.
        for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
            ComPtr<IClientObject> next;
            OleCheck(object->get_Children(segments[i], next.ReleaseAndGetAddressOf()));
            if (!next)
                throw ENError(QStringLiteral("Объект ") + segments[i] + QStringLiteral(" не найден в службе именования"), -1);
            object = next;
        }
        OleCheck(object->put_Children(segments.last(), AValue));
    });
}
