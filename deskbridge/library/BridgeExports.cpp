// The exports of libdeskbridge.so: the JVM's load and unload hooks, the native methods of the
// shell's JNIAppImpl and the class-server entry points. Each runs behind one catch-all: a JNI
// export turns any error into a thrown java.lang.Exception with the error's text, a class-server
// export into a failure result.
#include "deskbridge/library/DeskBridge.h"

#include "deskbridge/jni/BridgeProcess.h"
#include "deskbridge/jni/JNIEnvWrapper.h"
#include "deskbridge/jni/ShellClasses.h"
#include "deskbridge/forms/LoginForm.h"

#include "common/NError.h"
#include "kernel/Clientobject.h"
#include "platform/Registry.h"
#include "platform/com/ComRegistry.h"
#include "platform/com/TypeLib.h"

#include <QCoreApplication>
#include <utility>

#define KS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Throws a new java.lang.Exception whose message is exactly AMessage (built from UTF-16, so
// every character arrives as it is). A Java exception already pending is replaced. Nothing is
// thrown when the class cannot be found.
void ThrowJavaException(JNIEnv* AEnv, const QString& AMessage)
{
    if (AEnv->ExceptionCheck())
        AEnv->ExceptionClear();
    jclass cls = AEnv->FindClass("java/lang/Exception");
    if (!cls) {
        AEnv->ExceptionClear();
        return;
    }
    jmethodID init = AEnv->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
    jstring message = init ? AEnv->NewString(reinterpret_cast<const jchar*>(AMessage.utf16()), jsize(AMessage.size())) : nullptr;
    jobject error = message ? AEnv->NewObject(cls, init, message) : nullptr;
    if (error)
        AEnv->Throw(static_cast<jthrowable>(error));
    else if (!AEnv->ExceptionCheck())
        AEnv->ThrowNew(cls, "Error");
    AEnv->DeleteLocalRef(error);
    AEnv->DeleteLocalRef(message);
    AEnv->DeleteLocalRef(cls);
}

// Marks a call of the shell as running while it lives. A second call while one runs (the shell's
// handlers run while the library pumps events, a long server job included, and a callback into
// the shell may call back) is refused at once: running it inside the first would change the
// kernel under that call's feet.
class TCallScope {
public:
    explicit TCallScope(bool ARefuseNested = true)
    {
        FEntered = !TBridgeProcess::Get().InCall.exchange(true);
        if (!FEntered && ARefuseNested)
            throw ENError(QStringLiteral("Ядро клиента занято: предыдущий вызов ещё выполняется, новый вызов отклонён"), -1);
    }
    ~TCallScope()
    {
        if (FEntered)
            TBridgeProcess::Get().InCall = false;
    }
    TCallScope(const TCallScope&) = delete;
    TCallScope& operator=(const TCallScope&) = delete;
    // False when another call runs (only with ARefuseNested false).
    bool Entered() const { return FEntered; }

private:
    bool FEntered = false;
};

// What an export does when it is called while another call runs.
enum class TNested { Refuse, DoNothing };

// The one catch-all of the JNI exports: ABody's result, or AFailed after throwing the error to
// Java. A call from a thread other than the bridge's, or made while another call runs, fails
// before ABody runs (or, with TNested::DoNothing, returns AFailed without an error).
template <class R, class F>
R JniExport(JNIEnv* AEnv, R AFailed, F&& ABody, TNested ANested = TNested::Refuse) noexcept
{
    QString message;
    try {
        TBridgeProcess::Get().CheckThread();
        const TCallScope call(ANested == TNested::Refuse);
        if (!call.Entered())
            return AFailed;
        return ABody();
    } catch (const Exception& e) {
        message = e.Message();
    } catch (const std::bad_alloc&) {
        message = QStringLiteral("Out of memory");
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    try {
        ThrowJavaException(AEnv, message);
    } catch (...) {
    }
    return AFailed;
}

template <class F>
void JniExport(JNIEnv* AEnv, F&& ABody) noexcept
{
    JniExport(AEnv, 0, [&] {
        ABody();
        return 0;
    });
}

QString Text(JNIEnv* AEnv, jstring AText)
{
    TJNIEnv env(AEnv);
    return env.ReadUtfText(AText);
}

jstring NewJavaString(JNIEnv* AEnv, const QString& AText)
{
    TJNIEnv env(AEnv);
    return env.NewStringUTF(AText);
}

// A window handle as the shell passes it (an X11 window id in a Java int).
WId Handle(jint AHandle) { return WId(quint32(AHandle)); }

} // namespace

// ---- JVM hooks ----------------------------------------------------------------------------------

KS_EXPORT jint JNI_OnLoad(JavaVM* AVM, void*)
{
    SetStoredJavaVM(AVM);
    void* raw = nullptr;
    if (AVM->GetEnv(&raw, JNI_VERSION_1_2) != JNI_OK || !raw)
        return JNI_ERR;
    JNIEnv* env = static_cast<JNIEnv*>(raw);
    // A class the shell lacks is no error here (its look-up's exception is cleared, or the JVM
    // would fail the library's load); a reference that cannot be made is.
    try {
        TBridgeProcess::Get().LoadedClasses = new TShellClasses(env, true);
    } catch (...) {
        return JNI_ERR;
    }
    RegisterLoginObject();
    return JNI_VERSION_1_2;
}

KS_EXPORT void JNI_OnUnload(JavaVM* AVM, void*)
{
    void* raw = nullptr;
    if (AVM->GetEnv(&raw, JNI_VERSION_1_2) != JNI_OK || !raw)
        return;
    if (TShellClasses* classes = std::exchange(TBridgeProcess::Get().LoadedClasses, nullptr)) {
        classes->Release(static_cast<JNIEnv*>(raw));
        delete classes;
    }
    UnregisterLoginObject();
}

// ---- JNIAppImpl's native methods ----------------------------------------------------------------

#define KS_JNI(name) Java_com_zevcom_client_swt_rcp_JNIAppImpl_##name

KS_EXPORT void JNICALL KS_JNI(startClientApp)(JNIEnv* env, jobject, jstring userName, jlong session, jint window)
{
    JniExport(env, [&] { TDeskBridge::Start(env, Text(env, userName), session, Handle(window)); });
}

KS_EXPORT void JNICALL KS_JNI(stopClientApp)(JNIEnv* env, jobject)
{
    JniExport(env, [&] { TDeskBridge::Stop(); });
}

KS_EXPORT void JNICALL KS_JNI(openModule)(JNIEnv* env, jobject, jstring name, jstring params, jint parent)
{
    JniExport(env, [&] { TDeskBridge::Running().OpenModule(Text(env, name), Text(env, params), Handle(parent)); });
}

KS_EXPORT jstring JNICALL KS_JNI(openObject)(JNIEnv* env, jobject, jstring name, jstring params, jint parent)
{
    return JniExport<jstring>(env, nullptr, [&] {
        return NewJavaString(env, TDeskBridge::Running().OpenObject(Text(env, name), Text(env, params), Handle(parent)));
    });
}

KS_EXPORT jstring JNICALL KS_JNI(openDocument)(JNIEnv* env, jobject, jobject handler, jstring className, jstring params,
                                               jlong id)
{
    return JniExport<jstring>(env, nullptr, [&] {
        return NewJavaString(env, TDeskBridge::Running().OpenDocument(env, handler, Text(env, className), Text(env, params), id));
    });
}

KS_EXPORT void JNICALL KS_JNI(openReference)(JNIEnv* env, jobject, jobject handler, jstring childName, jstring referenceName,
                                             jstring params, jstring fieldNames)
{
    JniExport(env, [&] {
        TDeskBridge::Running().OpenReference(env, handler, Text(env, childName), Text(env, referenceName), Text(env, params),
                                             Text(env, fieldNames));
    });
}

KS_EXPORT void JNICALL KS_JNI(closeClientObject)(JNIEnv* env, jobject, jstring path)
{
    JniExport(env, [&] { TDeskBridge::Running().CloseClientObject(Text(env, path)); });
}

KS_EXPORT void JNICALL KS_JNI(notifyEvent)(JNIEnv* env, jobject, jstring path, jint code)
{
    JniExport(env, [&] { TDeskBridge::Running().NotifyEvent(Text(env, path), code); });
}

KS_EXPORT void JNICALL KS_JNI(changeCurrentBudget)(JNIEnv* env, jobject, jlong budgetID)
{
    JniExport(env, [&] { TDeskBridge::Running().ChangeCurrentBudget(budgetID); });
}

KS_EXPORT void JNICALL KS_JNI(handleMessage)(JNIEnv* env, jobject)
{
    // Inside a running call the events are being pumped already: nothing to do, and no error.
    JniExport<int>(
        env, 0,
        [&] {
            TDeskBridge::HandleMessage();
            return 0;
        },
        TNested::DoNothing);
}

// ---- class server -------------------------------------------------------------------------------

namespace {

Platform::TTypeLibrary OwnTypeLibrary()
{
    Platform::TTypeLibrary lib;
    OleCheck(Platform::LoadTypeLib(BridgeLibraryFileName(), lib));
    return lib;
}

QString ClassesKey(const QString& ASubKey) { return QStringLiteral("Software\\Classes\\") + ASubKey; }

} // namespace

KS_EXPORT HRESULT DllGetClassObject(const CLSID* AClassID, const IID* AIID, void** AObject)
{
    return BridgeGetClassObject(AClassID, AIID, AObject);
}

// The library stays while Qt or the kernel lives (it is never unloaded anyway).
KS_EXPORT HRESULT DllCanUnloadNow()
{
    return QCoreApplication::instance() || Clientobject::LocalKernel ? S_FALSE : S_OK;
}

// Registers the classes (user scope of the registry store): each class's library file, each
// program ID's class, and the type library with its help string.
KS_EXPORT HRESULT DllRegisterServer()
{
    return ComSafeCall([] {
        using Platform::TRegDataType;
        using Platform::TRegScope;
        const QString file = BridgeLibraryFileName();
        const Platform::TTypeLibrary lib = OwnTypeLibrary();
        for (const Platform::TTypeDescription& type : lib.Types) {
            if (type.Kind != Platform::TTypeKind::CoClass)
                continue;
            Platform::RegisterInprocServer(TRegScope::User, type.Guid, file);
            const QString classKey = ClassesKey(QStringLiteral("CLSID\\") + GUIDToString(type.Guid));
            Platform::Registry::WriteValue(TRegScope::User, classKey, QString(), {TRegDataType::String, type.Name});
            Platform::Registry::WriteValue(TRegScope::User, classKey + QStringLiteral("\\ProgID"), QString(),
                                           {TRegDataType::String, type.ProgID});
            Platform::Registry::WriteValue(TRegScope::User, ClassesKey(type.ProgID + QStringLiteral("\\CLSID")), QString(),
                                           {TRegDataType::String, GUIDToString(type.Guid)});
        }
        const QString libKey = ClassesKey(QStringLiteral("TypeLib\\") + GUIDToString(lib.LibID) + QStringLiteral("\\1.0"));
        Platform::Registry::WriteValue(TRegScope::User, libKey, QString(), {TRegDataType::String, lib.HelpString});
        Platform::Registry::WriteValue(TRegScope::User, libKey + QStringLiteral("\\0\\linux"), QString(), {TRegDataType::String, file});
    });
}

KS_EXPORT HRESULT DllUnregisterServer()
{
    return ComSafeCall([] {
        using Platform::TRegScope;
        const Platform::TTypeLibrary lib = OwnTypeLibrary();
        for (const Platform::TTypeDescription& type : lib.Types) {
            if (type.Kind != Platform::TTypeKind::CoClass)
                continue;
            Platform::UnregisterInprocServer(TRegScope::User, type.Guid);
            Platform::Registry::DeleteKey(TRegScope::User, ClassesKey(type.ProgID));
        }
        Platform::Registry::DeleteKey(TRegScope::User, ClassesKey(QStringLiteral("TypeLib\\") + GUIDToString(lib.LibID)));
    });
}
