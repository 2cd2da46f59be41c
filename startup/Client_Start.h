// The start-up environment every client program runs: INI path, library registration, instance
// names and the version-keyed registry root, the instance channel, session end and fixed formats.
// Main thread only.
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

using TShutdownProc = std::function<void()>;
using TStartupStep = std::function<void()>;

// The start-up environment's own state: the updater-settings step, the shutdown procedure, the
// instance channel and its name, the instance mutex, the program mutex and the help file. The program's main creates one before anything of this
// unit runs and keeps it until the program ends (a test, for its length); the functions below
// work on it and raise Exception when there is none. Destroying it releases what start-up holds
// (FinishClientEnvironment) and forgets the shutdown procedure and the settings step. One at a
// time; main thread.
class TClientEnvironment {
public:
    TClientEnvironment();
    ~TClientEnvironment();
    TClientEnvironment(const TClientEnvironment&) = delete;
    TClientEnvironment& operator=(const TClientEnvironment&) = delete;

    // The one the program created; raises Exception when there is none.
    static TClientEnvironment& Current();

    struct TState;
    TState& State() { return *FState; }

private:
    std::unique_ptr<TState> FState;
};

// The start-up environment's values (of TClientEnvironment::Current(); Exception without one):
// Called when the user's session ends, before the program quits; may be empty. StartClientEnvironment
// sets it; SetOnShutdown replaces it.
TShutdownProc OnShutdown();
void SetOnShutdown(TShutdownProc AProc);
// "ZEV Soft Mutex: <ApplicationID>_<InstanceName>" ("\" -> "_"), set by InitInstanceMessage.
QString InstanceMutexName();
// The help file InitApplicationSettings works out (empty without HelpFileName).
QString ApplicationHelpFile();

// The step that loads the updater settings (the updater's parameters, or the bridge's
// InitUpdater); they live above start-up, so the program hands the step in. Default: nothing.
// Returns the step it replaces (a program or test installs one through TScopedSetting).
TStartupStep SetUpdaterSettingsStep(TStartupStep AStep);

// The whole preparation, in order: the application's error handler for the event loop,
// shutdown procedure, INI path (/INI, default: program folder +
// IniFileName), library registration (not when the updater runs as its own file), instance and
// registry names for the version of AFileName, the instance channel and session end (not inside
// the Java shell), the updater settings step, fixed formats and application name.
void StartClientEnvironment(const QString& AFileName, TShutdownProc AOnShutdown);

// The running program's folder, with a trailing "/": that of ProgramFileName.
QString ProgramFolder();
// The file of the running program: the process's executable, unless a library hosted by another
// process (the bridge inside the Java VM, whose executable is "java") named its own file. Main
// thread.
QString ProgramFileName();
void SetProgramFileName(const QString& AFileName);
// join(a, b): a when b is empty, b when a is empty, else a + "_" + b.
QString JoinNames(const QString& A, const QString& B);

// Registers the COM classes (KsComObj's ProcessFiles) of the masks of the INI key "LibPath"
// (";"-separated, blanks separate unless quoted) relative to the program folder, or else "*.ocx"
// of the program folder (the bridge also the CORBA client library). Raises the registration
// error of a library that cannot be registered.
void RegisterLibraries();
// InstanceName, CachePrefix, RegName from /PREFIX, /CACHE, /REGNAME; the registry root keyed by
// the file version of AFileName (with migration from older minors); form and grid keys; LogPrefix.
// Raises EOSError when the registry store cannot be read or written.
void InitInstance(const QString& AFileName);
// The registry part of InitInstance for a known version (AHasVersion false: no version).
void InitRegistryRoot(bool AHasVersion, quint16 AMajor, quint16 AMinor);
// Listens on the instance channel (a message restores and raises the program's windows) and
// installs the session-end handler.
void InitInstanceMessage();
// What the program does when the session ends: logs, calls OnShutdown (an exception from it goes
// to the application's error handler), logs the quit line and asks the application to quit.
void HandleSessionEnd();
// The single-instance test: false with /INSTANCE; true when the instance mutex is held; else
// with ACreate takes it for the life of the process (false when taken anew).
bool IsInstanceRunning(bool ACreate);
// The updater's program mutex: the lock file AInstallationLock inside the installation, shared
// by every user who updates it (Platform::TNamedMutex::CreateInFolder); where that folder takes
// no lock file, or AInstallationLock is empty, the user's "ZEV Soft Mutex: updater". True when
// this call took it.
bool AcquireUpdaterMutex(const QString& AInstallationLock = QString());
void ReleaseUpdaterMutex();
// ApplicationName of the updater from its version block, the fixed formats, the help file.
void InitApplicationSettings();
// Undoes what start-up holds: the channel, the session-end handler, the instance mutex and the
// program mutex. TClientEnvironment's destruction calls it; nothing to do without one.
void FinishClientEnvironment();
