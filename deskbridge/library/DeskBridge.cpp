// The bridge host's lifecycle: the start of the client kernel inside the Java shell (the
// application object, the run, the data modules, the kernel object, the splash) and its stop.
#include "deskbridge/library/DeskBridge.h"
#include "deskbridge/library/DeskBridgeRun.h"

#include "deskbridge/forms/LoginForm.h"
#include "deskbridge/forms/MainForm.h"
#include "deskbridge/forms/SplashForm.h"
#include "deskbridge/jni/ShellClasses.h"
#include "deskbridge/kernel/LocalKernel.h"
#include "deskbridge/kernel/RCPIntf.h"
#include "deskbridge/library/FormEmbedding.h"
#include "deskbridge/library/MessageHook.h"
#include "deskbridge/objects/ResultHandlers.h"

#include "common/BootLog.h"
#include "common/ErrorHandler.h"
#include "common/Identity.h"
#include "common/NError.h"
#include "common/forms/WidgetsPresenter.h"
#include "kernel/Cachemngr.h"
#include "kernel/ClientParams.h"
#include "kernel/Clientobject.h"
#include "kernel/Kscomobj.h"
#include "kernel/ProductDM.h"
#include "kernel/Srvlink.h"
#include "kernel/SysDM.h"
#include "platform/DateTime.h"
#include "platform/MainThread.h"
#include "startup/Client_Start.h"
#include "startup/VarsInit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QDate>
#include <QPixmapCache>

namespace {

const char NotStartedText[] = "Ядро клиента не запущено";

// The application object of the library: a widget application on the calling thread, offscreen
// when there is no display. Made once; never destroyed while the process runs.
void EnsureApplication()
{
    // The first start's thread is the bridge's from now on (a test program made the application
    // object on it already).
    TBridgeProcess::Get().AdoptUiThread();
    if (QCoreApplication::instance())
        return;
    ChooseWindowSystem();
    static int argc = 1;
    static char name[] = "deskbridge";
    static char* argv[] = {name, nullptr};
    auto* app = new QApplication(argc, argv);
    // The shell's window is the main window: closing a form of ours never ends anything.
    app->setQuitOnLastWindowClosed(false);
    // No pixmap cache: its flush timer would belong to this thread, and the cache is destroyed
    // as the process ends, on the thread the JVM ends it from (with or without a stop).
    QPixmapCache::setCacheLimit(0);
    InstallWindows();
}

} // namespace

// ---- TDeskBridge --------------------------------------------------------------------------------

TDeskBridge::TDeskBridge(QObject* AParent) : QObject(AParent) {}

TDeskBridge::~TDeskBridge()
{
    for (auto it = FModules.rbegin(); it != FModules.rend(); ++it)
        Cachemngr::CacheManager().UnregisterModule(it->get());
}

TDeskBridge* TDeskBridge::Instance() { return qobject_cast<TDeskBridge*>(TBridgeProcess::Get().Bridge.data()); }

void TDeskBridge::CheckThread() { TBridgeProcess::Get().CheckThread(); }

bool TDeskBridge::Started()
{
    const TDeskBridge* bridge = Instance();
    return bridge && bridge->FRun && bridge->FRun->Started;
}

TDeskBridge& TDeskBridge::Running()
{
    if (!Started())
        throw ENError(QString::fromUtf8(NotStartedText), -1);
    return *Instance();
}

WId TDeskBridge::AppWindowHandle()
{
    const TDeskBridge* bridge = Instance();
    return bridge && bridge->FRun ? bridge->FRun->ShellWindow : 0;
}

TMainForm* TDeskBridge::MainForm() const { return ::MainForm(); }

qint64 TDeskBridge::BudgetID() const { return FRun ? FRun->Session.BudgetID : 0; }

int TDeskBridge::FinYear() const { return FRun ? FRun->Session.FinYear : 0; }

QStringList TDeskBridge::ModuleNames() const
{
    QStringList names;
    for (const auto& module : FModules)
        names.append(module->Name());
    return names;
}

ComPtr<ILocalKernel> TDeskBridge::RequireKernel() const
{
    if (!FRun || !FRun->Kernel)
        throw ENError(QString::fromUtf8(NotStartedText), -1);
    return FRun->Kernel;
}

void TDeskBridge::Start(JNIEnv* AEnv, const QString& AUserName, qint64 ASessionValue, WId AShellWindow)
{
    if (Started())
        throw ENError(QStringLiteral("Ядро клиента уже запущено"), -1);
    EnsureApplication();
    // 3. One bridge per process, owned by the application object; a start after a stop reuses it.
    if (!Instance())
        TBridgeProcess::Get().Bridge = new TDeskBridge(QCoreApplication::instance());
    TDeskBridge& bridge = *Instance();
    bridge.EndRun(); // what a failed start left
    // 1-2. The shell's window stands for the application's while the run lasts; no main form of
    // ours is ever shown.
    bridge.FRun = std::make_unique<TRun>(AEnv, AShellWindow);

    // 4. Server access through the shell; the kernel is hosted by the shell.
    InitBridgeVars();
    Srvlink::Init(ComPtr<ISrvLink>(new TRCPIntf(AEnv, AUserName, ASessionValue)));
    Srvlink::InitializeNoBodyServer();
    IsRCP = true;
    Clientobject::RegisterStdClasses();
    RegisterClientHostClasses();

    bridge.RunStart(AEnv);
    bridge.FRun->Started = true;
}

void TDeskBridge::RunStart(JNIEnv* AEnv)
{
    // 5. The start-up environment of the installation folder (the library's own), with the stop
    // routine as what the end of the user's session runs.
    if (!FEnvironment)
        FEnvironment = std::make_unique<TClientEnvironment>();
    SetProgramFileName(BridgeLibraryFileName());
    StartClientEnvironment(ProgramFileName(), [this] { EndRun(); });

    // Message boxes without an owner carry the application's name (set by the identity of the
    // bridge), not the library's.
    QGuiApplication::setApplicationDisplayName(ApplicationName);

    // 6. The product's client parameters (the exit confirmation among them).
    Platform::PumpEvents();
    ClientParams::Init();

    // 7. The hidden main form, once per process. Its error handler replaces the start-up
    // environment's generic one, which step 5 installed again on a later start.
    TMainForm* mainForm = ::MainForm();
    if (!mainForm) {
        mainForm = new TMainForm;
        mainForm->hide();
    } else {
        mainForm->InstallErrorHandler();
    }

    // 8-13. The splash shows the progress of the caches and is closed on every path.
    OpenSplash();
    try {
        Platform::PumpEvents();
        const TBudgetParams params = ReadBudgetParams(AEnv);
        TSessionContext& session = FRun->Session;
        session.FinYear = params.FinYear;
        session.CurDate = Platform::DateTimeFromQt(QDate::currentDate().startOfDay()); // today, no time of day
        session.BudgetID = params.BudgetID;
        session.UserName = Srvlink::CurrentUserName;
        CreateDataModules();
        Cachemngr::CacheManager().Init(Srvlink::CurrentUserName, session.BudgetID);
        // The main form's client objects come from the system module's store, filled just now.
        mainForm->BindDataSets();
        CreateKernelObject();
    } catch (...) {
        CloseSplash();
        throw;
    }
    CloseSplash();

    // 14.
    TKeyUpHook::Install();
    LogRecord(QStringLiteral("Client kernel started: user %1, budget %2, financial year %3")
                  .arg(Srvlink::CurrentUserName).arg(FRun->Session.BudgetID).arg(FRun->Session.FinYear));
}

void TDeskBridge::CreateDataModules()
{
    if (FModules.empty()) {
        // The system module, the sign module, the standard module, then the product's.
        auto* sys = new TSysDM;
        FModules.emplace_back(sys);
        LogRecord(QStringLiteral("Data module created: ") + sys->Name());
        FModules.emplace_back(new TCachedDataModule(QLatin1String(ProductModules::Sign)));
        auto* standard = new TStdDM;
        FModules.emplace_back(standard);
        LogRecord(QStringLiteral("Data module created: ") + standard->Name());
        for (const char* name : {ProductModules::Budget, ProductModules::Expense, ProductModules::Income, ProductModules::Source,
                                 ProductModules::Client, ProductModules::Planning, ProductModules::Analysis,
                                 ProductModules::Spreadsheet})
            FModules.emplace_back(new TCachedDataModule(QLatin1String(name)));
        TReportProfile::Init();
        FResources = std::make_unique<TResourceModule>();
        FAnalyticalReports = std::make_unique<TAnalyticalReportsModule>();
    }
    const TSessionContext& session = FRun->Session;
    SysDM->CurDate = session.CurDate;
    SysDM->FinYear = session.FinYear;
    SysDM->Budget_ID = session.BudgetID;

    // Enrolment order: the modules a later one reads from come first.
    const auto module = [this](const QString& AName) -> TDataModule* {
        for (const auto& m : FModules)
            if (m->Name() == AName)
                return m.get();
        return nullptr;
    };
    for (const QString& name : {QStringLiteral("SysDM"), QString::fromLatin1(ProductModules::Sign), QStringLiteral("StdDM"),
                                QString::fromLatin1(ProductModules::Expense), QString::fromLatin1(ProductModules::Client),
                                QString::fromLatin1(ProductModules::Source), QString::fromLatin1(ProductModules::Income),
                                QString::fromLatin1(ProductModules::Budget), QString::fromLatin1(ProductModules::Planning),
                                QString::fromLatin1(ProductModules::Analysis), QString::fromLatin1(ProductModules::Spreadsheet)})
        Cachemngr::CacheManager().RegisterModule(module(name));
    Docprocessing::SetVisibilityHandler(Docprocessing::ProductVisibility);
}

void TDeskBridge::CreateKernelObject()
{
    // Through the library's own class factory, as any client of the class would.
    ComPtr<IClassFactory> factory;
    OleCheck(BridgeGetClassObject(&TLocalKernel::ClassID, &IClassFactory::IID_, factory.ReleaseAndGetVoidAddressOf()));
    ComPtr<ILocalKernel> kernel;
    OleCheck(factory->CreateInstance(nullptr, ILocalKernel::IID_, kernel.ReleaseAndGetVoidAddressOf()));
    static_cast<TLocalKernel*>(kernel.Get())->SetMainForm(::MainForm());
    if (FAnalyticalReports)
        FAnalyticalReports->SetLocalKernel(kernel);
    FRun->Kernel = kernel;
}

void TDeskBridge::OpenSplash()
{
    CloseSplash();
    FRun->Splash = new TSplashForm(ProgramFolder());
    FRun->Splash->show();
    QPointer<TSplashForm> splash = FRun->Splash;
    Cachemngr::CacheManager().OnProgress = [splash](int APercent, const QString& AText) {
        if (splash)
            splash->Progress(APercent, AText);
    };
}

void TDeskBridge::CloseSplash()
{
    Cachemngr::CacheManager().OnProgress = nullptr;
    if (FRun && FRun->Splash) {
        FRun->Splash->hide();
        delete FRun->Splash.data();
    }
}

void TDeskBridge::EndRun()
{
    const std::unique_ptr<TRun> run = std::move(FRun);
    if (!run)
        return;
    try {
        std::exception_ptr failure;
        try {
            Cachemngr::CacheManager().Finalize();
        } catch (...) {
            failure = std::current_exception();
        }
        // The kernel goes, and the server session is closed, also when the caches failed. Its
        // objects are closed first: the watchers of the shell's objects and the shell's frames
        // must not outlive the kernel they point to.
        ComPtr<ILocalKernel> kernel = std::exchange(Clientobject::LocalKernel, nullptr);
        if (!kernel)
            kernel = run->Kernel;
        run->Kernel = nullptr;
        if (kernel) {
            try {
                OleCheck(kernel->Close(true));
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
            static_cast<TLocalKernel*>(kernel.Get())->SetMainForm(nullptr);
            if (FAnalyticalReports)
                FAnalyticalReports->SetLocalKernel(nullptr);
        }
        TDocumentResultHandler::FreeAll();
        Srvlink::FinalizeServer();
        if (failure)
            std::rethrow_exception(failure);
    } catch (const EAbort&) {
    } catch (...) {
        ShowApplicationException(std::current_exception());
    }
    // The run's class references go with it.
}

void TDeskBridge::Stop()
{
    // Nothing started, or stopped already: there is nothing to stop, and the shell's stop never
    // fails.
    TDeskBridge* bridge = Instance();
    if (!bridge || !bridge->FRun)
        return;
    bridge->EndRun(); // the run's session context goes with it
    LogRecord(QStringLiteral("Client kernel stopped"));
}

