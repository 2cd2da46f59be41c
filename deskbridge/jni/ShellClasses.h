// The shell's classes the bridge calls back into (JNIAppImpl's static methods, the reference
// frames of LegacyReferenceController), held as references that one owner makes and releases.
#pragma once

#include <jni.h>

// References to the two shell classes, looked up through the JNIEnv given at construction (from a
// native method of the shell, that is the shell's own class loader). A class the shell lacks
// stays null and its look-up's exception is cleared. The library's load keeps one and each run
// one (TBridgeProcess says which the callbacks use). Made and destroyed on the shell's UI thread.
class TShellClasses {
public:
    // AWeakController: the frame class as a weak global reference (what the library's load keeps),
    // else a global one. Raises EJNIError "Can't create a global reference" when the JVM cannot
    // make one; nothing is kept then.
    TShellClasses(JNIEnv* AEnv, bool AWeakController);
    // Releases the references (not when the process is ending on a thread the JVM does not know).
    ~TShellClasses();
    TShellClasses(const TShellClasses&) = delete;
    TShellClasses& operator=(const TShellClasses&) = delete;

    // "com/zevcom/client/swt/rcp/JNIAppImpl", target of the static callbacks; null when missing.
    jclass AppImpl() const { return FAppImpl; }
    // "com/zevcom/client/ui/component/reference/LegacyReferenceController"; null when missing.
    jclass LegacyController() const { return FLegacyController; }

    // Releases the references now through AEnv, the calling thread's (the library's unload runs
    // on a thread of its own).
    void Release(JNIEnv* AEnv);

private:
    JNIEnv* FEnv;
    jclass FAppImpl = nullptr;
    jclass FLegacyController = nullptr;
    bool FWeakController;
};

// The classes the bridge's callbacks use (TBridgeProcess's), null when none is in force.
jclass AppImplClass();
jclass LegacyControllerClass();
