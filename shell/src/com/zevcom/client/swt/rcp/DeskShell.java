// A small desktop shell that runs the client kernel in its own process through libdeskbridge.so:
// it loads the library, connects to the application server, starts the kernel, opens a module, an
// object (twice), a document and a reference, forwards events, changes the budget, pumps the
// kernel's events, closes what it opened and stops; then starts and stops once more. It prints
// each step and what the shell received, and exits with 1 when a step did not do what it should.
//
//   java -cp ks-shell.jar com.zevcom.client.swt.rcp.DeskShell --library PATH --url URL
//        [--user NAME] [--window ID|frame]
//
// --window gives the native handle (X11 window id) of the shell window the kernel's forms are
// embedded in, or "frame" for a window the shell opens itself (on an X server); without it a
// stand-in handle is used (the bridge accepts it and embeds nothing when it runs offscreen).
package com.zevcom.client.swt.rcp;

import com.zevcom.client.swt.rcp.invocation.RcpIntfMethodsImpl;
import com.zevcom.client.ui.component.reference.LegacyReferenceController;

import java.awt.Component;
import java.awt.Frame;
import java.awt.Insets;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

public final class DeskShell {
    private final JNIAppImpl app = new JNIAppImpl();
    private final List<String> failures = new ArrayList<>();
    private int step = 0;

    public static void main(String[] args) throws Exception {
        String library = null, url = null, user = "Пользователь оболочки", window = null;
        for (int i = 0; i + 1 < args.length; i += 2) {
            switch (args[i]) {
                case "--library": library = args[i + 1]; break;
                case "--url": url = args[i + 1]; break;
                case "--user": user = args[i + 1]; break;
                case "--window": window = args[i + 1]; break;
                default: usage();
            }
        }
        if (library == null || url == null)
            usage();
        DeskShell shell = new DeskShell();
        int handle = shell.windowHandle(window);
        System.load(library);
        System.out.println("loaded " + library);
        RcpIntfMethodsImpl.connect(url, "1");
        shell.defineObjects();
        for (int round = 1; round <= 2; round++)
            shell.round(round, user, handle);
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
        System.err.println("usage: DeskShell --library PATH --url URL [--user NAME] [--window ID|frame]");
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

        run("startClientApp(" + user + ", window " + Integer.toUnsignedString(handle) + ")",
            () -> app.startClientApp(user, 1, handle));
        run("openModule(MAIN_MODULE)", () -> app.openModule("MAIN_MODULE", "", handle));
        String key = call("openObject(NOTEPAD, \"a=1 b=2\")", () -> app.openObject("NOTEPAD", "a=1 b=2", handle));
        expect("the object's key", key, "NOTEPAD:a=1_b=2");
        String again = call("openObject(NOTEPAD, \"a=1_b=2\") again", () -> app.openObject("NOTEPAD", "a=1_b=2", handle));
        expect("the same key for underscores", again, key);
        String document = call("openDocument(INVOICE, 42)", () -> app.openDocument(documents, "INVOICE", "", 42));
        expectStart("the document's name", document, "Edit_RCPDocHandler_");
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
        run("handleMessage x5", () -> {
            for (int i = 0; i < 5; i++)
                app.handleMessage();
        });
        checkEmbedded(handle);
        run("closeClientObject(" + referencePath + ")", () -> app.closeClientObject(referencePath));
        run("closeClientObject(" + key + ")", () -> app.closeClientObject(key));
        if (document != null)
            run("closeClientObject(" + document + ")", () -> app.closeClientObject(document));
        run("closeClientObject(MAIN_MODULE)", () -> app.closeClientObject("MAIN_MODULE"));
        run("stopClientApp", app::stopClientApp);
        String after = failureOf(() -> app.openModule("MAIN_MODULE", "", handle));
        System.out.println(++step + ". openModule after stop -> " + (after == null ? "no error" : "java.lang.Exception: " + after));
        if (after == null)
            failures.add("openModule after stop raised no error");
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

    // With --window frame the shell opens a window of its own (AWT) and hands its content window to
    // the kernel, as the desktop shell does with its workbench window. AWT keeps the X11 window id
    // in the peer, which Java does not publish: it is read by reflection, so the JVM needs
    //   --add-opens java.desktop/sun.awt=ALL-UNNAMED --add-opens java.desktop/sun.awt.X11=ALL-UNNAMED
    private Frame frame;

    private int windowHandle(String window) throws Exception {
        if (!"frame".equals(window))
            return window == null ? 1 : (int) Long.decode(window).longValue();
        frame = new Frame("Оболочка");
        frame.setSize(800, 600);
        frame.setVisible(true);
        Object components = Class.forName("sun.awt.AWTAccessor").getMethod("getComponentAccessor").invoke(null);
        Object peer = Class.forName("sun.awt.AWTAccessor$ComponentAccessor")
                          .getMethod("getPeer", Component.class).invoke(components, frame);
        Method content = Class.forName("sun.awt.X11.XDecoratedPeer").getDeclaredMethod("getContentWindow");
        content.setAccessible(true);
        long id = (Long) content.invoke(peer);
        System.out.println("shell window 0x" + Long.toHexString(id) + " (" + clientSize() + ")");
        return (int) id;
    }

    private String clientSize() {
        Insets insets = frame.getInsets();
        return (frame.getWidth() - insets.left - insets.right) + "x" + (frame.getHeight() - insets.top - insets.bottom);
    }

    // What the X server says the shell window holds: the kernel's forms are its native children,
    // each at the window's client size.
    private void checkEmbedded(int handle) {
        if (frame == null)
            return;
        String title = "the shell window's children (xwininfo -children)";
        System.out.println(++step + ". " + title);
        List<String> children = new ArrayList<>();
        try {
            Process query = new ProcessBuilder("xwininfo", "-children", "-id", Integer.toUnsignedString(handle))
                                .redirectErrorStream(true).start();
            try (BufferedReader out = new BufferedReader(new InputStreamReader(query.getInputStream(), StandardCharsets.UTF_8))) {
                for (String line; (line = out.readLine()) != null;)
                    if (line.trim().startsWith("0x"))
                        children.add(line.trim());
            }
            query.waitFor();
        } catch (Exception e) {
            fail(title + ": " + e);
            return;
        }
        for (String child : children)
            System.out.println("     " + child);
        String size = " " + clientSize() + "+0+0";
        if (children.stream().noneMatch(c -> c.contains(size)))
            fail("no form of the kernel is a child of the shell window at " + size.trim());
    }
}
