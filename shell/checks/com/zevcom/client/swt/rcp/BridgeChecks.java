// Drives libdeskbridge.so from a JVM the way a shell would and prints what every export answers:
// before the kernel runs, the errors of a running kernel, after it stopped, the stop after a
// failed start, calls made while another call runs, and calls from a thread other than the
// kernel's. One line per
// call: "<call> -> ok" or "<call> -> <exception class>: <message>".
//   java -cp ks-shell.jar:ks-shell-checks.jar com.zevcom.client.swt.rcp.BridgeChecks LIBRARY URL
package com.zevcom.client.swt.rcp;

import com.zevcom.client.swt.rcp.invocation.RcpIntfMethodsImpl;

public final class BridgeChecks {
    private interface Call {
        Object run() throws Exception;
    }

    private static void check(String title, Call call) {
        String outcome;
        try {
            Object result = call.run();
            outcome = result == null ? "ok" : "\"" + result + "\"";
        } catch (Exception e) {
            outcome = e.getClass().getName() + ": " + e.getMessage();
        }
        System.out.println(title + " -> " + outcome);
    }

    private static void everyExport(JNIAppImpl app, ShellEvents handler, String when) {
        check("openModule " + when, () -> { app.openModule("MAIN_MODULE", "", 0); return null; });
        check("openObject " + when, () -> app.openObject("NOTEPAD", "", 0));
        check("openDocument " + when, () -> app.openDocument(handler, "INVOICE", "", 1));
        check("openReference " + when, () -> { app.openReference(handler, "Выбор", "SHELL_BANKS", "", "ID"); return null; });
        check("closeClientObject " + when, () -> { app.closeClientObject("MAIN_MODULE"); return null; });
        check("notifyEvent " + when, () -> { app.notifyEvent("MAIN_MODULE", 5); return null; });
        check("changeCurrentBudget " + when, () -> { app.changeCurrentBudget(2); return null; });
        check("stopClientApp " + when, () -> { app.stopClientApp(); return null; });
        check("handleMessage " + when, () -> { app.handleMessage(); return null; });
    }

    public static void main(String[] args) throws InterruptedException {
        System.load(args[0]);
        RcpIntfMethodsImpl.connect(args[1], "1");
        JNIAppImpl.clearClobj();
        JNIAppImpl.setClobj("SHELL_BANKS", 1, "params=provider=BANKS;caption=Банки оболочки");
        JNIAppImpl.setClobj("INVOICE", 2, "caption=Счёт");
        JNIAppImpl.setBudgetParams("");
        JNIAppImpl app = new JNIAppImpl();
        ShellEvents handler = new ShellEvents("checks");

        everyExport(app, handler, "before start");
        check("startClientApp", () -> { app.startClientApp("Проверка", 1, 0); return null; });
        check("startClientApp again", () -> { app.startClientApp("Проверка", 1, 0); return null; });
        check("openModule NO_SUCH_MODULE", () -> { app.openModule("NO_SUCH_MODULE", "", 0); return null; });
        check("openObject SECRET", () -> app.openObject("SECRET", "", 0));
        check("openDocument NO_DOC", () -> app.openDocument(handler, "NO_DOC", "", 1));
        check("openReference NO_REF", () -> { app.openReference(handler, "Другой", "NO_REF", "", "ID"); return null; });
        check("openDocument INVOICE without a handler", () -> app.openDocument(null, "INVOICE", "", 1));
        check("openReference SHELL_BANKS without a handler", () -> { app.openReference(null, "Выбор", "SHELL_BANKS", "", "ID"); return null; });
        check("openReference SHELL_BANKS", () -> { app.openReference(handler, "Выбор", "SHELL_BANKS", "", "ID"); return null; });
        check("openReference SHELL_BANKS again without a handler", () -> { app.openReference(null, "Выбор", "SHELL_BANKS", "", "ID"); return null; });
        check("notifyEvent coCloseOK without a pick", () -> { app.notifyEvent("Выбор", 0); return null; });
        check("closeClientObject NO\\SUCH", () -> { app.closeClientObject("NO\\SUCH"); return null; });
        check("stopClientApp", () -> { app.stopClientApp(); return null; });
        everyExport(app, handler, "after stop");

        // A start that fails leaves what it made; the stop releases it without an error.
        JNIAppImpl.setBudgetParams("BUDGET_ID=x");
        check("startClientApp with a bad budget", () -> { app.startClientApp("Проверка", 1, 0); return null; });
        check("stopClientApp after a failed start", () -> { app.stopClientApp(); return null; });
        JNIAppImpl.setBudgetParams("");

        // A shell handler that calls the library while a call of it runs (here: while the start
        // asks the shell for the budget) is refused at once; handleMessage does nothing.
        JNIAppImpl.whileAskedForBudget = () -> {
            JNIAppImpl.whileAskedForBudget = null;
            check("openModule while the start runs", () -> { app.openModule("MAIN_MODULE", "", 0); return null; });
            check("handleMessage while the start runs", () -> { app.handleMessage(); return null; });
            check("stopClientApp while the start runs", () -> { app.stopClientApp(); return null; });
        };
        check("startClientApp with a handler calling in", () -> { app.startClientApp("Проверка", 1, 0); return null; });
        check("openModule MAIN_MODULE after it", () -> { app.openModule("MAIN_MODULE", "", 0); return null; });
        check("stopClientApp", () -> { app.stopClientApp(); return null; });

        // The kernel belongs to the thread that started it: every export refuses another one.
        check("startClientApp", () -> { app.startClientApp("Проверка", 1, 0); return null; });
        Thread other = new Thread(() -> {
            check("startClientApp from another thread", () -> { app.startClientApp("Проверка", 1, 0); return null; });
            everyExport(app, handler, "from another thread");
        });
        other.start();
        other.join();
        check("stopClientApp", () -> { app.stopClientApp(); return null; });
        System.out.println("done");
    }
}
