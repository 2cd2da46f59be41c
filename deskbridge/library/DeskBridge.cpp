// The bridge host: start and stop of the client kernel inside the Java shell, and the work of the
// library's exports.
#include "deskbridge/library/DeskBridge.h"

#include "deskbridge/forms/LoginForm.h"
#include "deskbridge/forms/MainForm.h"
#include "deskbridge/forms/SplashForm.h"
#include "deskbridge/jni/ShellClasses.h"
#include "deskbridge/kernel/LocalKernel.h"
#include "deskbridge/kernel/RCPIntf.h"
#include "deskbridge/kernel/SessionContext.h"
#include "deskbridge/library/FormEmbedding.h"
#include "deskbridge/library/MessageHook.h"
#include "deskbridge/objects/RcpObjects.h"
#include "deskbridge/objects/ResultHandlers.h"

#include "common/BootLog.h"
#include "common/DelimitedText.h"
#include "common/ErrorHandler.h"
#include "common/Identity.h"
#include "common/NDataTypes.h"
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

#include <QAbstractEventDispatcher>
#include <algorithm>
#include <atomic>
#include <thread>
#include <QApplication>
#include <QGuiApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QPixmapCache>
#include <QTimer>
#include <QWidget>
#include <dlfcn.h>

namespace {

// The bridge of the process (made by the first start, owned by the application object).
QPointer<TDeskBridge> TheBridge;
// The thread of the first start, which made the application object; the default id (no thread)
// before.
std::atomic<std::thread::id> UiThread;

const char NotStartedText[] = "Ядро клиента не запущено";

// The application object of the library: a widget application on the calling thread, offscreen
// when there is no display. Made once; never destroyed while the process runs.
void EnsureApplication()
{
    // The first start's thread is the bridge's from now on (a test program made the application
    // object on it already).
    std::thread::id none;
    UiThread.compare_exchange_strong(none, std::this_thread::get_id());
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

TBudgetParams ParseBudgetParams(const QString& AText, int ADefaultYear)
{
    TBudgetParams params;
    params.FinYear = ADefaultYear;
    // A name given twice counts with its first value, as the shell's name-value lists read.
    bool budgetSeen = false, yearSeen = false;
    for (const QString& item : SplitDelimitedText(AText, QLatin1Char(','))) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString name = item.left(eq);
        const QString value = item.mid(eq + 1);
        bool ok = true;
        if (!budgetSeen && name.compare(QLatin1String("BUDGET_ID"), Qt::CaseInsensitive) == 0) {
            params.BudgetID = value.trimmed().toLongLong(&ok);
            budgetSeen = true;
        } else if (!yearSeen && name.compare(QLatin1String("FINYEAR"), Qt::CaseInsensitive) == 0) {
            params.FinYear = value.trimmed().toInt(&ok);
            yearSeen = true;
        }
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(value));
    }
    return params;
}

QString BridgeLibraryFileName()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&BridgeLibraryFileName), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
}

HRESULT BridgeGetClassObject(const CLSID* AClassID, const IID* AIID, void** AObject)
{
    return ComGetClassObject(AClassID, AIID, AObject,
                             {{TLocalKernel::ClassID, CreateLocalKernel},
                              {TRcpReference::ClassID, ComCreatorOf<TRcpReference>()},
                              {TRcpDocument::ClassID, ComCreatorOf<TRcpDocument>()}});
}

// ---- TDeskBridge --------------------------------------------------------------------------------

// What one start made, and the stop routine ends: the shell's classes (looked up through the
// start's JNIEnv, so from the shell's own class loader), the shell's window handle, the kernel
// object and the budget the shell gave. The server access through the shell is installed in the
// kernel by the start and closed by the stop routine.
class TDeskBridge::TRun {
public:
    TRun(JNIEnv* AEnv, WId AShellWindow) : Classes(AEnv, false), ShellWindow(AShellWindow) {}

    TShellClasses Classes;
    const WId ShellWindow;
    ComPtr<ILocalKernel> Kernel;
    qint64 BudgetID = 0;
    int FinYear = 0;
    bool Started = false; // every step of the start succeeded
};

TDeskBridge::TDeskBridge(QObject* AParent) : QObject(AParent) {}

TDeskBridge::~TDeskBridge()
{
    for (auto it = FModules.rbegin(); it != FModules.rend(); ++it)
        Cachemngr::CacheManager().UnregisterModule(it->get());
}

TDeskBridge* TDeskBridge::Instance() { return TheBridge; }

void TDeskBridge::CheckThread()
{
    const std::thread::id ui = UiThread;
    if (ui != std::thread::id() && ui != std::this_thread::get_id())
        throw ENError(QStringLiteral("Ядро клиента запущено в другом потоке; вызывайте его из потока, который его запустил"), -1);
}

bool TDeskBridge::Started() { return TheBridge && TheBridge->FRun && TheBridge->FRun->Started; }

TDeskBridge& TDeskBridge::Running()
{
    if (!Started())
        throw ENError(QString::fromUtf8(NotStartedText), -1);
    return *TheBridge;
}

WId TDeskBridge::AppWindowHandle() { return TheBridge && TheBridge->FRun ? TheBridge->FRun->ShellWindow : 0; }

TMainForm* TDeskBridge::MainForm() const { return FMainForm; }

qint64 TDeskBridge::BudgetID() const { return FRun ? FRun->BudgetID : 0; }

int TDeskBridge::FinYear() const { return FRun ? FRun->FinYear : 0; }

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
    if (!TheBridge)
        TheBridge = new TDeskBridge(QCoreApplication::instance());
    TDeskBridge& bridge = *TheBridge;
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
    if (!FMainForm) {
        FMainForm = new TMainForm;
        FMainForm->hide();
    } else {
        FMainForm->InstallErrorHandler();
    }

    // 8-13. The splash shows the progress of the caches and is closed on every path.
    OpenSplash();
    try {
        Platform::PumpEvents();
        ReadBudgetParams(AEnv);
        TSessionContext& session = SessionContext();
        session.FinYear = FRun->FinYear;
        session.CurDate = Platform::DateTimeFromQt(QDate::currentDate().startOfDay()); // today, no time of day
        session.BudgetID = FRun->BudgetID;
        session.UserName = Srvlink::CurrentUserName;
        CreateDataModules();
        Cachemngr::CacheManager().Init(Srvlink::CurrentUserName, FRun->BudgetID);
        // The main form's client objects come from the system module's store, filled just now.
        FMainForm->BindDataSets();
        CreateKernelObject();
    } catch (...) {
        CloseSplash();
        throw;
    }
    CloseSplash();

    // 14.
    TKeyUpHook::Install();
    LogRecord(QStringLiteral("Client kernel started: user %1, budget %2, financial year %3")
                  .arg(Srvlink::CurrentUserName).arg(FRun->BudgetID).arg(FRun->FinYear));
}

void TDeskBridge::ReadBudgetParams(JNIEnv* AEnv)
{
    TJNIEnv env(AEnv);
    const jclass cls = AppImplClass();
    const jmethodID method = cls ? env.GetStaticMethodID(cls, "getBudgetParams", "()Ljava/lang/String;") : nullptr;
    if (!method) {
        env.ExceptionClear();
        throw EJNIError(QStringLiteral("Can't find method: getBudgetParams"));
    }
    TLocal text(AEnv, env.CallStaticObjectMethodA(cls, method, nullptr));
    env.CheckJavaException();
    const TBudgetParams params = ParseBudgetParams(env.ReadUtfText(text.Get<jstring>()), QDate::currentDate().year());
    FRun->BudgetID = params.BudgetID;
    FRun->FinYear = params.FinYear;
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
    const TSessionContext& session = SessionContext();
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
    static_cast<TLocalKernel*>(kernel.Get())->SetMainForm(FMainForm);
    if (FAnalyticalReports)
        FAnalyticalReports->SetLocalKernel(kernel);
    FRun->Kernel = kernel;
}

void TDeskBridge::OpenSplash()
{
    CloseSplash();
    FSplash = new TSplashForm(ProgramFolder());
    FSplash->show();
    QPointer<TSplashForm> splash = FSplash;
    Cachemngr::CacheManager().OnProgress = [splash](int APercent, const QString& AText) {
        if (splash)
            splash->Progress(APercent, AText);
    };
}

void TDeskBridge::CloseSplash()
{
    Cachemngr::CacheManager().OnProgress = nullptr;
    if (FSplash) {
        FSplash->hide();
        delete FSplash.data();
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
    if (!TheBridge || !TheBridge->FRun)
        throw ENError(QString::fromUtf8(NotStartedText), -1);
    TheBridge->EndRun();
    SessionContext() = TSessionContext();
    LogRecord(QStringLiteral("Client kernel stopped"));
}

void TDeskBridge::HandleMessage(int AWaitMs)
{
    if (!AppWindowHandle() || !QCoreApplication::instance())
        return;
    // Objects whose deletion was deferred go now: there is no event loop of ours to return to.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || dispatcher->processEvents(QEventLoop::AllEvents))
        return;
    // Nothing was pending: wait for the next event, but only so long, so that a shell loop
    // without a native event source of its own never hangs here.
    QTimer bound;
    bound.setSingleShot(true);
    bound.start(AWaitMs);
    dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

ComPtr<IClientObject> TDeskBridge::ResolvePath(const QString& APath) const
{
    ComPtr<IClientObject> object(RequireKernel().Get());
    for (const QString& segment : SplitDelimitedText(APath, QLatin1Char('\\'))) {
        ComPtr<IClientObject> next;
        OleCheck(object->get_Children(segment, next.ReleaseAndGetAddressOf()));
        object = next;
        if (!object)
            break;
    }
    return object;
}

namespace {

// Embeds the form of AObject into AParent when the object has one.
void EmbedObjectForm(IClientObject* AObject, WId AParent)
{
    if (!AParent)
        return;
    ComPtr<IFormOwner> owner;
    if (Failed(AObject->QueryInterface(IFormOwner::IID_, owner.ReleaseAndGetVoidAddressOf())) || !owner)
        return;
    QWidget* form = nullptr;
    if (owner->GetForm(form) == S_OK && form)
        EmbedForm(form, AParent);
}

} // namespace

void TDeskBridge::OpenModule(const QString& AName, const QString& AParams, WId AParent)
{
    const ComPtr<ILocalKernel> kernel = RequireKernel();
    ComPtr<IClientObject> object;
    OleCheck(kernel->CreateModule(AName, AParams, object.ReleaseAndGetAddressOf()));
    if (!object)
        throw ENError(QStringLiteral("Объект не загружен"), -1);
    EmbedObjectForm(object.Get(), AParent);
    OleCheck(object->Show());
}

QString TDeskBridge::OpenObject(const QString& AName, const QString& AParams, WId AParent)
{
    const ComPtr<ILocalKernel> kernel = RequireKernel();
    const QString key = AName + QLatin1Char(':') + QString(AParams).replace(QLatin1Char(' '), QLatin1Char('_'));
    ComPtr<IClientObject> object;
    OleCheck(kernel->get_Children(key, object.ReleaseAndGetAddressOf()));
    if (object) {
        bool processed = false;
        OleCheck(object->NotifyEvent(object.Get(), coRefresh, AParams, processed));
    } else {
        OleCheck(kernel->CreateObject(AName, kernel.Get(), key, AParams, object.ReleaseAndGetAddressOf()));
        if (!object)
            throw ENError(QStringLiteral("Объект не загружен"), -1);
        EmbedObjectForm(object.Get(), AParent);
    }
    OleCheck(object->Show());
    return key;
}

QString TDeskBridge::OpenDocument(JNIEnv* AEnv, jobject AHandler, const QString& AClassName, const QString& AParams,
                                  qint64 ADocumentID)
{
    RequireKernel();
    // The handler is where the document's events go; without one the first event would reach a null object.
    if (!AHandler)
        throw ENError(QStringLiteral("Не задан обработчик событий оболочки для документа %1").arg(AClassName), -1);
    const ComPtr<TDocumentResultHandler> handler = TDocumentResultHandler::Create(AEnv, AHandler, AClassName, AParams, ADocumentID);
    try {
        const ComPtr<IDocument> document = handler->GetDocument();
        qint64 loaded = 0;
        OleCheck(document->Load(ADocumentID * CurrencyScale, 0, loaded));
        QString name;
        OleCheck(document->get_Name(name));
        OleCheck(document->Show());
        return name;
    } catch (...) {
        // The shell got no document to watch: the handler, the shell handler's reference and
        // any document made for it go now.
        handler->Abandon();
        throw;
    }
}

void TDeskBridge::OpenReference(JNIEnv* AEnv, jobject AHandler, const QString& AChildName, const QString& AReferenceName,
                                const QString& AParams, const QString& AFieldNames)
{
    const ComPtr<ILocalKernel> kernel = RequireKernel();
    ComPtr<IClientObject> object;
    OleCheck(kernel->get_Children(AChildName, object.ReleaseAndGetAddressOf()));
    if (!object) {
        // A new reference sends its pick to the handler; an open one keeps the handler it has.
        if (!AHandler)
            throw ENError(QStringLiteral("Не задан обработчик событий оболочки для справочника %1").arg(AReferenceName), -1);
        const ComPtr<TReferenceResultHandler> handler =
            TReferenceResultHandler::Create(AEnv, AHandler, AReferenceName, AParams, AFieldNames, AChildName);
        try {
            object = ComPtr<IClientObject>(handler->GetReference().Get());
        } catch (...) {
            // The handler holds itself until its reference goes; without one it goes now.
            bool processed = false;
            handler->NotifyEvent(nullptr, coDestroy, QVariant(), processed);
            throw;
        }
    }
    OleCheck(object->Show());
}

void TDeskBridge::CloseClientObject(const QString& APath)
{
    const ComPtr<ILocalKernel> kernel = RequireKernel();
    // A path without a name leads to the kernel itself, which only the stop closes.
    const QStringList segments = SplitDelimitedText(APath, QLatin1Char('\\'));
    if (std::all_of(segments.begin(), segments.end(), [](const QString& ASegment) { return ASegment.isEmpty(); }))
        return;
    const ComPtr<IClientObject> object = ResolvePath(APath);
    if (!object)
        return;
    ComPtr<IClientObject> parent;
    OleCheck(object->get_Parent(parent.ReleaseAndGetAddressOf()));
    QString name;
    OleCheck(object->get_Name(name));
    OleCheck(object->Close(true));
    // The object leaves the naming tree (closing has done so already for a kernel object; asking
    // the parent first would make a registered module of that name anew).
    if (parent)
        OleCheck(parent->put_Children(name, nullptr));
    else
        OleCheck(kernel->put_Children(APath, nullptr));
}

void TDeskBridge::NotifyEvent(const QString& APath, int ACode)
{
    const ComPtr<IClientObject> object = ResolvePath(APath);
    if (!object)
        return;
    bool processed = false;
    OleCheck(object->DispatchEvent(TEventCode(ACode), QVariant(), processed));
}

void TDeskBridge::ChangeCurrentBudget(qint64 ABudgetID)
{
    RequireKernel();
    OpenSplash();
    try {
        Platform::PumpEvents();
        Cachemngr::CacheManager().ChangeCurrentBudget(ABudgetID);
    } catch (...) {
        CloseSplash();
        throw;
    }
    CloseSplash();
    FMainForm->BindDataSets();
    FRun->BudgetID = ABudgetID;
    SessionContext().BudgetID = ABudgetID;
}
