// Shell-backed reference and document.
#include "deskbridge/objects/RcpObjects.h"

#include "common/NDataTypes.h"
#include "deskbridge/jni/ShellClasses.h"

namespace {

// Serves the lookups on a controller's own class. A null AClass is treated like a missing method.
// A failed GetMethodID leaves a Java error pending, so it is cleared before the C++ exception is
// thrown; otherwise the next JNI call would run with that error still set.
jmethodID RequireMethod(TJNIEnv& AEnv, jclass AClass, const char* AName, const char* ASig)
{
    jmethodID method = AClass ? AEnv.GetMethodID(AClass, AName, ASig) : nullptr;
    if (!method) {
        AEnv.ExceptionClear();
        throw EJNIError(QStringLiteral("Can't find method: ") + QLatin1String(AName));
    }
    return method;
}

} // namespace

// ---- TRcpReference ------------------------------------------------------------------------------

TRcpReference::TRcpReference() : FEnv(std::make_unique<TJNIEnv>(StoredJNIEnv())) {}

// FController is null when DoInit did not finish, and then there is no frame to close. Without a
// usable JNIEnv nothing can be called on the shell, so the global reference is left alone too.
TRcpReference::~TRcpReference()
{
    if (!FController || !JNIEnvUsable(FEnv->Env()))
        return;
    // Destruction cannot fail: a frame that does not close is left to the shell.
    try {
        TLocal cls(FEnv->Env(), FEnv->GetObjectClass(FController));
        jmethodID closeFrame = FEnv->GetMethodID(cls.Get<jclass>(), "closeFrame", "()V");
        if (closeFrame) {
            FEnv->CallVoidMethodA(FController, closeFrame, nullptr);
            FEnv->CheckJavaException();
        } else {
            FEnv->ExceptionClear();
        }
    } catch (...) {
    }
    // Placed after the try block so that the reference is given back even when closeFrame threw.
    FEnv->DeleteGlobalRef(FController);
}

// Builds the path by walking from the parent upwards and putting each name in front. A reference
// "C" under "B" under "A", with "A" directly below the kernel, gives "A\B\C", the form that
// TDeskBridge::ResolvePath walks down from the kernel. The kernel's own name is left out.
void TRcpReference::DoInit()
{
    // The path of the object in the naming tree, up to the kernel.
    QString path = Name;
    ComPtr<IClientObject> parent(Parent());
    // Both sides are brought to IClientObject before the addresses are compared, since one object
    // can have a different address for each of its interfaces. A null parent also ends the walk.
    while (parent && static_cast<void*>(parent.Get()) != static_cast<void*>(static_cast<IClientObject*>(Application()))) {
        QString parentName;
        OleCheck(parent->get_Name(parentName));
        path = parentName + QLatin1Char('\\') + path;
        ComPtr<IClientObject> next;
        OleCheck(parent->get_Parent(next.ReleaseAndGetAddressOf()));
        parent = next;
    }
    jclass cls = LegacyControllerClass();
    jmethodID constructor = cls ? FEnv->GetMethodID(cls, "<init>", "(Ljava/lang/String;Ljava/lang/String;)V") : nullptr;
    if (!constructor) {
        FEnv->ExceptionClear();
        throw EJNIError(QStringLiteral("Can't get MethodID for LegacyReferenceController constructor"));
    }
    // Argument order matters: both constructor parameters are strings, so swapping the reference
    // name and the path would go unnoticed by JNI.
    TLocal reference(FEnv->Env(), FEnv->Checked(FEnv->NewStringUTF(ObjName)));
    TLocal pathText(FEnv->Env(), FEnv->Checked(FEnv->NewStringUTF(path)));
    jvalue args[2];
    args[0].l = reference.Get();
    args[1].l = pathText.Get();
    TLocal controller(FEnv->Env(), FEnv->NewObjectA(cls, constructor, args));
    // A constructor that threw is caught here, before FController is set, so Show and the
    // destructor still see a null controller.
    FEnv->CheckJavaException();
    // The local reference ends with this method; only a global one may be kept for the later
    // calls.
    FController = FEnv->NewGlobalReference(controller.Get());
}

// Without a controller only the inherited Show takes effect, and that is not an error.
HRESULT TRcpReference::Show()
{
    return Call([&] {
        TClientObjectCore::Show();
        if (!FController)
            return;
        TLocal cls(FEnv->Env(), FEnv->GetObjectClass(FController));
        jmethodID browse = RequireMethod(*FEnv, cls.Get<jclass>(), "browse", "()V");
        FEnv->CallVoidMethodA(FController, browse, nullptr);
        FEnv->CheckJavaException();
    });
}

HRESULT TRcpReference::ShowModal(qint64& AResult) { return S_OK; }

HRESULT TRcpReference::Select(const QString& AKeyFields, const QVariant& AKeyValues, bool& AResult)
{
    AResult = true;
    return S_OK;
}

HRESULT TRcpReference::get_FieldNames(QString& AValue)
{
    return Call([&] { AValue = QStringLiteral("ID"); });
}

// Unlike Show, a missing controller is an error here, because there is no value to give.
HRESULT TRcpReference::get_FieldValues(const QString& AFieldNames, QVariant& AValue)
{
    return Call([&] {
        if (!FController)
            throw EJNIError(QStringLiteral("Can't find method: getFieldValues"));
        TLocal cls(FEnv->Env(), FEnv->GetObjectClass(FController));
        jmethodID getFieldValues = RequireMethod(*FEnv, cls.Get<jclass>(), "getFieldValues", "(Ljava/lang/String;)[Ljava/lang/String;");
        TLocal names(FEnv->Env(), FEnv->Checked(FEnv->NewStringUTF(AFieldNames)));
        jvalue args[1];
        args[0].l = names.Get();
        TLocal values(FEnv->Env(), FEnv->CallObjectMethodA(FController, getFieldValues, args));
        FEnv->CheckJavaException();
        // A null array from the shell counts as an empty one. The Null result it leads to is what
        // TReferenceResultHandler::ReportValues rejects as no pick, while a single text is wrapped
        // there into a one-element list.
        const jsize length = values.Get() ? FEnv->GetArrayLength(values.Get<jarray>()) : 0;
        if (length == 0) {
            AValue = QVariant::fromValue(nullptr);
        } else if (length == 1) {
            TLocal first(FEnv->Env(), FEnv->GetObjectArrayElement(values.Get<jobjectArray>(), 0));
            AValue = FEnv->ReadUtfText(first.Get<jstring>());
        } else {
            AValue = FEnv->StringArrayToVariant(values.Get<jobjectArray>());
        }
    });
}

// ---- TRcpDocument -------------------------------------------------------------------------------

TRcpDocument::TRcpDocument() : FEnv(std::make_unique<TJNIEnv>(StoredJNIEnv())) {}

// Reads no data and ignores AVersion. AID arrives scaled: for document 25 OpenDocument passes 25 *
// CurrencyScale, and the division stores 25. A fractional part is dropped.
HRESULT TRcpDocument::Load(qint64 AID, qint64 AVersion, qint64& ALoadedVersion)
{
    return Call([&] {
        FDocumentID = AID / CurrencyScale;
        ALoadedVersion = -1;
    });
}

// Scales the stored number back up, so callers see the same unit they gave to Load; before Load
// the result is 0.
HRESULT TRcpDocument::get_ID(qint64& AValue)
{
    return Call([&] { AValue = FDocumentID * CurrencyScale; });
}

// Load has to come first, as OpenDocument does it, or the form is asked for document 0. The shell
// gets the unscaled ID.
HRESULT TRcpDocument::Show()
{
    return Call([&] {
        TClientObjectCore::Show();
        const jclass cls = AppImplClass();
        jmethodID openEditForm = cls ? FEnv->GetStaticMethodID(cls, "openEditForm", "(Ljava/lang/String;JLjava/lang/String;)V") : nullptr;
        if (!openEditForm) {
            FEnv->ExceptionClear();
            throw EJNIError(QStringLiteral("Can't find method: openEditForm"));
        }
        TLocal objName(FEnv->Env(), FEnv->Checked(FEnv->NewStringUTF(ObjName)));
        TLocal name(FEnv->Env(), FEnv->Checked(FEnv->NewStringUTF(Name)));
        jvalue args[3];
        args[0].l = objName.Get();
        args[1].j = FDocumentID;
        args[2].l = name.Get();
        FEnv->CallStaticVoidMethodA(cls, openEditForm, args);
        FEnv->CheckJavaException();
    });
}

HRESULT TRcpDocument::ShowModal(qint64& AResult) { return S_OK; }
