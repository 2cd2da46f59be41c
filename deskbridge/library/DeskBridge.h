// The bridge host: what the library's exports do. Starts the client kernel inside the Java
// shell's process (server access through the shell, start-up environment, hidden main form,
// splash, data modules, caches, the local kernel, the key hook) and stops it; opens, closes and
// notifies client objects by name and path; switches the budget; pumps the Qt events. Everything
// runs on the shell's UI thread, the thread that called the first start.
#pragma once

#include "deskbridge/library/BridgeClassFactory.h"
#include "deskbridge/library/BudgetParams.h"
#include "kernel/ClientHostIntf.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>
#include <jni.h>
#include <memory>

class TAnalyticalReportsModule;
class TClientEnvironment;
class TDataModule;
class TMainForm;
class TResourceModule;
class TSplashForm;
class TSysDM;
class TStdDM;

// The bridge of the process. Two lifetimes meet here:
// - the process's: the application object, the hidden main form, the data modules, the resource
//   and analytical-reports modules and the key hook are made by the first start and kept until
//   the process ends (the kernel's packages expect them once per process); the main form, the
//   hook and the bridge itself are found through TBridgeProcess;
// - a start's (TRun, DeskBridgeRun.h): the shell's classes, the server access through the shell,
//   the kernel object, the splash, the shell's window handle and the session context with the
//   budget and year. A start makes it, the stop routine ends it; a failed start leaves it, so
//   that the stop releases what that start made.
// Every call runs on the thread that made the application object (the first start's). The work
// is split by job: the lifecycle (DeskBridge.cpp), the budget the shell gives (BudgetParams.cpp),
// the commands on the kernel's objects (ObjectCommands.cpp), the event pump (MessagePump.cpp).
class TDeskBridge final : public QObject {
    Q_OBJECT

public:
    // The bridge of the process: made by the first start, owned by the application object,
    // kept until the process ends. Null before.
    static TDeskBridge* Instance();
    // True between a successful start and the next stop.
    static bool Started();
    // The running bridge; raises ENError "Ядро клиента не запущено" before a start, after a stop or
    // after a failed start.
    static TDeskBridge& Running();

    // The start sequence with the export's JNIEnv. Creates the application object (offscreen
    // without a display) and the bridge on the first call. Raises on failure and then leaves
    // what it made; the bridge is not started. Raises ENError "Ядро клиента уже запущено" when it
    // runs already. What a failed start left is released before the next start.
    static void Start(JNIEnv* AEnv, const QString& AUserName, qint64 ASessionValue, WId AShellWindow);
    // The stop routine (see EndRun); afterwards the application window handle is the one before
    // the start. Without a start to stop (before any, or stopped already) it does nothing. Never
    // raises: the stop routine shows its errors.
    static void Stop();
    // Raises ENError when the calling thread is not the first start's, where the application
    // object lives: widgets and the shell's JNIEnv belong to that thread. Any thread passes
    // before the first start. Safe on any thread (TBridgeProcess::CheckThread).
    static void CheckThread();
    // Processes what is pending (deferred deletes included); with nothing pending waits for the
    // next event, at most AWaitMs. Nothing while no shell window handle is set.
    static void HandleMessage(int AWaitMs = 50);
    // The application window handle: the shell's from a start (a failed one too) to its stop,
    // else 0.
    static WId AppWindowHandle();

    // The kernel's module; raises ENError "Объект не загружен" when the kernel has none.
    void OpenModule(const QString& AName, const QString& AParams, WId AParent);
    // The key "<name>:<params with blanks as '_'>": refreshes the kernel's child of that name, or
    // creates the object under it and embeds its form; shows it and returns the key.
    QString OpenObject(const QString& AName, const QString& AParams, WId AParent);
    // A document watched for the shell's handler: loaded with ADocumentID, shown; its name.
    QString OpenDocument(JNIEnv* AEnv, jobject AHandler, const QString& AClassName, const QString& AParams, qint64 ADocumentID);
    // The kernel's child AChildName, else a reference AReferenceName watched for the handler;
    // shown.
    void OpenReference(JNIEnv* AEnv, jobject AHandler, const QString& AChildName, const QString& AReferenceName,
                       const QString& AParams, const QString& AFieldNames);
    // Closes the object of the path and takes it out of the naming tree; an unknown path does
    // nothing.
    void CloseClientObject(const QString& APath);
    // DispatchEvent(ACode) on the object of the path; an unknown path does nothing.
    void NotifyEvent(const QString& APath, int ACode);
    // Reloads the caches for another budget with the splash as progress; the splash is closed
    // and the progress callback detached on every path.
    void ChangeCurrentBudget(qint64 ABudgetID);

    // The object at a backslash-separated path below the kernel (delimited-text rules: blanks
    // also separate, quotes group); null at the first missing step.
    ComPtr<IClientObject> ResolvePath(const QString& APath) const;

    // The budget and year of the run's session context (0 without a run): what the shell gave,
    // a budget change or a re-login set last.
    qint64 BudgetID() const;
    int FinYear() const;
    // The data modules in the order they were created, by component name.
    QStringList ModuleNames() const;
    TMainForm* MainForm() const;

private:
    class TRun;

    explicit TDeskBridge(QObject* AParent);
    ~TDeskBridge() override;

    // Steps 5 to 14 of the start, for the run made by step 4.
    void RunStart(JNIEnv* AEnv);
    // getBudgetParams of the shell, parsed (the current year as the default).
    static TBudgetParams ReadBudgetParams(JNIEnv* AEnv);
    void CreateDataModules();
    void CreateKernelObject();
    // The stop routine, ending the current run (nothing without one): the caches are finalised,
    // the kernel's objects closed and the kernel released also when that fails, the watched
    // documents let go, the server session closed, then the run's class references released. An
    // abort is ignored; any other error is shown and not raised.
    void EndRun();
    // The kernel of the running start; raises "Ядро клиента не запущено" without one.
    ComPtr<ILocalKernel> RequireKernel() const;
    // Shows the splash as the cache manager's progress; closed by CloseSplash.
    void OpenSplash();
    void CloseSplash();

    std::unique_ptr<TRun> FRun;
    std::unique_ptr<TClientEnvironment> FEnvironment;
    std::vector<std::unique_ptr<TDataModule>> FModules; // in creation order
    std::unique_ptr<TResourceModule> FResources;
    std::unique_ptr<TAnalyticalReportsModule> FAnalyticalReports;
};
