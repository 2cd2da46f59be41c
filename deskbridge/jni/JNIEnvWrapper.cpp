// The JNI environment wrapper.
#include "deskbridge/jni/JNIEnvWrapper.h"
#include "deskbridge/jni/BridgeProcess.h"

namespace {

// Must stay in step with the switch in PackArguments: a kind accepted here without a case there
// would reach its default branch and leave the slot unset.
bool Packable(TVarKind AKind)
{
    switch (AKind) {
    case vtInteger:
    case vtBoolean:
    case vtExtended:
    case vtPointer:
    case vtObject:
    case vtWideChar:
    case vtAnsiString:
    case vtInt64:
        return true;
    default:
        return false;
    }
}

// Calls AMethodName ASig (no arguments, object result) on AObj; raises "Can't find method: ..."
// when the class has no such method.
jobject CallNoArgs(JNIEnv* AEnv, jobject AObj, const char* AMethodName, const char* ASig)
{
    jclass cls = AEnv->GetObjectClass(AObj);
    jmethodID method = AEnv->GetMethodID(cls, AMethodName, ASig);
    AEnv->DeleteLocalRef(cls);
    if (!method) {
        // A failed look-up leaves a Java error pending; it is cleared so that only the native
        // error below reports the failure.
        AEnv->ExceptionClear();
        throw EJNIError(QStringLiteral("Can't find method: ") + QLatin1String(AMethodName));
    }
    jobject result = AEnv->CallObjectMethod(AObj, method);
    if (AEnv->ExceptionCheck()) {
        // The exception's own accessor failed: nothing more can be learnt from it.
        AEnv->ExceptionClear();
        AEnv->DeleteLocalRef(result);
        return nullptr;
    }
    return result;
}

} // namespace

TJNIEnv::TJNIEnv(JNIEnv* AEnv) : FEnv(AEnv)
{
    // The version holds the major number in the high 16 bits and the minor in the low 16:
    // 0x00010008 gives 1 and 8.
    FVersion = FEnv->GetVersion();
    FMajorVersion = FVersion >> 16;
    FMinorVersion = FVersion % 65536;
}

// Fills FArgs index for index, the kind choosing the jvalue member. JNI does not check that member
// against the method's signature, so the caller must pass kinds that match it, such as vtInt64 for
// a Java long.
void TJNIEnv::PackArguments(const TVarRecList& AArgs)
{
    // Every kind is checked first, so that a refused list makes no Java call at all.
    for (const TVarRec& arg : AArgs)
        if (!Packable(arg.Kind))
            throw EJNIError(QStringLiteral("Unsupported variant argument"));
    // Strings left from an earlier direct call are deleted before their slots are overwritten.
    ReleasePackedArguments();
    if (FArgs.size() != size_t(AArgs.size()))
        FArgs.resize(size_t(AArgs.size()));
    for (qsizetype i = 0; i < AArgs.size(); ++i) {
        const TVarRec& arg = AArgs[i];
        jvalue& slot = FArgs[size_t(i)];
        switch (arg.Kind) {
        case vtInteger:
            slot.i = jint(arg.Int);
            break;
        case vtBoolean:
            slot.z = arg.Int ? JNI_TRUE : JNI_FALSE;
            break;
        case vtExtended:
            slot.d = arg.Extended;
            break;
        case vtPointer:
        case vtObject:
            // The reference is passed on as it is and not recorded in FPackedLocals, so it remains
            // the caller's to delete.
            slot.l = static_cast<jobject>(arg.Pointer);
            break;
        case vtWideChar:
            slot.c = jchar(arg.WideChar);
            break;
        case vtAnsiString: {
            jstring text = NewStringUTF(arg.Text);
            if (!text) {
                // The strings made for earlier arguments go first, because CheckJavaException
                // leaves by throwing when an error is pending.
                ReleasePackedArguments();
                CheckJavaException();
            }
            FPackedLocals.push_back(text);
            slot.l = text;
            break;
        }
        case vtInt64:
            slot.j = jlong(arg.Int);
            break;
        default:
            break;
        }
    }
}

// Emptying the list makes a repeated call harmless. DeleteLocalRef is one of the few JNI functions
// allowed while an exception is pending, so this can follow a Java call that failed.
void TJNIEnv::ReleasePackedArguments()
{
    for (jobject local : FPackedLocals)
        FEnv->DeleteLocalRef(local);
    FPackedLocals.clear();
}

// An exception thrown by the Java method stays pending on return; the caller has to run
// CheckJavaException before further JNI work. The result is a local reference that the caller
// owns.
jobject TJNIEnv::CallObjectMethod(jobject AObj, jmethodID AMethod, const TVarRecList& AArgs)
{
    PackArguments(AArgs);
    jobject result = FEnv->CallObjectMethodA(AObj, AMethod, FArgs.data());
    ReleasePackedArguments();
    return result;
}

jobject TJNIEnv::CallStaticObjectMethod(jclass AClass, jmethodID AMethod, const TVarRecList& AArgs)
{
    PackArguments(AArgs);
    jobject result = FEnv->CallStaticObjectMethodA(AClass, AMethod, FArgs.data());
    ReleasePackedArguments();
    return result;
}

jint TJNIEnv::CallStaticIntMethod(jclass AClass, jmethodID AMethod, const TVarRecList& AArgs)
{
    PackArguments(AArgs);
    // Zero here may be a real result or the sign of a failed call; only the pending exception
    // tells them apart.
    const jint result = FEnv->CallStaticIntMethodA(AClass, AMethod, FArgs.data());
    ReleasePackedArguments();
    return result;
}

QString TJNIEnv::ReadUtfText(jstring AText)
{
    // Read as UTF-16: exact for every character, where the modified UTF-8 bytes would need a
    // decoder of their own.
    return ReadWideText(AText);
}

QString TJNIEnv::ReadWideText(jstring AText)
{
    if (!AText)
        return QString();
    // The length counts UTF-16 units, as QString does, so a character outside the basic plane
    // counts as two in both.
    const jsize length = FEnv->GetStringLength(AText);
    const jchar* chars = FEnv->GetStringChars(AText, nullptr);
    if (!chars) {
        CheckJavaException(); // out of memory
        return QString();
    }
    // QString copies the characters, which must happen before they are released. The length is
    // passed because JNI does not promise a terminating zero.
    QString result(reinterpret_cast<const QChar*>(chars), length);
    FEnv->ReleaseStringChars(AText, chars);
    return result;
}

jstring TJNIEnv::NewStringUTF(const QString& AText)
{
    // Passing the length keeps embedded zero characters, and surrogate pairs go over unchanged.
    return FEnv->NewString(reinterpret_cast<const jchar*>(AText.utf16()), jsize(AText.size()));
}

jobject TJNIEnv::NewGlobalReference(jobject AObj)
{
    // AObj itself is not released; a local reference passed in is still the caller's to delete.
    jobject global = FEnv->NewGlobalRef(AObj);
    if (!global) {
        CheckJavaException();
        throw EJNIError(QStringLiteral("Can't create a global reference"));
    }
    return global;
}

QVariant TJNIEnv::StringArrayToVariant(jobjectArray AArray)
{
    QVariantList result;
    if (!AArray)
        return result;
    const jsize length = FEnv->GetArrayLength(AArray);
    result.reserve(length);
    for (jsize i = 0; i < length; ++i) {
        // Each element's local reference ends with its iteration, so a long array does not fill
        // the JVM's local reference table.
        TLocal element(FEnv, FEnv->GetObjectArrayElement(AArray, i));
        // A null element becomes an empty text rather than being skipped, which keeps the indexes
        // aligned with the Java array.
        result.append(ReadUtfText(element.Get<jstring>()));
    }
    return result;
}

void TJNIEnv::CheckJavaException()
{
    jthrowable error = FEnv->ExceptionOccurred();
    if (!error)
        return;
    // Must come before the accessor calls below, since JNI forbids ordinary calls while an
    // exception is pending. The local reference in error keeps the exception object reachable.
    FEnv->ExceptionClear();
    QString className, message;
    try {
        // The name takes two steps: getClass on the exception, then getName on the Class object it
        // returned. An accessor that itself throws yields null, which leaves that part of the
        // message empty.
        jobject cls = CallNoArgs(FEnv, error, "getClass", "()Ljava/lang/Class;");
        if (cls) {
            auto name = static_cast<jstring>(CallNoArgs(FEnv, cls, "getName", "()Ljava/lang/String;"));
            className = ReadUtfText(name);
            DeleteLocalRef(name);
            DeleteLocalRef(cls);
        }
        auto text = static_cast<jstring>(CallNoArgs(FEnv, error, "getMessage", "()Ljava/lang/String;"));
        message = ReadWideText(text);
        DeleteLocalRef(text);
    } catch (...) {
        // CallNoArgs raises when an accessor is not found; the exception's reference is given back
        // before that error travels on.
        DeleteLocalRef(error);
        throw;
    }
    DeleteLocalRef(error);
    // An IllegalStateException with the message "closed" gives "A Java exception occurred", CR,
    // "java.lang.IllegalStateException", CR, "closed".
    throw EJNIError(QStringLiteral("A Java exception occurred\r") + className + QLatin1Char('\r') + message);
}

void SetStoredJavaVM(JavaVM* AVM) { TBridgeProcess::Get().VM = AVM; }
JavaVM* StoredJavaVM() { return TBridgeProcess::Get().VM; }

JNIEnv* StoredJNIEnv()
{
    JavaVM* vm = StoredJavaVM();
    void* env = nullptr;
    // GetEnv only looks up an existing attachment and never attaches the thread, so a native
    // thread the JVM does not know ends here with the error.
    if (!vm || vm->GetEnv(&env, JNI_VERSION_1_2) != JNI_OK || !env)
        throw EJNIError(QStringLiteral("A Java exception occurred"));
    return static_cast<JNIEnv*>(env);
}

bool JNIEnvUsable(JNIEnv* AEnv)
{
    JavaVM* vm = StoredJavaVM();
    if (!vm)
        return true;
    void* env = nullptr;
    // Comparing the pointers also rejects an environment that belongs to another attached thread,
    // as a JNIEnv is valid only on its own.
    return vm->GetEnv(&env, JNI_VERSION_1_2) == JNI_OK && env == AEnv;
}
