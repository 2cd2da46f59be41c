// What one start of the kernel made and its stop ends (the bridge's own units only).
#pragma once

#include "deskbridge/jni/BridgeProcess.h"
#include "deskbridge/jni/ShellClasses.h"
#include "deskbridge/kernel/SessionContext.h"
#include "deskbridge/library/DeskBridge.h"

#include <QPointer>

class TSplashForm;

// The run: the shell's classes (looked up through the start's JNIEnv, so from the shell's own
// class loader), the shell's window handle, the kernel object, the splash while it shows, and the
// session context — the budget, year, date and user the shell gave, as the re-login dialog
// changes them later; every reader of the budget and year reads them there. While the run lives
// the process object points to its classes and its session context. A start makes it, the stop
// routine ends it; a failed start leaves it, so that the stop releases what that start made.
class TDeskBridge::TRun {
public:
    TRun(JNIEnv* AEnv, WId AShellWindow) : Classes(AEnv, false), ShellWindow(AShellWindow)
    {
        TBridgeProcess& process = TBridgeProcess::Get();
        process.RunClasses = &Classes;
        process.Session = &Session;
    }
    ~TRun()
    {
        TBridgeProcess& process = TBridgeProcess::Get();
        if (process.RunClasses == &Classes)
            process.RunClasses = nullptr;
        if (process.Session == &Session)
            process.Session = nullptr;
    }
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

    TShellClasses Classes;
    const WId ShellWindow;
    ComPtr<ILocalKernel> Kernel;
    QPointer<TSplashForm> Splash;
    TSessionContext Session;
    bool Started = false; // every step of the start succeeded
};
