// The bridge host: what the library's exports do. Starts the client kernel inside the Java
// shell's process (server access through the shell, start-up environment, hidden main form,
// splash, data modules, caches, the local kernel, the key hook) and stops it; opens, closes and
// notifies client objects by name and path; switches the budget; pumps the Qt events. Everything
// runs on the shell's UI thread, the thread that called the first start.
#pragma once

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

// The budget and year the shell starts the kernel with: getBudgetParams' comma-delimited
// "name=value" pairs (blanks also separate, double quotes group; names in any case). Without
// "BUDGET_ID" the budget is 0, without "FINYEAR" the year is ADefaultYear. Raises EConvertError
// for a value that is no whole number.
struct TBudgetParams {
    qint64 BudgetID = 0;
    int FinYear = 0;
};
TBudgetParams ParseBudgetParams(const QString& AText, int ADefaultYear);

// The library's own file (dladdr on its code), or the test program's when the bridge is linked
// into one: the installation folder is its folder.
QString BridgeLibraryFileName();

// The class factories of the library's classes _LocalKernel (one instance), _RcpReference and
// _RcpDocument: what DllGetClassObject answers. Never throws.
HRESULT BridgeGetClassObject(const CLSID* AClassID, const IID* AIID, void** AObject);

class TDeskBridge final : public QObject {
    Q_OBJECT

public:
    // The bridge of the process: made by the first start, owned by the application object,
    // kept (with its modules, main form and hook) until the process ends. Null before.
    static TDeskBridge* Instance();
    // True between a successful start and the next stop.
    static bool Started();
    // The running bridge; raises ENError "Ядро клиента не запущено" before a start, after a stop or
    // after a failed start.
    static TDeskBridge& Running();

    // The start sequence with the export's JNIEnv. Creates the application object (offscreen
    // without a display) on the first call. Raises on failure and then leaves what it made; the
    // bridge is not started. Raises ENError when it runs already.
    static void Start(JNIEnv* AEnv, const QString& AUserName, qint64 ASessionValue, WId AShellWindow);
    // The stop routine, then the application window handle the start found. The server session
    // is closed even when finalising the caches fails; an abort is ignored, any other error is
    // shown and not raised.
    static void Stop();
    // Processes what is pending (deferred deletes included); with nothing pending waits for the
    // next event, at most AWaitMs. Nothing while no shell window handle is set.
    static void HandleMessage(int AWaitMs = 50);
    // The application window handle (the shell's between start and stop, else 0).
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

    qint64 BudgetID() const { return FBudgetID; }
    int FinYear() const { return FFinYear; }
    // The data modules in the order they were created, by component name.
    QStringList ModuleNames() const;
    TMainForm* MainForm() const;

private:
    explicit TDeskBridge(QObject* AParent);
    ~TDeskBridge() override;

    void RunStart(JNIEnv* AEnv, const QString& AUserName, qint64 ASessionValue);
    void ReadBudgetParams(JNIEnv* AEnv);
    void CreateDataModules();
    void CreateKernelObject();
    // Shows the splash as the cache manager's progress; closed by CloseSplash.
    void OpenSplash();
    void CloseSplash();
    static void StopRoutine();

    qint64 FBudgetID = 0;
    int FFinYear = 0;
    std::unique_ptr<TClientEnvironment> FEnvironment;
    QPointer<TMainForm> FMainForm;
    QPointer<TSplashForm> FSplash;
    std::vector<std::unique_ptr<TDataModule>> FModules; // in creation order
    std::unique_ptr<TResourceModule> FResources;
    std::unique_ptr<TAnalyticalReportsModule> FAnalyticalReports;
};
