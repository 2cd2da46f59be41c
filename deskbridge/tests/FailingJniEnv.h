// Test support: a JNIEnv that stands for a real one and makes one chosen call fail the way the
// JVM fails it (null, with the error pending), to show what the code does next.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jni.h>
#include <type_traits>

// Calls go to the real environment given at construction. The ANth call of the chosen function
// fails: it returns null and leaves an OutOfMemoryError pending (a NoSuchFieldError for
// GetFieldID), as an allocation or a look-up does. Every call made while an exception is pending
// is noted, except those the JNI allows then. Only the functions the bridge's server access and
// JNI wrapper use are served; any other aborts the test program. One at a time; the real
// environment's thread only.
class TFailingJniEnv {
public:
    explicit TFailingJniEnv(JNIEnv* AReal) : FReal(AReal)
    {
        TheCurrent = this;
        void** entries = reinterpret_cast<void**>(&FTable);
        for (size_t i = 0; i < sizeof(FTable) / sizeof(void*); ++i)
            entries[i] = reinterpret_cast<void*>(&Unexpected);
        // Safe with an exception pending: the exception functions and the releases.
#define KS_SERVE(NAME, SAFE)                                                                   \
    FTable.NAME = [](JNIEnv*, auto... AArgs) {                                                 \
        TFailingJniEnv& self = *TheCurrent;                                                    \
        using R = decltype(self.FReal->functions->NAME(self.FReal, AArgs...));                \
        if (self.Enter(QLatin1String(#NAME), SAFE)) {                                                    \
            if constexpr (!std::is_void_v<R>)                                                  \
                return R();                                                                    \
            else                                                                               \
                return;                                                                        \
        }                                                                                      \
        return self.FReal->functions->NAME(self.FReal, AArgs...);                              \
    }
        KS_SERVE(GetVersion, false);
        KS_SERVE(FindClass, false);
        KS_SERVE(GetObjectClass, false);
        KS_SERVE(GetMethodID, false);
        KS_SERVE(GetStaticMethodID, false);
        KS_SERVE(GetFieldID, false);
        KS_SERVE(GetObjectField, false);
        KS_SERVE(GetIntField, false);
        KS_SERVE(NewObjectA, false);
        KS_SERVE(CallObjectMethodA, false);
        KS_SERVE(CallObjectMethodV, false); // what JNIEnv::CallObjectMethod(...) calls
        KS_SERVE(CallVoidMethodA, false);
        KS_SERVE(CallStaticObjectMethodA, false);
        KS_SERVE(CallStaticVoidMethodA, false);
        KS_SERVE(CallStaticIntMethodA, false);
        KS_SERVE(NewGlobalRef, false);
        KS_SERVE(DeleteGlobalRef, true);
        KS_SERVE(DeleteLocalRef, true);
        KS_SERVE(ExceptionOccurred, true);
        KS_SERVE(ExceptionClear, true);
        KS_SERVE(ExceptionCheck, true);
        KS_SERVE(ExceptionDescribe, true);
        KS_SERVE(NewString, false);
        KS_SERVE(NewStringUTF, false);
        KS_SERVE(GetStringLength, false);
        KS_SERVE(GetStringChars, false);
        KS_SERVE(ReleaseStringChars, true);
        KS_SERVE(GetArrayLength, false);
        KS_SERVE(NewObjectArray, false);
        KS_SERVE(GetObjectArrayElement, false);
        KS_SERVE(SetObjectArrayElement, false);
        KS_SERVE(NewBooleanArray, false);
        KS_SERVE(NewByteArray, false);
        KS_SERVE(NewIntArray, false);
        KS_SERVE(NewLongArray, false);
        KS_SERVE(GetBooleanArrayRegion, false);
        KS_SERVE(GetByteArrayRegion, false);
        KS_SERVE(GetIntArrayRegion, false);
        KS_SERVE(GetLongArrayRegion, false);
        KS_SERVE(SetByteArrayRegion, false);
        KS_SERVE(SetLongArrayRegion, false);
#undef KS_SERVE
        FEnv.functions = &FTable;
        FReal->GetJavaVM(&FRealVM);
        FVMTable = *FRealVM->functions;
        FVMTable.GetEnv = [](JavaVM*, void** AEnv, jint AVersion) -> jint {
            TFailingJniEnv& self = *TheCurrent;
            const jint result = self.FRealVM->GetEnv(AEnv, AVersion);
            if (result == JNI_OK && *AEnv == self.FReal)
                *AEnv = &self.FEnv;
            return result;
        };
        FVM.functions = &FVMTable;
    }
    ~TFailingJniEnv() { TheCurrent = nullptr; }
    TFailingJniEnv(const TFailingJniEnv&) = delete;
    TFailingJniEnv& operator=(const TFailingJniEnv&) = delete;

    JNIEnv* Env() { return &FEnv; }
    // A JavaVM standing for the real one whose GetEnv hands out Env() on the real environment's
    // thread, for code that takes its environment from the stored VM (SetStoredJavaVM).
    JavaVM* VM() { return &FVM; }

    // From now on the ANth call (counting from 1) of AFunction fails; the counts start again.
    // ANth 0: no call fails.
    void FailCall(const QString& AFunction, int ANth)
    {
        FFail = AFunction;
        FFailNth = ANth;
        FCounts.clear();
        FPending.clear();
    }
    // How often AFunction was called since the last FailCall.
    int Calls(const QString& AFunction) const { return FCounts.value(AFunction); }
    // The calls made with an exception pending since the last FailCall.
    const QStringList& CallsWithExceptionPending() const { return FPending; }

private:
    [[noreturn]] static void Unexpected()
    {
        std::fputs("TFailingJniEnv: a JNI function it does not serve was called\n", stderr);
        std::abort();
    }

    // True when this call is to fail (the error is then pending).
    bool Enter(const QString& AName, bool ASafe)
    {
        if (!ASafe && FReal->ExceptionCheck())
            FPending.append(AName);
        if (++FCounts[AName] != FFailNth || AName != FFail)
            return false;
        jclass error = FReal->FindClass(AName == QLatin1String("GetFieldID") ? "java/lang/NoSuchFieldError" : "java/lang/OutOfMemoryError");
        FReal->ThrowNew(error, "injected");
        FReal->DeleteLocalRef(error);
        return true;
    }

    static inline TFailingJniEnv* TheCurrent = nullptr;
    JNIEnv* FReal;
    JNINativeInterface_ FTable{};
    JNIEnv FEnv{};
    JavaVM* FRealVM = nullptr;
    JNIInvokeInterface_ FVMTable{};
    JavaVM FVM{};
    QString FFail;
    int FFailNth = 0;
    QMap<QString, int> FCounts;
    QStringList FPending;
};
