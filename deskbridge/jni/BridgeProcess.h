// What the library keeps for as long as the process lives, in one object: the Java VM it was
// loaded into, the shell's classes, the thread it runs on, the key hook, the hidden main form,
// the bridge, and the session context of the run in force. Nothing else of the library is kept
// outside a run; the bridge's run (TDeskBridge::TRun) owns the kernel and the session context.
#pragma once

#include <QPointer>
#include <atomic>
#include <jni.h>
#include <thread>

class QObject;
class QWidget;
class TShellClasses;
struct TSessionContext;

class TBridgeProcess {
public:
    // The process's one instance: the JVM loads the library without handing it anything but the
    // VM, so this is where the exports find what an earlier call made.
    static TBridgeProcess& Get();

    TBridgeProcess(const TBridgeProcess&) = delete;
    TBridgeProcess& operator=(const TBridgeProcess&) = delete;

    // The Java VM the library was loaded into (its load stores it; a test that creates one, too).
    JavaVM* VM = nullptr;

    // The shell's classes the library's load found, released by its unload. A plain pointer:
    // nothing of it runs as the process exits, after the JVM may have gone.
    TShellClasses* LoadedClasses = nullptr;
    // The classes of the run in force (looked up through its start's JNIEnv); null between runs.
    const TShellClasses* RunClasses = nullptr;
    // The classes the bridge's callbacks use: the run's, else the load's; null when neither has
    // the class.
    jclass AppImplClass() const;
    jclass LegacyControllerClass() const;

    // The thread of the first start, which made the application object: widgets and the shell's
    // JNIEnv belong to it. Adopted once (the first call's thread); later calls do nothing.
    void AdoptUiThread();
    // Raises ENError when the calling thread is not the adopted one. Any thread passes before the
    // first start. Safe on any thread.
    void CheckThread() const;

    // Qt objects of the process, each owned elsewhere (the application object, or the form
    // itself): the key-release hook, the hidden main form, the bridge host. Null before they are
    // made and after they are gone.
    QPointer<QObject> Hook;
    QPointer<QWidget> MainForm;
    QPointer<QObject> Bridge;

    // The session context of the run in force (owned by the run); null between runs.
    TSessionContext* Session = nullptr;

    // Whether a call of the shell into the library is running: a call made meanwhile (by a shell
    // handler that the running call's event pumping dispatched, or from a callback into the
    // shell) would run inside it, and is refused (TCallScope).
    std::atomic<bool> InCall{false};

private:
    TBridgeProcess() = default;

    std::atomic<std::thread::id> FUiThread;
};
