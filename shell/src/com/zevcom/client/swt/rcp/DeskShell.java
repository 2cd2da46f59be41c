// A small desktop shell that runs the client kernel in its own process through libdeskbridge.so:
// it loads the library, connects to the application server, starts the kernel, opens a module, an
// object (twice), a document and a reference, forwards events, changes the budget, pumps the
// kernel's events, closes what it opened and stops; then starts and stops once more. It prints
// each step and what the shell received, and exits with 1 when a step did not do what it should.
//
//   java -cp ks-shell.jar:swt4.jar com.zevcom.client.swt.rcp.DeskShell --library PATH --url URL
//        [--user NAME] [--window swt|ID] [--long-job DOCUMENT_CLASS] [--screens DIR] [--exit running]
//
// --window swt opens the shell's own SWT window (on an X server) and hands the kernel its
// SWT.EMBEDDED composite; the steps then run inside SWT's loop, and the shell checks what the X
// server shows: the forms below the composite's window, mapped at its size, also after the user
// resized the window and after forms were closed and opened again in another order, a
// screenshot of the composite (saved in --screens DIR) without a strip of the shell's own
// colour, and SWT's timers firing while the kernel starts, pumps its events and waits for a
// server job. --long-job names a document class whose loading the server makes a long job.
// --window ID hands the kernel a window of another program; without --window a stand-in handle
// is used (the bridge accepts it and embeds nothing when it runs offscreen). --exit running ends
// the JVM right after the first forms are shown, without stopClientApp.
package com.zevcom.client.swt.rcp;

import com.zevcom.client.swt.rcp.invocation.RcpIntfMethodsImpl;
import com.zevcom.client.ui.component.reference.LegacyReferenceController;

import java.io.File;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.BooleanSupplier;

public final class DeskShell {
    private final JNIAppImpl app = new JNIAppImpl();
    private final List<String> failures = new ArrayList<>();
    private int step = 0;
    private ShellWindow window;
    private String longJobClass;
    private String screens;
    private boolean exitRunning;

    public static void main(String[] args) throws Exception {
        DeskShell shell = new DeskShell();
        String library = null, url = null, user = "Пользователь оболочки", window = null, longJob = null, screens = null;
        for (int i = 0; i + 1 < args.length; i += 2) {
            switch (args[i]) {
                case "--library": library = args[i + 1]; break;
                case "--url": url = args[i + 1]; break;
                case "--user": user = args[i + 1]; break;
                case "--window": window = args[i + 1]; break;
                case "--long-job": longJob = args[i + 1]; break;
                case "--screens": screens = args[i + 1]; break;
                case "--exit": shell.exitRunning = "running".equals(args[i + 1]); break;
                default: usage();
            }
        }
        if (library == null || url == null)
            usage();
        shell.longJobClass = longJob;
        shell.screens = screens;
        shell.window = shell.openWindow(window);
        int handle = shell.window.handle();
        shell.measureLoopAlone();
        System.load(library);
        shell.window.pumpKernel();
        System.out.println("loaded " + library);
        RcpIntfMethodsImpl.connect(url, "1");
        shell.defineObjects();
        for (int round = 1; round <= 2; round++)
            shell.round(round, user, handle);
        shell.run("dispose the shell window", shell.window::dispose);
        if (shell.failures.isEmpty()) {
            System.out.println("all steps did what they should");
            System.exit(0);
        }
        System.out.println(shell.failures.size() + " step(s) failed:");
        for (String f : shell.failures)
            System.out.println("  " + f);
        System.exit(1);
    }

    private static void usage() {
        System.err.println("usage: DeskShell --library PATH --url URL [--user NAME] [--window swt|ID] [--long-job CLASS] [--screens DIR] [--exit running]");
        System.exit(2);
    }

    // The shell's own client objects: a reference and a document shown in shell frames.
    private void defineObjects() {
        JNIAppImpl.clearClobj();
        JNIAppImpl.setClobj("SHELL_BANKS", 1, "params=provider=BANKS;caption=Банки оболочки");
        JNIAppImpl.setClobj("INVOICE", 2, "caption=Счёт;params=kind=shell");
        JNIAppImpl.setClobjProp("INVOICE", "documentClassId", "11");
        JNIAppImpl.setBudgetParams("BUDGET_ID=1,FINYEAR=2026");
    }

    private void round(int round, String user, int handle) {
        System.out.println("== round " + round);
        ShellEvents documents = new ShellEvents("document");
        ShellEvents references = new ShellEvents("reference");
        ShellWindow.ShellTimers timers = window.timers();

        BooleanSupplier dueAtStart = timers == null ? null : timers.armDue();
        timed("startClientApp", () -> run("startClientApp(" + user + ", window " + Integer.toUnsignedString(handle) + ")",
                                           () -> app.startClientApp(user, 1, handle)));
        expectFired("startClientApp", dueAtStart);
        String[] keys = new String[1];
        timed("opening", () -> {
            run("openModule(MAIN_MODULE)", () -> app.openModule("MAIN_MODULE", "", handle));
            keys[0] = call("openObject(NOTEPAD, \"a=1 b=2\")", () -> app.openObject("NOTEPAD", "a=1 b=2", handle));
        });
        String key = keys[0];
        expect("the object's key", key, "NOTEPAD:a=1_b=2");
        String again = call("openObject(NOTEPAD, \"a=1_b=2\") again", () -> app.openObject("NOTEPAD", "a=1_b=2", handle));
        expect("the same key for underscores", again, key);
        checkEmbedded(2);
        if (exitRunning) {
            // The JVM ends with the kernel running and its forms shown: Qt must not complain.
            System.out.println("the shell exits with the kernel running");
            System.exit(failures.isEmpty() ? 0 : 1);
        }
        String document = call("openDocument(INVOICE, 42)", () -> app.openDocument(documents, "INVOICE", "", 42));
        expectStart("the document's name", document, "Edit_RCPDocHandler_");
        String longDocument = longJob(documents);
        run("openReference(SHELL_BANKS as \"Выбор банка\")",
            () -> app.openReference(references, "Выбор банка", "SHELL_BANKS", "", "ID"));
        LegacyReferenceController.setValues("Выбор банка", new String[] {"2"});
        // Paths are delimited text: a name with a blank is quoted.
        String referencePath = "\"Выбор банка\"";
        run("notifyEvent(" + referencePath + ", coCloseOK): the user picked bank 2", () -> app.notifyEvent(referencePath, 0));
        expectReceived("reference notifyEvent 0 [2]");
        run("notifyEvent(" + key + ", coRefresh)", () -> app.notifyEvent(key, 5));
        run("notifyEvent(NO\\SUCH\\OBJECT): nothing", () -> app.notifyEvent("NO\\SUCH\\OBJECT", 5));
        run("changeCurrentBudget(2)", () -> app.changeCurrentBudget(2));
        BooleanSupplier dueAtPump = timers == null ? null : timers.armDue();
        run("handleMessage x5", () -> {
            for (int i = 0; i < 5; i++)
                app.handleMessage();
        });
        expectFired("handleMessage", dueAtPump);
        checkEmbedded(2);
        if (timers != null) {
            // Forms closed and opened again in another order, and the user resizing the window.
            run("closeClientObject(MAIN_MODULE)", () -> app.closeClientObject("MAIN_MODULE"));
            checkEmbedded(1);
            run("openModule(MAIN_MODULE) again", () -> app.openModule("MAIN_MODULE", "", handle));
            checkEmbedded(2);
            int width = round == 1 ? 640 : 900, height = round == 1 ? 480 : 650;
            run("the user resizes the shell window to " + width + "x" + height, () -> window.resize(width, height));
            checkEmbedded(2);
            checkScreenshot("round" + round + "-resized");
            run("closeClientObject(" + key + ")", () -> app.closeClientObject(key));
            checkEmbedded(1);
            String reopened = call("openObject(NOTEPAD, \"a=1 b=2\") again after closing", () -> app.openObject("NOTEPAD", "a=1 b=2", handle));
            expect("the reopened object's key", reopened, key);
            checkEmbedded(2);
        }
        run("closeClientObject(" + referencePath + ")", () -> app.closeClientObject(referencePath));
        run("closeClientObject(" + key + ")", () -> app.closeClientObject(key));
        if (document != null)
            run("closeClientObject(" + document + ")", () -> app.closeClientObject(document));
        if (longDocument != null)
            run("closeClientObject(" + longDocument + ")", () -> app.closeClientObject(longDocument));
        run("closeClientObject(MAIN_MODULE)", () -> app.closeClientObject("MAIN_MODULE"));
        checkEmbedded(0);
        run("stopClientApp", app::stopClientApp);
        String after = failureOf(() -> app.openModule("MAIN_MODULE", "", handle));
        System.out.println(++step + ". openModule after stop -> " + (after == null ? "no error" : "java.lang.Exception: " + after));
        if (after == null)
            failures.add("openModule after stop raised no error");
    }

    // A kernel document whose loading the server makes a long job: the shell's timers keep firing
    // while the kernel waits for it. Its name, or null.
    private String longJob(ShellEvents documents) {
        if (longJobClass == null)
            return null;
        ShellWindow.ShellTimers timers = window.timers();
        long started = System.nanoTime();
        String[] name = new String[1];
        timed("long server job", () -> name[0] = call("openDocument(" + longJobClass + ", 7): loading it is a long server job",
                                                      () -> app.openDocument(documents, longJobClass, "", 7)));
        long ms = (System.nanoTime() - started) / 1_000_000L;
        System.out.println("     the call took " + ms + " ms");
        if (timers != null && timers.ticks() == 0)
            fail("SWT's timer did not fire while the kernel waited for the server job (" + ms + " ms)");
        return name[0];
    }

    // ---- steps ---------------------------------------------------------------------------------

    private interface Step {
        void run() throws Exception;
    }

    private interface Call {
        String call() throws Exception;
    }

    private void run(String title, Step body) {
        System.out.println(++step + ". " + title);
        try {
            body.run();
        } catch (Throwable e) {
            fail(title + ": " + e);
        }
        printReceived();
    }

    private String call(String title, Call body) {
        System.out.print(++step + ". " + title);
        String result = null;
        try {
            result = body.call();
            System.out.println(" -> \"" + result + "\"");
        } catch (Throwable e) {
            System.out.println();
            fail(title + ": " + e);
        }
        printReceived();
        return result;
    }

    private static String failureOf(Step body) {
        try {
            body.run();
            return null;
        } catch (Exception e) {
            return e.getMessage();
        }
    }

    private final List<String> received = new ArrayList<>();

    private void printReceived() {
        List<String> lines = new ArrayList<>(Arrays.asList(ShellEvents.takeLog()));
        lines.addAll(Arrays.asList(LegacyReferenceController.takeLog()));
        for (String line : lines)
            System.out.println("     shell received: " + line);
        received.addAll(lines);
    }

    private void expect(String what, String actual, String expected) {
        if (expected == null || !expected.equals(actual))
            fail(what + ": \"" + actual + "\", expected \"" + expected + "\"");
    }

    private void expectStart(String what, String actual, String prefix) {
        if (actual == null || !actual.startsWith(prefix))
            fail(what + ": \"" + actual + "\", expected it to begin with \"" + prefix + "\"");
    }

    private void expectReceived(String line) {
        if (!received.contains(line))
            fail("the shell did not receive \"" + line + "\"");
        received.clear();
    }

    private void fail(String text) {
        System.out.println("     FAILED: " + text);
        failures.add(text);
    }

    // ---- the shell window ----------------------------------------------------------------------

    private ShellWindow openWindow(String window) throws Exception {
        if ("swt".equals(window)) {
            // Through reflection: without a window the shell runs without SWT on its class path.
            ShellWindow swt = (ShellWindow) Class.forName("com.zevcom.client.swt.rcp.SwtWindow")
                                                 .getDeclaredConstructor(JNIAppImpl.class, int.class, int.class)
                                                 .newInstance(app, 800, 600);
            System.out.println("shell window: SWT.EMBEDDED composite, embeddedHandle 0x" + Integer.toHexString(swt.handle())
                               + " (" + swt.clientSize() + ")");
            return swt;
        }
        return new StandInWindow(app, window == null ? 1 : (int) Long.decode(window).longValue());
    }

    // The reference for the timer figures: SWT's loop on its own, before the library is loaded.
    private void measureLoopAlone() {
        ShellWindow.ShellTimers timers = window.timers();
        if (timers == null)
            return;
        timers.beginWindow();
        long end = System.nanoTime() + 1_000_000_000L;
        window.runUntil(() -> System.nanoTime() > end, 2000);
        report("SWT loop alone", timers);
    }

    // Runs ABody and reports how SWT's 50 ms timer fared meanwhile.
    private void timed(String phase, Runnable body) {
        ShellWindow.ShellTimers timers = window.timers();
        if (timers != null)
            timers.beginWindow();
        body.run();
        if (timers != null)
            report(phase, timers);
    }

    private static void report(String phase, ShellWindow.ShellTimers timers) {
        System.out.println("     timer gap: " + phase + " " + timers.longestGapMs() + " ms, " + timers.ticks() + " ticks");
    }

    private void expectFired(String call, BooleanSupplier due) {
        if (due == null)
            return;
        boolean fired = due.getAsBoolean();
        System.out.println("     an SWT timer due before " + call + (fired ? " fired during it" : " did not fire during it"));
        if (!fired)
            fail("an SWT timer due before " + call + " did not fire during it");
    }

    // What the X server says is below the shell's composite: AForms forms of the kernel, and the
    // library's container, mapped at the composite's size (after SWT's loop has run a while).
    private void checkEmbedded(int forms) {
        if (window.timers() == null)
            return;
        String title = "below the shell's composite (xwininfo -tree): " + forms + " form(s) at " + window.clientSize();
        System.out.println(++step + ". " + title);
        int expected = forms + 1;
        ShellWindow.EmbeddedForms[] last = new ShellWindow.EmbeddedForms[1];
        window.runUntil(() -> (last[0] = window.embeddedForms()).viewableAtClientSize == expected, 10000);
        for (String line : last[0].listing.split("\n"))
            System.out.println("     " + line);
        if (last[0].viewableAtClientSize != expected)
            fail(title + ": " + last[0].viewableAtClientSize + " window(s) viewable at " + window.clientSize() + ", expected " + expected);
    }

    private void checkScreenshot(String name) {
        String title = "screenshot of the composite: the forms cover it";
        System.out.println(++step + ". " + title);
        String file = screens == null ? null : new File(screens, "shell-" + name + ".png").getPath();
        if (file != null)
            new File(screens).mkdirs();
        int[] uncovered = {-1};
        window.runUntil(() -> (uncovered[0] = window.uncoveredPixels(null)) == 0, 10000);
        uncovered[0] = window.uncoveredPixels(file);
        System.out.println("     " + uncovered[0] + " pixel(s) of the edges not covered" + (file == null ? "" : ", saved as " + file));
        if (uncovered[0] != 0)
            fail(title + ": " + uncovered[0] + " pixel(s) along the edges not covered");
    }
}
