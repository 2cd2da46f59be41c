// The start-up environment: names, the version-keyed registry root and its migration, mutexes,
// the instance channel, session end and the whole start sequence. This binary's version block
// says 7.3.0.1 (startup/CMakeLists.txt).
#include "platform/tests/TestSupport.h"
#include "common/tests/TestHome.h"
#include "common/ClientIniParams.h"
#include "common/ErrorHandler.h"
#include "common/KsComObj.h"
#include "common/NError.h"
#include "common/tests/plugins/TestObject.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/InstanceChannel.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "startup/Client_Start.h"
#include "startup/KsParamStr.h"
#include "startup/VarsInit.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <cstdlib>
#include <optional>

using Platform::TRegScope;
namespace Registry = Platform::Registry;

namespace {

// Checks the start-up functions against a test home, a registry store that the tests fill and
// clear, and this binary's own version block. Start-up works through shared globals, so the
// fixture saves them, begins each test as the updater with no switches and a fresh environment,
// and puts them back afterwards. Tests that need the bridge or another INI file change the globals
// themselves, and most call single steps directly while two run the whole sequence.
class ClientStart : public TTestHome {
protected:
    void SetUp() override
    {
        TTestHome::SetUp();
        // The order must match the pointer list in TearDown, which restores by position. The loop
        // there runs to the size of this list, so a name added here must be added there too.
        FSaved = {ApplicationID, ApplicationName, ClientHost, InstanceName, RegName, CachePrefix, RegRootKeyPath,
                  RegFormsPath, RegGridsPath, LogPrefix, IniFileName, HelpPath, HelpFileName};
        FSavedKind = StartupKind;
        FSavedFormats = Platform::FormatSettings();
        InitUpdaterVars();
        SetParamList(QStringList());
        // Created last, once the globals hold the updater's values.
        FEnvironment.emplace();
    }

    void TearDown() override
    {
        // Destroyed explicitly so that the mutexes and the channel are released before the next
        // SetUp creates another environment; two at once would raise an exception.
        FEnvironment.reset();
        SetParamList(QStringList());
        ResetClientIniParams();
        QString* vars[] = {&ApplicationID, &ApplicationName, &ClientHost, &InstanceName, &RegName, &CachePrefix, &RegRootKeyPath,
                           &RegFormsPath, &RegGridsPath, &LogPrefix, &IniFileName, &HelpPath, &HelpFileName};
        for (int i = 0; i < FSaved.size(); ++i)
            *vars[i] = FSaved.at(i);
        StartupKind = FSavedKind;
        Platform::FormatSettings() = FSavedFormats;
        TTestHome::TearDown();
    }

    static void AddKey(const QString& AKey)
    {
        // The marker holds the path of its own key, so after a migration it tells which key the
        // copy came from.
        Registry::WriteValue(TRegScope::User, AKey, QStringLiteral("Marker"), {Platform::TRegDataType::String, AKey});
        // A value one level down shows whether a copy takes subkeys along.
        Registry::WriteValue(TRegScope::User, AKey + QStringLiteral("\\Updater"), QStringLiteral("UpdateKind"),
                             {Platform::TRegDataType::Integer, 4});
    }

    static QString Marker(const QString& AKey)
    {
        const auto value = Registry::ReadValue(TRegScope::User, AKey, QStringLiteral("Marker"));
        // A missing value reads as an empty string, so a failed copy shows up as a mismatch
        // instead of a read from an empty optional.
        return value ? value->Data.toString() : QString();
    }

    QStringList FSaved;
    // Optional, so that SetUp and TearDown decide when it is created and destroyed.
    std::optional<TClientEnvironment> FEnvironment;
    TStartupKind FSavedKind = TStartupKind::Updater;
    Platform::TFormatSettings FSavedFormats;
};

// Without the leading "\" that RegRootKeyPath carries. The migration tests write keys in this form
// and expect the start-up code to find them in the other.
const QString Root = QStringLiteral("Software\\ZEV\\ClientUpdater\\");

} // namespace

TEST_F(ClientStart, NamesFromSwitches)
{
    // The last case covers two rules at once: switch names match in lower case, and "/cache:" with
    // nothing after the colon counts as empty, so the cache prefix is just "A".
    const struct {
        QStringList Params;
        const char* Instance;
        const char* Cache;
        const char* RegName;
        const char* RootKey;
    } cases[] = {
        {{}, "", "", "", "\\Software\\ZEV\\ClientUpdater\\7.3\\"},
        {{"/PREFIX:A", "/CACHE:B"}, "A", "A_B", "A", "\\Software\\ZEV\\ClientUpdater\\7.3_A\\"},
        {{"/CACHE:B"}, "", "B", "", "\\Software\\ZEV\\ClientUpdater\\7.3\\"},
        {{"/REGNAME:R"}, "", "", "R", "\\Software\\ZEV\\ClientUpdater\\7.3_R\\"},
        {{"/prefix:A", "/regname:R", "/cache:"}, "A", "A", "A_R", "\\Software\\ZEV\\ClientUpdater\\7.3_A_R\\"},
    };
    for (const auto& c : cases) {
        // Needed for each case, because InitInstance appends to RegRootKeyPath; without the reset
        // the second case would build on "...\7.3\".
        InitUpdaterVars();
        SetParamList(c.Params);
        // The version comes from this binary, which is why the expected roots contain 7.3.
        InitInstance(Platform::ExecutableFileName());
        const QString root = QString::fromUtf8(c.RootKey);
        EXPECT_EQ(InstanceName, QString::fromUtf8(c.Instance)) << c.Params.join(' ').toStdString();
        EXPECT_EQ(LogPrefix, InstanceName);
        EXPECT_EQ(CachePrefix, QString::fromUtf8(c.Cache)) << c.Params.join(' ').toStdString();
        EXPECT_EQ(RegName, QString::fromUtf8(c.RegName)) << c.Params.join(' ').toStdString();
        EXPECT_EQ(RegRootKeyPath, root);
        EXPECT_EQ(RegFormsPath, root + QStringLiteral("Forms\\"));
        EXPECT_EQ(RegGridsPath, root + QStringLiteral("GridsEh\\"));
    }
}

TEST_F(ClientStart, RootWithoutVersion)
{
    // Without a version the registry name follows the root's own "\", which gives "\_R\"; without
    // a name no extra level appears.
    const struct {
        QStringList Params;
        const char* RootKey;
    } cases[] = {
        {{}, "\\Software\\ZEV\\ClientUpdater\\"},
        {{"/REGNAME:R"}, "\\Software\\ZEV\\ClientUpdater\\_R\\"},
    };
    // An empty file carries no version block, so InitInstance takes the branch without a version.
    QFile plain(Home() + QStringLiteral("/ClientHost"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    for (const auto& c : cases) {
        InitUpdaterVars();
        SetParamList(c.Params);
        InitInstance(plain.fileName());
        EXPECT_EQ(RegRootKeyPath, QString::fromUtf8(c.RootKey));
    }
}

TEST_F(ClientStart, RegistryMigration)
{
    // Each case fills the store, then starts as the given version. The "minor 4" case finds
    // nothing because only 7.3 and 7.2 are tried, and the "R" case must pass over the nearer
    // "7.2", which lacks the name.
    const struct {
        const char* Name;
        QStringList Existing; // keys below Root before the start
        quint16 Major, Minor;
        const char* RegName;
        const char* CopiedFrom; // empty: the new key is not created
    } cases[] = {
        {"minor 3 from minor 1", {"7.1"}, 7, 3, "", "7.1"},
        {"minor 3 prefers minor 2", {"7.1", "7.2"}, 7, 3, "", "7.2"},
        {"minor 1 from minor 0", {"7.0"}, 7, 1, "", "7.0"},
        {"minor 4 looks two back only", {"7.1"}, 7, 4, "", ""},
        {"minor 0 has no predecessor", {"6.9", "6.0"}, 7, 0, "", ""},
        {"no migration across majors", {"6.3", "6.2", "6.1"}, 7, 3, "", ""},
        {"registry name joins the key", {"7.1_R", "7.2"}, 7, 3, "R", "7.1_R"},
    };
    for (const auto& c : cases) {
        // Clears the keys of the case before; a 7.3 key left over from it would stop the next
        // copy.
        Registry::DeleteKey(TRegScope::User, QStringLiteral("Software"));
        for (const QString& key : c.Existing)
            AddKey(Root + key);
        InitUpdaterVars();
        // Set after InitUpdaterVars, which clears it, and before the root is built from it.
        RegName = QString::fromUtf8(c.RegName);
        // Called directly so that a case can choose its version freely instead of using the
        // binary's.
        InitRegistryRoot(true, c.Major, c.Minor);
        QString newKey = RegRootKeyPath;
        // Drops the trailing "\", as the store takes key paths without it.
        newKey.chop(1);
        const QString from = QString::fromUtf8(c.CopiedFrom);
        if (from.isEmpty()) {
            EXPECT_FALSE(Registry::KeyExists(TRegScope::User, newKey)) << c.Name;
        } else {
            // The copied marker still names the older key, which proves the source as well as the
            // copy.
            EXPECT_EQ(Marker(newKey), Root + from) << c.Name;
            EXPECT_EQ(Registry::ReadValue(TRegScope::User, newKey + QStringLiteral("\\Updater"), QStringLiteral("UpdateKind"))->Data.toInt(), 4) << c.Name;
            EXPECT_EQ(Marker(Root + from), Root + from) << c.Name << ": the older key stays";
        }
    }
}

TEST_F(ClientStart, ExistingKeyIsNotOverwritten)
{
    AddKey(Root + QStringLiteral("7.1"));
    // This key has no "Updater" subkey, unlike those made by AddKey, which the last check relies
    // on.
    Registry::WriteValue(TRegScope::User, Root + QStringLiteral("7.3"), QStringLiteral("Marker"), {Platform::TRegDataType::String, QStringLiteral("own")});
    InitInstance(Platform::ExecutableFileName());
    EXPECT_EQ(Marker(Root + QStringLiteral("7.3")), QStringLiteral("own"));
    // The subkey of 7.1 must not appear either: an existing key is left alone, not merged with the
    // older one.
    EXPECT_FALSE(Registry::KeyExists(TRegScope::User, Root + QStringLiteral("7.3\\Updater")));
}

TEST_F(ClientStart, MigrationKeyedByTheBuiltProgramsVersion)
{
    // There is no 7.2 here, so the search has to go on to the second minor back.
    AddKey(Root + QStringLiteral("7.1"));
    InitInstance(Platform::ExecutableFileName());
    EXPECT_EQ(RegRootKeyPath, QStringLiteral("\\Software\\ZEV\\ClientUpdater\\7.3\\"));
    EXPECT_EQ(Marker(Root + QStringLiteral("7.3")), Root + QStringLiteral("7.1"));
}

TEST_F(ClientStart, MutexNameReplacesBackslashesOnly)
{
    // The value is "Main\A" once the C++ escape is read.
    SetParamList({"/PREFIX:Main\\A"});
    InitInstance(Platform::ExecutableFileName());
    InitInstanceMessage();
    EXPECT_EQ(InstanceMutexName(), QStringLiteral("ZEV Soft Mutex: ClientUpdater_Main_A"));
    // The replacement works on a local string, so the instance name and the log prefix keep their
    // "\".
    EXPECT_EQ(InstanceName, QStringLiteral("Main\\A"));
    EXPECT_EQ(LogPrefix, QStringLiteral("Main\\A"));
}

TEST_F(ClientStart, InstanceMessageRestoresAndRaisesTheWindow)
{
    InitInstance(Platform::ExecutableFileName());
    // Starts the channel that the message below is sent to, and sets the name it listens on.
    InitInstanceMessage();
    QWidget window;
    window.showMinimized();
    // The window system may apply the state later, so the test waits; otherwise the last check
    // could pass on a window that was never minimized.
    ASSERT_TRUE(WaitFor([&] { return window.isMinimized(); }));
    // Plays the part of a second start by sending to this process's own channel.
    ASSERT_TRUE(Platform::TInstanceChannel::Send(InstanceMutexName()));
    EXPECT_TRUE(WaitFor([&] { return !window.isMinimized(); }));
}

TEST_F(ClientStart, IsInstanceRunning)
{
    InitInstance(Platform::ExecutableFileName());
    // Sets the mutex name that the calls below test and create.
    InitInstanceMessage();

    SetParamList({"/INSTANCE"});
    // Asks with ACreate, yet must take nothing; the check without a switch further down would
    // answer true if it had.
    EXPECT_FALSE(IsInstanceRunning(true));
    EXPECT_FALSE(IsInstanceRunning(false));

    SetParamList(QStringList());
    EXPECT_FALSE(IsInstanceRunning(false)); // nobody holds it, and it is not taken
    EXPECT_FALSE(IsInstanceRunning(true));  // taken now
    // The mutex is now held by this same process, and that counts as running.
    EXPECT_TRUE(IsInstanceRunning(false));
    EXPECT_TRUE(IsInstanceRunning(true));
    // The switch wins although the mutex is held, and its name matches in lower case.
    SetParamList({"/instance"});
    EXPECT_FALSE(IsInstanceRunning(false));
}

TEST_F(ClientStart, UpdaterMutexIsTakenOnce)
{
    // Called without a lock file, so this tests the per-user mutex.
    EXPECT_TRUE(AcquireUpdaterMutex());
    // A second attempt within the same process is refused as well.
    EXPECT_FALSE(AcquireUpdaterMutex());
    ReleaseUpdaterMutex();
    EXPECT_TRUE(AcquireUpdaterMutex());
}

TEST_F(ClientStart, StartSequenceWithBareIni)
{
    QStringList calls;
    // Records the registry root at the moment the step runs, which shows that the names were ready
    // before it.
    SetUpdaterSettingsStep([&] { calls << QStringLiteral("settings ") + RegRootKeyPath; });
    // Each of the six values differs from the fixed one, so the checks below cannot pass on values
    // that were there before.
    Platform::FormatSettings() = Platform::TFormatSettings{QLatin1Char('-'), QStringLiteral("yyyy/mm/dd"), QLatin1Char('.'),
                                                           QStringLiteral("hh.mm"), QLatin1Char(','), QLatin1Char('\'')};
    SetParamList({"/INI", "/PREFIX:P"});
    bool shutdown = false;
    // The client host file supplies no version here, so the expected root has the prefix but no
    // number: "ClientUpdater\_P\".
    StartClientEnvironment(ProgramFolder() + ClientHost, [&] { shutdown = true; });

    EXPECT_EQ(IniFileName, QString()); // a bare /INI leaves no INI file
    EXPECT_EQ(GetClientIniParam(QStringLiteral("LibPath")), QString());
    EXPECT_EQ(calls, QStringList({QStringLiteral("settings \\Software\\ZEV\\ClientUpdater\\_P\\")}));
    EXPECT_EQ(InstanceMutexName(), QStringLiteral("ZEV Soft Mutex: ClientUpdater_P"));
    // The application name comes from this binary's own version block, not from the file passed
    // in, and so it does show 7.3.0.1.
    EXPECT_EQ(ApplicationName, QStringLiteral("Клиент обновления 7.3.0.1"));
    const Platform::TFormatSettings& formats = Platform::FormatSettings();
    EXPECT_EQ(formats.DateSeparator, QLatin1Char('.'));
    EXPECT_EQ(formats.ShortDateFormat, QStringLiteral("dd/mm/yyyy"));
    EXPECT_EQ(formats.TimeSeparator, QLatin1Char(':'));
    EXPECT_EQ(formats.LongTimeFormat, QStringLiteral("hh:mm:ss"));
    EXPECT_EQ(formats.DecimalSeparator, QLatin1Char('.'));
    EXPECT_EQ(formats.ThousandSeparator, QLatin1Char(' '));
    // Stops the test here if the procedure is empty, since calling an empty std::function throws.
    ASSERT_TRUE(OnShutdown());
    OnShutdown()();
    EXPECT_TRUE(shutdown);
}

TEST_F(ClientStart, DefaultIniBesideTheProgram)
{
    SetParamList(QStringList());
    StartClientEnvironment(ProgramFolder() + ClientHost, {});
    // Without /INI the bare default name gets the program folder in front.
    EXPECT_EQ(IniFileName, ProgramFolder() + QStringLiteral("Vkt2Clnt.ini"));
}

TEST_F(ClientStart, LibPathMasksResolveInTheProgramFolder)
{
    const QString plugins = QStringLiteral(KS_TEST_PLUGIN_DIR);
    ASSERT_TRUE(QDir().mkpath(Home() + QStringLiteral("/my libs")));
    ASSERT_TRUE(QDir().mkpath(Home() + QStringLiteral("/sub")));
    // Copied under the ".ocx" ending that the masks ask for, one into a folder whose name holds a
    // blank.
    ASSERT_TRUE(QFile::copy(plugins + QStringLiteral("/ks_plugin_servlib.so"), Home() + QStringLiteral("/my libs/serv.ocx")));
    ASSERT_TRUE(QFile::copy(plugins + QStringLiteral("/ks_plugin_noexport.so"), Home() + QStringLiteral("/sub/none.ocx")));
    // The masks name the test's folder relative to the program folder.
    const QString rel = QDir(ProgramFolder()).relativeFilePath(Home());
    const QString ini = Home() + QStringLiteral("/Vkt2Clnt.ini");
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Puts the awkward forms into one value: outer blanks, a mask that matches nothing, a quoted
    // mask because of the blank in "my libs", and an empty item between two semicolons. None of
    // them may stop the masks after it.
    file.write(QStringLiteral("[COMMON]\nLibPath=  a.ocx; \"%1/my libs/*.ocx\" ;;%1/sub/*.ocx  \n").arg(rel).toUtf8());
    file.close();
    IniFileName = ini;
    // Makes the INI reader start afresh with the file just written.
    ResetClientIniParams();
    const QString before = QDir::currentPath();
    RegisterLibraries();
    // The masks were resolved from the program folder, yet the caller's current folder must be
    // unchanged.
    EXPECT_EQ(QDir::currentPath(), before);
    QString registered;
    ASSERT_TRUE(FindComObjLibrary(CLSID_Broken, registered));
    EXPECT_EQ(registered, Home() + QStringLiteral("/my libs/serv.ocx"));
    ASSERT_TRUE(FindComObjLibrary(CLSID_NoExport, registered));
    EXPECT_EQ(registered, Home() + QStringLiteral("/sub/none.ocx"));
    // Goes one step past the lookup: the registered library must also deliver a working object by
    // its name.
    const ComPtr<ITestObject> object = CreateComObj(QStringLiteral("ServLib.Orb")).As<ITestObject>();
    ASSERT_TRUE(object);
    EXPECT_STREQ(object->Origin(), "A");
}

TEST_F(ClientStart, RegistrationErrorEndsTheStartAndRestoresTheFolder)
{
    QFile bad(Home() + QStringLiteral("/bad.ocx"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a library");
    bad.close();
    const QString ini = Home() + QStringLiteral("/Vkt2Clnt.ini");
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An absolute path, so the mask does not depend on the program folder.
    file.write("[COMMON]\nLibPath=" + bad.fileName().toUtf8() + "\n");
    file.close();
    IniFileName = ini;
    ResetClientIniParams();
    const QString before = QDir::currentPath();
    EXPECT_THROW(RegisterLibraries(), EOleSysError);
    // The exception leaves RegisterLibraries through the directory guard, whose destructor puts
    // the folder back.
    EXPECT_EQ(QDir::currentPath(), before);
}

TEST_F(ClientStart, BridgeDefaultsAndMasks)
{
    // Replaces the updater's values that SetUp chose.
    InitBridgeVars();
    EXPECT_EQ(ApplicationID, QStringLiteral("VKT2"));
    EXPECT_EQ(ApplicationName, QStringLiteral("VKT 2"));
    // The name is given as "clienthost.exe" and arrives here without its ending.
    EXPECT_EQ(ClientHost, QStringLiteral("clienthost"));
    // With no INI name there are no masks, so the default "*.ocx" search and the bridge's
    // additional library are both tried.
    IniFileName.clear();
    // The program folder holds no plug-ins: nothing to register, nothing fails.
    EXPECT_NO_THROW(RegisterLibraries());
    InitRegistryRoot(false, 0, 0);
    // The bridge's key is "Grids", where the updater has "GridsEh".
    EXPECT_EQ(RegGridsPath, QStringLiteral("\\Software\\ZEV\\VKT2\\Grids\\"));
    InitApplicationSettings();
    // This binary does have a version block, but only the updater takes its name from there.
    EXPECT_EQ(ApplicationName, QStringLiteral("VKT 2"));
    // "\Help\" has become "/Help/", with a single "/" after the program folder.
    EXPECT_EQ(ApplicationHelpFile(), ProgramFolder() + QStringLiteral("Help/Help.chm"));
}

// Session end arrives as SIGTERM; the program logs, runs its shutdown procedure, logs the quit
// line and leaves its event loop. A shutdown procedure that raises is logged by the application's
// error handler, and the program still logs its quit line and ends normally. Run in a child
// process, since it ends the application's loop.
TEST_F(ClientStart, SessionEndLogsCallsShutdownAndQuits)
{
    // This style runs the test binary again for the child instead of going on from a fork of the
    // running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* Label;
        bool Raise;
        const char* Middle; // the line between the signal and the quit line
    } cases[] = {
        {"shutdown procedure runs", false, " shutdown procedure"},
        {"shutdown procedure raises", true, " ENError: Сбой при завершении"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        // The signal is raised from a zero timer, so it arrives once the event loop runs. The
        // child's exit code tells the result: 0 when the log holds the signal line first, the
        // case's line second and the quit line last, 3 when it does not, and 4 when the loop has
        // not ended after ten seconds.
        EXPECT_EXIT(
            {
                InstallApplicationErrorHandler();
                InitInstance(Platform::ExecutableFileName());
                InitInstanceMessage();
                const bool raise = c.Raise;
                SetOnShutdown([raise] {
                    // The exception must end up in the log as the second line and must not keep
                    // the quit line from following.
                    if (raise)
                        throw ENError(QStringLiteral("Сбой при завершении"), -1);
                    LogRecord(QStringLiteral("shutdown procedure"));
                });
                QTimer::singleShot(0, [] { std::raise(SIGTERM); });
                QTimer::singleShot(10000, [] { std::fprintf(stderr, "no quit\n"); std::_Exit(4); });
                QCoreApplication::exec();
                QFile log(LogPath + QStringLiteral("VktBoot.log"));
                const QString text = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
                const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
                const bool ok = lines.size() >= 3 && lines.first().endsWith(QStringLiteral(" System shutdown signal received."))
                    && lines[1].endsWith(QString::fromUtf8(c.Middle))
                    && lines.last().endsWith(QStringLiteral(" ClientUpdater Client 7.3.0.1 successfully quitted."));
                std::fprintf(stderr, "%s\n", text.toUtf8().constData());
                std::_Exit(ok ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
