// libdeskbridge.so as a shell uses it: loaded with System.load by a JVM of its own (-Xcheck:jni)
// from an installation folder laid out by hand outside the build tree, against the reference
// server. Its exports, the shell program's whole lifecycle twice in one process, every export's
// errors as java.lang.Exception with their Russian text (a call from a thread other than the
// kernel's among them), and a load into a JVM without the shell's classes.
#include "deskbridge/tests/JvmFixture.h"
#include "platform/com/TypeLib.h"
#include "server/tests/AppServerProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

namespace {

// An installation folder with the library and the client INI file, and a home for the run.
class Library : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so tests may take the folder and
    // its files as given. The INI file object is local to this method: it is closed and flushed on
    // return, before a child JVM can read the file.
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        // The folder name holds Cyrillic letters and a blank, so each load also proves that a path
        // outside ASCII passes from the command line through System.load to the library.
        Install = FDir.path() + QStringLiteral("/Клиент ВКТ");
        ASSERT_TRUE(QDir().mkpath(Install));
        LibraryFile = Install + QStringLiteral("/libdeskbridge.so");
        ASSERT_TRUE(QFile::copy(QStringLiteral(KS_DESKBRIDGE_LIBRARY), LibraryFile));
        QFile ini(Install + QStringLiteral("/Vkt2Clnt.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[COMMON]\r\nServerMode=HTTP\r\n");
    }

    // java -Xcheck:jni with the class path and arguments, run in the installation folder with a
    // home of its own, offscreen.
    TChildRun Java(const QStringList& AClassPath, const QStringList& AArguments)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both homes lie in the temporary folder, so a run starts without earlier settings or logs
        // and leaves the user's own alone. BootLog reads below this same data folder, so the two
        // paths must change together.
        env.insert(QStringLiteral("XDG_DATA_HOME"), FDir.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), FDir.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // With the offscreen platform chosen and both display variables gone, the child cannot
        // open a window on the desktop of whoever runs the tests.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (const QString preload = QStringLiteral(KS_JVM_PRELOAD); !preload.isEmpty()) {
            // A sanitized build: the sanitizer's runtime first; the JVM's own SIGSEGV handling
            // stays the JVM's.
            env.insert(QStringLiteral("LD_PRELOAD"), preload);
            // The option goes behind whatever the variable already holds, so options set outside
            // are kept. With nothing set, the value is just ":handle_segv=0".
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":handle_segv=0"));
        }
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(Install);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The arguments go to the JVM as a list without a command shell, so the blank in the
        // installation path needs no quoting. AArguments must begin with the main class: what
        // follows it belongs to the Java program, and JVM options have to stand before it.
        process.start(QStringLiteral(KS_JAVA_EXECUTABLE),
                      QStringList{QStringLiteral("-Xcheck:jni"), QStringLiteral("-cp"), AClassPath.join(QLatin1Char(':'))} + AArguments);
        return FinishChild(process);
    }

    // A log that is missing or cannot be opened reads as empty text. The comparisons then fail on
    // empty lists and zero counts, which points to a run that wrote nothing.
    QString BootLog() const
    {
        QFile file(FDir.path() + QStringLiteral("/data/VKT2/ClientLog/VktBoot.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // What -Xcheck:jni and the JVM complain of (nothing, when the library behaves).
    static QStringList JniComplaints(const QString& AOutput)
    {
        // "in native method" matches both the warnings and the fatal errors of the checker, and
        // "JNI local refs" its notes on too many local references. Whole lines are returned, so a
        // comparison with an empty list prints the complaints when it fails.
        QStringList complaints;
        for (const QString& line : AOutput.split(QLatin1Char('\n')))
            if (line.contains(QLatin1String("in native method")) || line.contains(QLatin1String("JNI local refs")))
                complaints.append(line);
        return complaints;
    }

    // One folder per test, deleted with its contents when the fixture goes. Java waits for its
    // child, so no run is still using the folder by then.
    QTemporaryDir FDir;
    QString Install;
    QString LibraryFile;
};

// Sets are compared, so a missing entry point and an additional visible symbol both fail the test.
// An addition to the bridge's interface therefore has to be entered here as well.
TEST_F(Library, ExportsExactlyTheJniAndClassServerEntryPoints)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), LibraryFile});
    ASSERT_TRUE(nm.waitForFinished(60000));
    QSet<QString> exported;
    // A line of nm has the form "0000000000012340 T JNI_OnLoad"; the part after the last blank is
    // the name, here JNI_OnLoad. The address and the type letter are dropped, so a weak symbol
    // counts like a strong one.
    for (const QString& line : QString::fromUtf8(nm.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        exported.insert(line.section(QLatin1Char(' '), -1));
    QSet<QString> expected{QStringLiteral("JNI_OnLoad"), QStringLiteral("JNI_OnUnload"), QStringLiteral("DllGetClassObject"),
                           QStringLiteral("DllCanUnloadNow"), QStringLiteral("DllRegisterServer"), QStringLiteral("DllUnregisterServer")};
    // The JVM looks up a native method by this composed name: Java_, the package and class with
    // underscores for dots, then the method. A misspelt export would not disturb the load and
    // would fail only at the first call, so the names are checked here.
    for (const char* method : {"startClientApp", "stopClientApp", "openModule", "openObject", "openDocument", "openReference",
                               "closeClientObject", "notifyEvent", "changeCurrentBudget", "handleMessage"})
        expected.insert(QStringLiteral("Java_com_zevcom_client_swt_rcp_JNIAppImpl_") + QLatin1String(method));
    EXPECT_EQ(exported, expected);
}

TEST_F(Library, CarriesTheClientHostTypeLibrary)
{
    Platform::TTypeLibrary lib;
    ASSERT_EQ(Platform::LoadTypeLib(LibraryFile, lib), S_OK);
    EXPECT_EQ(lib.Name, QStringLiteral("ClientHost"));
    EXPECT_EQ(lib.LibID, MakeGuid("{0D9DC269-3797-4586-9097-D2D086BA5FD8}"));
    EXPECT_EQ(lib.HelpString, QStringLiteral("LocalKernel Interface Library"));
    // Only the creatable classes are collected, each as its ProgID, a blank and its GUID. The list
    // is ordered, so moving a class inside the type library fails the comparison just as a changed
    // GUID does.
    QStringList classes;
    for (const Platform::TTypeDescription& type : lib.Types)
        if (type.Kind == Platform::TTypeKind::CoClass)
            classes.append(type.ProgID + QLatin1Char(' ') + GUIDToString(type.Guid));
    EXPECT_EQ(classes, (QStringList{QStringLiteral("ClientHost._LocalKernel {BD8B3BE2-6C63-4BA0-8CB7-203AB7A0A1D1}"),
                                    QStringLiteral("ClientHost._RcpReference {FF59DEBC-7CC6-4D15-9701-132731785CAE}"),
                                    QStringLiteral("ClientHost._RcpDocument {6321A3DD-AD28-4474-8C5A-97B4C780F2ED}")}));
}

TEST_F(Library, ShellProgramRunsTheWholeLifecycleTwiceInOneProcess)
{
    TAppServerProcess server;
    ASSERT_GT(server.Port(), 0);
    const TChildRun run = Java({QStringLiteral(KS_SHELL_JAR)},
                              {QStringLiteral("com.zevcom.client.swt.rcp.DeskShell"), QStringLiteral("--library"), LibraryFile,
                               QStringLiteral("--url"), server.URL()});
    EXPECT_EQ(run.ExitCode, 0) << qPrintable(run.Output);
    EXPECT_TRUE(run.Output.contains(QStringLiteral("all steps did what they should"))) << qPrintable(run.Output);
    EXPECT_EQ(JniComplaints(run.Output), QStringList()) << qPrintable(run.Output);
    // Both rounds: the pick reached the shell, the document's edit form opened, the frame closed.
    EXPECT_EQ(run.Output.count(QStringLiteral("shell received: reference notifyEvent 0 [2]")), 2) << qPrintable(run.Output);
    // A handler's number is running and differs between the rounds, so the pattern accepts any
    // digits there. The document's name and its ID 42, which appears again at the end of the
    // form's name, must match exactly.
    EXPECT_EQ(run.Output.count(QRegularExpression(QStringLiteral("shell received: openEditForm INVOICE 42 Edit_RCPDocHandler_\\d+_42"))), 2);
    EXPECT_EQ(run.Output.count(QStringLiteral("shell received: closeFrame Выбор банка")), 2);

    // The data modules were made and enrolled once, in their orders; the kernel started twice.
    const QString log = BootLog();
    // The log's lines end in CR LF and are split on both, so no stray CR sticks to a module name.
    // The text behind the marker is kept: "... Data module created: SysDM" gives "SysDM". A module
    // made again in the second round would lengthen the list and fail the comparison.
    QStringList created, enrolled;
    for (const QString& line : log.split(QStringLiteral("\r\n"))) {
        if (line.contains(QLatin1String("Data module created: ")))
            created.append(line.section(QStringLiteral("Data module created: "), 1));
        if (line.contains(QLatin1String("Data module enrolled: ")))
            enrolled.append(line.section(QStringLiteral("Data module enrolled: "), 1));
    }
    EXPECT_EQ(created, (QStringList{QStringLiteral("SysDM"), QStringLiteral("SignDM"), QStringLiteral("StdDM"),
                                    QStringLiteral("BudgetDM"), QStringLiteral("ExpenseDM"), QStringLiteral("IncomeDM"),
                                    QStringLiteral("SourceDM"), QStringLiteral("ClientDM"), QStringLiteral("PlanningDM"),
                                    QStringLiteral("AnalysisDM"), QStringLiteral("SpreadsheetDM")}))
        << qPrintable(log);
    // The order of enrolment is not the order of creation: BudgetDM is made fourth but enrolled
    // eighth, behind ExpenseDM, ClientDM, SourceDM and IncomeDM. Both orders are fixed here
    // separately.
    EXPECT_EQ(enrolled, (QStringList{QStringLiteral("SysDM"), QStringLiteral("SignDM"), QStringLiteral("StdDM"),
                                     QStringLiteral("ExpenseDM"), QStringLiteral("ClientDM"), QStringLiteral("SourceDM"),
                                     QStringLiteral("IncomeDM"), QStringLiteral("BudgetDM"), QStringLiteral("PlanningDM"),
                                     QStringLiteral("AnalysisDM"), QStringLiteral("SpreadsheetDM")}));
    EXPECT_EQ(log.count(QStringLiteral("Client kernel started: user Пользователь оболочки, budget 1, financial year 2026")), 2);
    EXPECT_EQ(log.count(QStringLiteral("Client kernel stopped")), 2);
}

// The Java program prints one line per call, "call -> ok" or "call -> exception", and the whole
// sequence is compared in order. Later lines depend on the state earlier calls left, so a step
// added to the Java program must be entered at its own place.
TEST_F(Library, EveryExportRaisesItsErrorAsAJavaExceptionWithTheTextIntact)
{
    TAppServerProcess server;
    ASSERT_GT(server.Port(), 0);
    const TChildRun run = Java({QStringLiteral(KS_SHELL_JAR), QStringLiteral(KS_SHELL_CHECKS_JAR)},
                              {QStringLiteral("com.zevcom.client.swt.rcp.BridgeChecks"), LibraryFile, server.URL()});
    ASSERT_EQ(run.ExitCode, 0) << qPrintable(run.Output);
    EXPECT_EQ(JniComplaints(run.Output), QStringList()) << qPrintable(run.Output);
    const QString notRunning = QStringLiteral("java.lang.Exception: Ядро клиента не запущено");
    QStringList expected;
    for (const QString& when : {QStringLiteral("before start")}) {
        for (const char* name : {"openModule", "openObject", "openDocument", "openReference", "closeClientObject",
                                 "notifyEvent", "changeCurrentBudget"})
            expected.append(QLatin1String(name) + QLatin1Char(' ') + when + QStringLiteral(" -> ") + notRunning);
        // Nothing to stop: the stop never fails.
        expected.append(QStringLiteral("stopClientApp ") + when + QStringLiteral(" -> ok"));
        expected.append(QStringLiteral("handleMessage ") + when + QStringLiteral(" -> ok"));
    }
    // The order matters within this part too: SHELL_BANKS without a handler is refused at first,
    // but passes once it has been opened with one. Closing an unknown name is no error, while a
    // pick reported without values is.
    expected += QStringList{
        QStringLiteral("startClientApp -> ok"),
        QStringLiteral("startClientApp again -> java.lang.Exception: Ядро клиента уже запущено"),
        QStringLiteral("openModule NO_SUCH_MODULE -> java.lang.Exception: Объект не загружен"),
        QStringLiteral("openObject SECRET -> java.lang.Exception: Доступ к объекту SECRET (Секретный объект) запрещен"),
        QStringLiteral("openDocument NO_DOC -> java.lang.Exception: Класс для документа NO_DOC не подключен к рабочему месту"),
        QStringLiteral("openReference NO_REF -> java.lang.Exception: Класс для справочника NO_REF не подключен к рабочему месту"),
        QStringLiteral("openDocument INVOICE without a handler -> java.lang.Exception: Не задан обработчик событий оболочки для документа INVOICE"),
        QStringLiteral("openReference SHELL_BANKS without a handler -> java.lang.Exception: Не задан обработчик событий оболочки для справочника SHELL_BANKS"),
        QStringLiteral("openReference SHELL_BANKS -> ok"),
        QStringLiteral("openReference SHELL_BANKS again without a handler -> ok"),
        QStringLiteral("notifyEvent coCloseOK without a pick -> java.lang.Exception: Значения полей справочника SHELL_BANKS не являются массивом"),
        QStringLiteral("closeClientObject NO\\SUCH -> ok"),
        QStringLiteral("stopClientApp -> ok"),
    };
    for (const char* name : {"openModule", "openObject", "openDocument", "openReference", "closeClientObject", "notifyEvent",
                             "changeCurrentBudget"})
        expected.append(QLatin1String(name) + QStringLiteral(" after stop -> ") + notRunning);
    expected.append(QStringLiteral("stopClientApp after stop -> ok"));
    expected.append(QStringLiteral("handleMessage after stop -> ok"));
    // A start that fails on its budget must leave the kernel startable, as the later starts show.
    // The calls made while a start runs stand before the line of that start, because its own line
    // is printed only when it returns.
    expected += QStringList{
        QStringLiteral("startClientApp with a bad budget -> java.lang.Exception: 'x' is not a valid integer value"),
        QStringLiteral("stopClientApp after a failed start -> ok"),
        QStringLiteral("openModule while the start runs -> java.lang.Exception: Ядро клиента занято: предыдущий вызов ещё выполняется, новый вызов отклонён"),
        QStringLiteral("handleMessage while the start runs -> ok"),
        QStringLiteral("stopClientApp while the start runs -> java.lang.Exception: Ядро клиента занято: предыдущий вызов ещё выполняется, новый вызов отклонён"),
        QStringLiteral("startClientApp with a handler calling in -> ok"),
        QStringLiteral("openModule MAIN_MODULE after it -> ok"),
        QStringLiteral("stopClientApp -> ok"),
        QStringLiteral("startClientApp -> ok"),
    };
    const QString otherThread =
        QStringLiteral("java.lang.Exception: Ядро клиента запущено в другом потоке; вызывайте его из потока, который его запустил");
    // The kernel is running at this point, so the refusal comes from the thread alone; even
    // handleMessage, which passes before a start and after a stop, is refused here. The stop that
    // follows succeeds, so the refused calls did the kernel no harm.
    for (const char* name : {"startClientApp", "openModule", "openObject", "openDocument", "openReference", "closeClientObject",
                             "notifyEvent", "changeCurrentBudget", "stopClientApp", "handleMessage"})
        expected.append(QLatin1String(name) + QStringLiteral(" from another thread -> ") + otherThread);
    expected.append(QStringLiteral("stopClientApp -> ok"));
    expected.append(QStringLiteral("done"));

    // Only result lines and the closing "done" are compared, so other output of the JVM or the
    // program does not matter. "done" proves that the program reached its end and did not stop
    // after the last matching line.
    QStringList lines;
    for (const QString& line : run.Output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.contains(QLatin1String(" -> ")) || line == QLatin1String("done"))
            lines.append(line);
    EXPECT_EQ(lines, expected) << qPrintable(run.Output);
}

TEST_F(Library, LoadsIntoAJvmWithoutTheShellsClasses)
{
    // The classes JNI_OnLoad looks for are missing: no exception may stay pending, or the JVM
    // would fail System.load.
    const TChildRun run = Java({QStringLiteral(KS_LOAD_ONLY_JAR)}, {QStringLiteral("LoadOnly"), LibraryFile});
    EXPECT_EQ(run.ExitCode, 0) << qPrintable(run.Output);
    EXPECT_TRUE(run.Output.contains(QStringLiteral("loaded"))) << qPrintable(run.Output);
    EXPECT_EQ(JniComplaints(run.Output), QStringList()) << qPrintable(run.Output);
}

} // namespace
