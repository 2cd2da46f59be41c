// The start-up environment every client program runs.
#include "startup/Client_Start.h"

#include "startup/KsParamStr.h"
#include "startup/VarsInit.h"
#include "common/ClientIniParams.h"
#include "common/DelimitedText.h"
#include "common/ErrorHandler.h"
#include "common/KsComObj.h"
#include "common/KsFileUtils.h"
#include "common/TFileVersionInfo.h"
#include "common/Utils.h"
#include "platform/EventGuard.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/FormatSettings.h"
#include "platform/InstanceChannel.h"
#include "platform/NamedMutex.h"
#include "platform/Names.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/SessionEnd.h"
#include "platform/MainThread.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <memory>
#include <utility>

// Prepares a client program before its own work starts and releases what it holds at the end.
// StartClientEnvironment runs the steps in an order where each feeds the next: the INI path
// selects the libraries, the switches and file version give the instance and registry names, and
// those names serve the instance channel, the mutex and the settings step. Results that other
// units read go into shared globals, while what must be released or replaced lives in this state,
// owned by the current TClientEnvironment. The free functions reach it through Current(), so an
// environment must exist before they run.
struct TClientEnvironment::TState {
    TStartupStep SettingsStep;
    TShutdownProc OnShutdown;
    QString InstanceMutexName;
    QString ApplicationHelpFile;
    // Does not own the channel. It turns null if the channel is destroyed elsewhere, so a later
    // delete through it does nothing.
    QPointer<Platform::TInstanceChannel> Channel;
    // Null until IsInstanceRunning(true) has newly taken the mutex; holding the pointer is what
    // holds the mutex.
    std::unique_ptr<Platform::TNamedMutex> InstanceMutex;
    std::unique_ptr<Platform::TNamedMutex> UpdaterMutex;
};

namespace {

// Set by the constructor and cleared by the destructor. It has no lock, hence the main-thread
// rule.
TClientEnvironment* CurrentEnvironment = nullptr;

TClientEnvironment::TState& State() { return TClientEnvironment::Current().State(); }
TStartupStep& SettingsStep() { return State().SettingsStep; }
QPointer<Platform::TInstanceChannel>& Channel() { return TClientEnvironment::Current().State().Channel; }
std::unique_ptr<Platform::TNamedMutex>& InstanceMutex() { return TClientEnvironment::Current().State().InstanceMutex; }
std::unique_ptr<Platform::TNamedMutex>& UpdaterMutex() { return TClientEnvironment::Current().State().UpdaterMutex; }

// The registry store takes key paths without the trailing separator our paths carry.
QString StoreKey(const QString& APath)
{
    // Works on a copy, so the caller's path keeps its separator: "\Software\ZEV\VKT2\7.3\" becomes
    // "\Software\ZEV\VKT2\7.3". The leading "\" stays.
    QString key = APath;
    while (key.endsWith(QLatin1Char('\\')))
        key.chop(1);
    return key;
}

// Restores the current directory when it goes out of scope.
class TCurrentDirGuard {
public:
    TCurrentDirGuard() : FDir(Platform::GetCurrentDir()) {}
    // Runs during unwinding too, so a registration error does not leave the process in the program
    // folder.
    ~TCurrentDirGuard() { Platform::SetCurrentDir(FDir); }
    TCurrentDirGuard(const TCurrentDirGuard&) = delete;
    TCurrentDirGuard& operator=(const TCurrentDirGuard&) = delete;

private:
    QString FDir;
};

// Restores and raises the program's windows (the second start's message).
void BringToFront()
{
    // Without a GUI application there are no windows to ask for.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow* window : windows) {
        // Windows the program has hidden stay hidden; showing them here would open them unasked.
        if (!window->isVisible())
            continue;
        // Restricted to minimized windows, because showNormal would also take a window out of its
        // maximized or full-screen state.
        if (window->windowStates() & Qt::WindowMinimized)
            window->showNormal();
        window->raise();
        window->requestActivate();
    }
}

} // namespace

TClientEnvironment::TClientEnvironment() : FState(std::make_unique<TState>())
{
    Platform::AssertMainThread();
    // Throwing before the assignment keeps the first environment current: the destructor, which
    // clears the pointer, does not run for an object whose constructor threw.
    if (CurrentEnvironment)
        throw Exception(QStringLiteral("A client start-up environment exists already"));
    CurrentEnvironment = this;
}

TClientEnvironment::~TClientEnvironment()
{
    // Must come before the pointer is cleared. FinishClientEnvironment finds the channel through
    // Current() and returns early without one, and the channel is not freed by FState.
    FinishClientEnvironment();
    CurrentEnvironment = nullptr;
}

TClientEnvironment& TClientEnvironment::Current()
{
    if (!CurrentEnvironment)
        throw Exception(QStringLiteral("The client start-up environment has not been created"));
    return *CurrentEnvironment;
}

TShutdownProc OnShutdown()
{
    // Returns a copy, so a procedure that calls SetOnShutdown while it runs does not destroy
    // itself.
    return State().OnShutdown;
}

void SetOnShutdown(TShutdownProc AProc)
{
    State().OnShutdown = std::move(AProc);
}

QString InstanceMutexName()
{
    return State().InstanceMutexName;
}

QString ApplicationHelpFile()
{
    return State().ApplicationHelpFile;
}

TStartupStep SetUpdaterSettingsStep(TStartupStep AStep)
{
    // Hands the old step back so that the caller can put it in place again later.
    return std::exchange(SettingsStep(), std::move(AStep));
}

namespace {
QString TheProgramFileName;
}

QString ProgramFileName()
{
    return TheProgramFileName.isEmpty() ? Platform::ExecutableFileName() : TheProgramFileName;
}

void SetProgramFileName(const QString& AFileName) { TheProgramFileName = AFileName; }

QString ProgramFolder()
{
    if (TheProgramFileName.isEmpty())
        return Platform::ExecutableFolder();
    // Keeps the "/" itself: in "/opt/app/lib.so" the last one is at index 8, so the first 9
    // characters, "/opt/app/", remain. A name without "/" gives an empty folder.
    return TheProgramFileName.left(TheProgramFileName.lastIndexOf(QLatin1Char('/')) + 1);
}

QString JoinNames(const QString& A, const QString& B)
{
    if (B.isEmpty())
        return A;
    if (A.isEmpty())
        return B;
    return A + QLatin1Char('_') + B;
}

void StartClientEnvironment(const QString& AFileName, TShutdownProc AOnShutdown)
{
    InstallApplicationErrorHandler();
    // Set before InitInstanceMessage installs the session-end handler, so an early session end
    // already finds the procedure.
    SetOnShutdown(std::move(AOnShutdown));
    // The right side reads IniFileName while it is still the bare default name, then the full path
    // replaces it. A path given with /INI is taken as it stands, and a bare /INI leaves the name
    // empty.
    IniFileName = GetParamValue(QStringLiteral("/INI"), ProgramFolder() + IniFileName);

    // Both conditions count: updater code running inside an executable of another name still
    // registers the libraries.
    const bool updaterItself = StartupKind == TStartupKind::Updater
        && Platform::ExtractFileName(Platform::ExecutableFileName()).toLower() == Platform::UpdaterFileName.toLower();
    if (!updaterItself)
        RegisterLibraries();

    // Comes before the channel, whose name contains InstanceName, and before the settings step,
    // which may read RegRootKeyPath.
    InitInstance(AFileName);
    if (!IsRCP)
        InitInstanceMessage();
    if (SettingsStep())
        SettingsStep()();
    // The Windows client also turns off window ghosting here; windows here have no such thing.
    InitApplicationSettings();
}

void RegisterLibraries()
{
    QStringList masks;
    if (!IniFileName.isEmpty() && Platform::FileExists(IniFileName))
        masks = SplitDelimitedText(GetClientIniParam(QStringLiteral("LibPath")).trimmed(), QLatin1Char(';'));
    // Masks from the INI replace the default set instead of adding to it.
    if (!masks.isEmpty()) {
        // Relative masks resolve against the program folder.
        TCurrentDirGuard guard;
        Platform::SetCurrentDir(ProgramFolder());
        for (const QString& mask : masks) {
            if (!mask.isEmpty())
                ProcessFiles(QString(), mask);
        }
        return;
    }
    // Controls keep their ".ocx" name on this platform too: a plain "*.so" would take in every
    // library beside the program, most of which carry no class description.
    ProcessFiles(ProgramFolder(), QStringLiteral("*.ocx"));
    // Reached only without INI masks; with LibPath set, the bridge registers this library only if
    // one of the masks covers it.
    if (StartupKind == TStartupKind::Bridge)
        ProcessFiles(ProgramFolder(), Platform::SrvLinkFileName);
}

void InitInstance(const QString& AFileName)
{
    // Read first because the other two names are built on it: "/PREFIX:A /CACHE:B" gives the cache
    // prefix "A_B" and, without /REGNAME, the registry name "A".
    InstanceName = GetParamValue(QStringLiteral("/PREFIX"));
    CachePrefix = JoinNames(InstanceName, GetParamValue(QStringLiteral("/CACHE")));
    RegName = JoinNames(InstanceName, GetParamValue(QStringLiteral("/REGNAME")));

    TFileVersionInfo info;
    info.Init(NormalizeFileName(AFileName));
    TVSFixedFileInfo fixed;
    // The major number is the high word and the minor the low word: 0x00070003 gives 7 and 3.
    if (info.GetFixedInfo(fixed))
        InitRegistryRoot(true, static_cast<quint16>(fixed.FileVersionMS >> 16), static_cast<quint16>(fixed.FileVersionMS & 0xFFFF));
    else
        InitRegistryRoot(false, 0, 0);
    LogPrefix = InstanceName;
}

void InitRegistryRoot(bool AHasVersion, quint16 AMajor, quint16 AMinor)
{
    using Platform::TRegScope;
    namespace Registry = Platform::Registry;

    if (AHasVersion) {
        // A copy, because RegRootKeyPath is overwritten below and the older keys must still be
        // built from the versionless root. With major 7, minor 3 and RegName "R" the lambda
        // appends "7.3_R\".
        const QString base = RegRootKeyPath;
        auto versionKey = [&](int AMinorOf) {
            return JoinNames(base + QString::number(AMajor) + QLatin1Char('.') + QString::number(AMinorOf), RegName) + QLatin1Char('\\');
        };
        RegRootKeyPath = versionKey(AMinor);
        // Copies only into a key that does not exist yet, so settings already saved under this
        // version are kept. Minor 0 has no older minor to look for.
        if (AMinor != 0 && !Registry::KeyExists(TRegScope::User, StoreKey(RegRootKeyPath))) {
            QString older = versionKey(AMinor - 1);
            // Looks back two minors at most: 7.3 tries 7.2, then 7.1. The test for a minor above 1
            // keeps 7.1 from asking for "7.-1".
            if (!Registry::KeyExists(TRegScope::User, StoreKey(older)) && AMinor > 1)
                older = versionKey(AMinor - 2);
            if (Registry::KeyExists(TRegScope::User, StoreKey(older)))
                Registry::CopyKey(TRegScope::User, StoreKey(older), StoreKey(RegRootKeyPath));
        }
    } else {
        // The root already ends with "\"; without a registry name it stays as it is rather than
        // gaining an empty key level.
        RegRootKeyPath = JoinNames(RegRootKeyPath, RegName);
        // With RegName "R" the join gives "...\_R", which still needs its separator; with an empty
        // name the root already ends in one.
        if (!RegRootKeyPath.endsWith(QLatin1Char('\\')))
            RegRootKeyPath += QLatin1Char('\\');
    }
    // Worked out again because the values set by InitCommon still point below the versionless
    // root.
    RegFormsPath = RegRootKeyPath + QStringLiteral("Forms\\");
    RegGridsPath = RegRootKeyPath + (StartupKind == TStartupKind::Updater ? QStringLiteral("GridsEh\\") : QStringLiteral("Grids\\"));
}

void InitInstanceMessage()
{
    QString name = ApplicationID + QLatin1Char('_') + InstanceName;
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    // The same string names the channel and the mutex, so it must be set before IsInstanceRunning
    // is asked.
    State().InstanceMutexName = QStringLiteral("ZEV Soft Mutex: ") + name;

    QPointer<Platform::TInstanceChannel>& channel = Channel();
    // Lets the function be called again without leaving the earlier channel listening; deleting
    // null does nothing.
    delete channel.data();
    channel = new Platform::TInstanceChannel(QCoreApplication::instance());
    QObject::connect(channel.data(), &Platform::TInstanceChannel::MessageReceived, channel.data(), Platform::Guard(&BringToFront));
    // A name another instance already serves is its channel; this instance then has none.
    channel->Listen(InstanceMutexName());

    Platform::InstallSessionEndHandler(&HandleSessionEnd);
}

void HandleSessionEnd()
{
    LogRecord(QStringLiteral("System shutdown signal received."));
    // A failing shutdown procedure is reported like any error of the event loop; the program
    // still logs its quit line and ends.
    if (const TShutdownProc proc = OnShutdown())
        Platform::Guarded(proc);
    LogRecord(ApplicationID + QStringLiteral(" Client ") + TFileVersionInfo::GetExeVerStr(true) + QStringLiteral(" successfully quitted."));
    // This only tells the event loop to end, so the function still returns and the code after
    // exec() runs.
    QCoreApplication::quit();
}

bool IsInstanceRunning(bool ACreate)
{
    if (ParamExists(QStringLiteral("/INSTANCE")))
        return false;
    // A mutex this process took earlier counts as well, so a second call after a successful one
    // answers true.
    if (Platform::TNamedMutex::Exists(InstanceMutexName()))
        return true;
    if (!ACreate)
        return false;
    bool existed = false;
    std::unique_ptr<Platform::TNamedMutex> mutex = Platform::TNamedMutex::Create(InstanceMutexName(), existed);
    // Getting no mutex counts as another instance running, since being alone could not be
    // established.
    if (!mutex)
        return true;
    // Covers another process taking the name between the Exists test and Create.
    if (existed)
        return true;
    // Moved into the state because the local pointer would release the mutex on return.
    InstanceMutex() = std::move(mutex);
    return false;
}

bool AcquireUpdaterMutex(const QString& AInstallationLock)
{
    // Tells apart the two ways of getting no mutex from the folder: when set, another run holds
    // the lock and the fallback must not be tried; when clear, the folder took no lock file.
    bool existed = false;
    std::unique_ptr<Platform::TNamedMutex> mutex;
    // The installation is what two runs must not change at once, whichever users start them.
    if (!AInstallationLock.isEmpty())
        mutex = Platform::TNamedMutex::CreateInFolder(AInstallationLock, existed);
    // A folder that takes no lock file is one this user cannot change (its run fails at its
    // first file): the user's own program mutex keeps that user's copies apart.
    if (!mutex && !existed)
        mutex = Platform::TNamedMutex::Create(QStringLiteral("ZEV Soft Mutex: updater"), existed);
    if (!mutex || existed)
        return false;
    UpdaterMutex() = std::move(mutex);
    return true;
}

void ReleaseUpdaterMutex()
{
    // Does nothing when the mutex is not held.
    UpdaterMutex().reset();
}

void InitApplicationSettings()
{
    if (StartupKind == TStartupKind::Updater) {
        TFileVersionInfo info;
        info.Init();
        // A program without a version block keeps the name it has rather than a blank one.
        if (!info.IsEmpty())
            ApplicationName = info.GetStrValue(QStringLiteral("ProductName")) + QLatin1Char(' ') + info.GetVerStr(true);
    }
    // A reference to the shared settings, so the assignments below take effect for the whole
    // program.
    Platform::TFormatSettings& settings = Platform::FormatSettings();
    settings.DateSeparator = QLatin1Char('.');
    settings.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    settings.TimeSeparator = QLatin1Char(':');
    settings.LongTimeFormat = QStringLiteral("hh:mm:ss");
    settings.DecimalSeparator = QLatin1Char('.');
    settings.ThousandSeparator = QLatin1Char(' ');
    if (!HelpFileName.isEmpty()) {
        QString folder = ProgramFolder();
        // HelpPath brings its own leading separator, so "/opt/app/" loses its last "/" before
        // "\Help\" is added. The size test keeps a root folder "/" from becoming empty.
        while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        State().ApplicationHelpFile = Platform::ToNativePath(folder + HelpPath + HelpFileName);
    }
}

void FinishClientEnvironment()
{
    // Removed first, and even without an environment, because the handler calls OnShutdown, which
    // raises an exception when there is none.
    Platform::RemoveSessionEndHandler();
    if (!CurrentEnvironment)
        return;
    delete Channel().data();
    InstanceMutex().reset();
    UpdaterMutex().reset();
}
