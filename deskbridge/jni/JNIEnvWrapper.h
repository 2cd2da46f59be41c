// A thin object around one thread's JNIEnv: forwarding to the JNI function table, typed argument
// lists packed into JNI argument arrays, exact conversion of Java strings, and a pending Java
// exception turned into a native error.
#pragma once

#include "platform/Exceptions.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <jni.h>
#include <vector>

// The wrapper's error: a plain error with a message text.
class EJNIError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EJNIError"); }
};

// Kinds of a typed argument, numbered as the runtime numbers its argument records.
enum TVarKind : int {
    vtInteger = 0,
    vtBoolean = 1,
    vtChar = 2,
    vtExtended = 3,
    vtString = 4,
    vtPointer = 5,
    vtPChar = 6,
    vtObject = 7,
    vtClass = 8,
    vtWideChar = 9,
    vtPWideChar = 10,
    vtAnsiString = 11,
    vtCurrency = 12,
    vtVariant = 13,
    vtInterface = 14,
    vtWideString = 15,
    vtInt64 = 16,
};

// One typed argument.
struct TVarRec {
    TVarKind Kind = vtInteger;
    qint64 Int = 0;        // integer, 64-bit integer, currency (scaled), boolean
    double Extended = 0;
    void* Pointer = nullptr; // pointer, object (a jobject)
    char16_t WideChar = 0;
    QString Text;          // ANSI string (sent as the exact characters)

    static TVarRec Integer(qint32 AValue) { TVarRec r; r.Kind = vtInteger; r.Int = AValue; return r; }
    static TVarRec Boolean(bool AValue) { TVarRec r; r.Kind = vtBoolean; r.Int = AValue; return r; }
    static TVarRec Float(double AValue) { TVarRec r; r.Kind = vtExtended; r.Extended = AValue; return r; }
    static TVarRec Object(jobject AValue) { TVarRec r; r.Kind = vtObject; r.Pointer = AValue; return r; }
    static TVarRec PointerValue(void* AValue) { TVarRec r; r.Kind = vtPointer; r.Pointer = AValue; return r; }
    static TVarRec Char16(char16_t AValue) { TVarRec r; r.Kind = vtWideChar; r.WideChar = AValue; return r; }
    static TVarRec AnsiString(const QString& AValue) { TVarRec r; r.Kind = vtAnsiString; r.Text = AValue; return r; }
    static TVarRec Int64(qint64 AValue) { TVarRec r; r.Kind = vtInt64; r.Int = AValue; return r; }
    // Any other kind (refused by PackArguments).
    static TVarRec OfKind(TVarKind AKind) { TVarRec r; r.Kind = AKind; return r; }
};
using TVarRecList = QList<TVarRec>;
using TJValueArray = std::vector<jvalue>;

// Bound to the thread of its JNIEnv; not reentrant (the argument buffer is shared by the calls
// with a typed list). JNI failures of the forwarding operations come back as results (zero IDs,
// null references); callers check them.
class TJNIEnv {
public:
    explicit TJNIEnv(JNIEnv* AEnv);
    TJNIEnv(const TJNIEnv&) = delete;
    TJNIEnv& operator=(const TJNIEnv&) = delete;

    JNIEnv* Env() const { return FEnv; }
    int MajorVersion() const { return FMajorVersion; }
    int MinorVersion() const { return FMinorVersion; }
    int Version() const { return FVersion; }
    const TJValueArray& ArgumentBuffer() const { return FArgs; }

    jclass FindClass(const char* AName) { return FEnv->FindClass(AName); }
    jclass GetObjectClass(jobject AObj) { return FEnv->GetObjectClass(AObj); }
    jmethodID GetMethodID(jclass AClass, const char* AName, const char* ASig) { return FEnv->GetMethodID(AClass, AName, ASig); }
    jmethodID GetStaticMethodID(jclass AClass, const char* AName, const char* ASig) { return FEnv->GetStaticMethodID(AClass, AName, ASig); }
    jfieldID GetFieldID(jclass AClass, const char* AName, const char* ASig) { return FEnv->GetFieldID(AClass, AName, ASig); }
    jobject GetObjectField(jobject AObj, jfieldID AField) { return FEnv->GetObjectField(AObj, AField); }
    jint GetIntField(jobject AObj, jfieldID AField) { return FEnv->GetIntField(AObj, AField); }
    jobject NewObjectA(jclass AClass, jmethodID AMethod, const jvalue* AArgs) { return FEnv->NewObjectA(AClass, AMethod, AArgs); }
    jobject CallObjectMethodA(jobject AObj, jmethodID AMethod, const jvalue* AArgs) { return FEnv->CallObjectMethodA(AObj, AMethod, AArgs); }
    void CallVoidMethodA(jobject AObj, jmethodID AMethod, const jvalue* AArgs) { FEnv->CallVoidMethodA(AObj, AMethod, AArgs); }
    jobject CallStaticObjectMethodA(jclass AClass, jmethodID AMethod, const jvalue* AArgs) { return FEnv->CallStaticObjectMethodA(AClass, AMethod, AArgs); }
    void CallStaticVoidMethodA(jclass AClass, jmethodID AMethod, const jvalue* AArgs) { FEnv->CallStaticVoidMethodA(AClass, AMethod, AArgs); }
    jobject NewGlobalRef(jobject AObj) { return FEnv->NewGlobalRef(AObj); }
    void DeleteGlobalRef(jobject AObj) { FEnv->DeleteGlobalRef(AObj); }
    void DeleteLocalRef(jobject AObj) { if (AObj) FEnv->DeleteLocalRef(AObj); }
    jthrowable ExceptionOccurred() { return FEnv->ExceptionOccurred(); }
    void ExceptionClear() { FEnv->ExceptionClear(); }
    jint ThrowNew(jclass AClass, const char* AMessage) { return FEnv->ThrowNew(AClass, AMessage); }
    // The raw JNI call: AText must be modified UTF-8.
    jstring NewStringUTF(const char* AText) { return FEnv->NewStringUTF(AText); }
    jsize GetArrayLength(jarray AArray) { return FEnv->GetArrayLength(AArray); }
    jobjectArray NewObjectArray(jsize ALength, jclass AClass, jobject AInit) { return FEnv->NewObjectArray(ALength, AClass, AInit); }
    jobject GetObjectArrayElement(jobjectArray AArray, jsize AIndex) { return FEnv->GetObjectArrayElement(AArray, AIndex); }
    void SetObjectArrayElement(jobjectArray AArray, jsize AIndex, jobject AValue) { FEnv->SetObjectArrayElement(AArray, AIndex, AValue); }
    jbooleanArray NewBooleanArray(jsize ALength) { return FEnv->NewBooleanArray(ALength); }
    jbyteArray NewByteArray(jsize ALength) { return FEnv->NewByteArray(ALength); }
    jintArray NewIntArray(jsize ALength) { return FEnv->NewIntArray(ALength); }
    jlongArray NewLongArray(jsize ALength) { return FEnv->NewLongArray(ALength); }
    jboolean* GetBooleanArrayElements(jbooleanArray AArray, jboolean* AIsCopy) { return FEnv->GetBooleanArrayElements(AArray, AIsCopy); }
    jint* GetIntArrayElements(jintArray AArray, jboolean* AIsCopy) { return FEnv->GetIntArrayElements(AArray, AIsCopy); }
    jlong* GetLongArrayElements(jlongArray AArray, jboolean* AIsCopy) { return FEnv->GetLongArrayElements(AArray, AIsCopy); }
    void GetByteArrayRegion(jbyteArray AArray, jsize AStart, jsize ALength, jbyte* ABuffer) { FEnv->GetByteArrayRegion(AArray, AStart, ALength, ABuffer); }
    void SetByteArrayRegion(jbyteArray AArray, jsize AStart, jsize ALength, const jbyte* ABuffer) { FEnv->SetByteArrayRegion(AArray, AStart, ALength, ABuffer); }

    // Calls with a typed argument list (PackArguments, then the JNI call ending in A). Java
    // strings made for ANSI string arguments are deleted again after the call.
    jobject CallObjectMethod(jobject AObj, jmethodID AMethod, const TVarRecList& AArgs);
    jobject CallStaticObjectMethod(jclass AClass, jmethodID AMethod, const TVarRecList& AArgs);
    jint CallStaticIntMethod(jclass AClass, jmethodID AMethod, const TVarRecList& AArgs);

    // The typed list into the argument buffer. Raises EJNIError "Unsupported variant argument" for
    // a kind without a JNI form, before any Java call is made.
    void PackArguments(const TVarRecList& AArgs);
    // Deletes the Java strings the last PackArguments made.
    void ReleasePackedArguments();

    // The characters of a Java string, exact; null gives empty text. Raises the JVM's error when
    // it cannot hand the characters out (out of memory).
    QString ReadUtfText(jstring AText);
    QString ReadWideText(jstring AText);
    // A new Java string with exactly the characters of AText (never null for valid input).
    jstring NewStringUTF(const QString& AText);
    // A string array as a list of texts, index for index; null gives an empty list.
    QVariant StringArrayToVariant(jobjectArray AArray);
    // Returns when no Java exception is pending; otherwise clears it and raises EJNIError
    // "A Java exception occurred", CR, the exception's class name, CR, its message.
    void CheckJavaException();
    // AResult of a JNI call that gives null when it fails (an allocation, a look-up): when it is
    // null, the exception the JVM left pending is raised (CheckJavaException), so that no
    // further JNI call is made with it pending.
    template <class T>
    T Checked(T AResult)
    {
        if (!AResult)
            CheckJavaException();
        return AResult;
    }
    // A global reference to AObj (not null). When the JVM cannot make one, the error it left
    // pending is raised (CheckJavaException), else EJNIError "Can't create a global reference".
    jobject NewGlobalReference(jobject AObj);

private:
    JNIEnv* FEnv;
    int FMajorVersion;
    int FMinorVersion;
    int FVersion;
    TJValueArray FArgs;
    std::vector<jobject> FPackedLocals;
};

// A local reference deleted when the scope ends (also when an error passes), so that no loop
// over Java objects runs out of local references.
class TLocal {
public:
    TLocal(JNIEnv* AEnv, jobject AObj) : FEnv(AEnv), FObj(AObj) {}
    ~TLocal() { if (FObj) FEnv->DeleteLocalRef(FObj); }
    TLocal(const TLocal&) = delete;
    TLocal& operator=(const TLocal&) = delete;
    template <class T = jobject>
    T Get() const { return static_cast<T>(FObj); }

private:
    JNIEnv* FEnv;
    jobject FObj;
};

// The Java VM the bridge was loaded into (JNI_OnLoad stores it; tests that create one too).
void SetStoredJavaVM(JavaVM* AVM);
JavaVM* StoredJavaVM();
// The calling thread's JNIEnv from the stored VM. Raises EJNIError "A Java exception occurred"
// when there is no VM or the thread is not attached.
JNIEnv* StoredJNIEnv();

// True when AEnv may be used on the calling thread: the stored VM has this thread attached with
// exactly that environment (no VM stored: assumed). Destructors that release Java references
// check it, since the process's end runs them on a thread the JVM does not know.
bool JNIEnvUsable(JNIEnv* AEnv);
