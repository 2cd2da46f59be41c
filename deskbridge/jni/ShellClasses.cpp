// The shell's classes the bridge calls back into.
#include "deskbridge/jni/ShellClasses.h"

#include "deskbridge/jni/BridgeProcess.h"
#include "deskbridge/jni/JNIEnvWrapper.h"

#include <utility>

namespace {

// A new reference to the class AName, or null when the shell has no such class.
jclass Keep(JNIEnv* AEnv, const char* AName, bool AWeak)
{
    jclass local = AEnv->FindClass(AName);
    if (!local) {
        AEnv->ExceptionClear(); // the NoClassDefFoundError of the look-up
        return nullptr;
    }
    jobject kept = AWeak ? AEnv->NewWeakGlobalRef(local) : AEnv->NewGlobalRef(local);
    AEnv->DeleteLocalRef(local);
    if (!kept) {
        AEnv->ExceptionClear();
        throw EJNIError(QStringLiteral("Can't create a global reference"));
    }
    return static_cast<jclass>(kept);
}

} // namespace

TShellClasses::TShellClasses(JNIEnv* AEnv, bool AWeakController) : FEnv(AEnv), FWeakController(AWeakController)
{
    try {
        FAppImpl = Keep(AEnv, "com/zevcom/client/swt/rcp/JNIAppImpl", false);
        FLegacyController = Keep(AEnv, "com/zevcom/client/ui/component/reference/LegacyReferenceController", AWeakController);
    } catch (...) {
        Release(AEnv);
        throw;
    }
}

TShellClasses::~TShellClasses()
{
    if (JNIEnvUsable(FEnv))
        Release(FEnv);
    // else the process is ending on a thread the JVM does not know; the JVM goes with it
}

void TShellClasses::Release(JNIEnv* AEnv)
{
    if (FAppImpl)
        AEnv->DeleteGlobalRef(std::exchange(FAppImpl, nullptr));
    if (FLegacyController) {
        if (FWeakController)
            AEnv->DeleteWeakGlobalRef(std::exchange(FLegacyController, nullptr));
        else
            AEnv->DeleteGlobalRef(std::exchange(FLegacyController, nullptr));
    }
}

jclass AppImplClass() { return TBridgeProcess::Get().AppImplClass(); }
jclass LegacyControllerClass() { return TBridgeProcess::Get().LegacyControllerClass(); }
