// The shell's side of the bridge library: the native methods libdeskbridge.so exports, and what
// the bridge asks of the shell (the budget to start with, the client-object definitions, the edit
// form of a document). The definitions and the budget are tables the shell (or a test) fills.
package com.zevcom.client.swt.rcp;

import java.util.LinkedHashMap;
import java.util.Map;

public class JNIAppImpl {
    private static final Map<String, Map<Integer, String>> descriptors = new LinkedHashMap<>();
    private static final Map<String, String> properties = new LinkedHashMap<>();
    private static final Map<String, String> failures = new LinkedHashMap<>();
    private static volatile String budgetParams = "";
    private static volatile String editFormFailure = null;

    // ---- the library's exports (load it first with System.load) -------------------------------

    /** Starts the client kernel in this process; window is the shell window's native handle. */
    public native void startClientApp(String userName, long session, int window);
    public native void stopClientApp();
    public native void openModule(String name, String params, int parentWindow);
    /** Opens or refreshes a keyed object; returns its key. */
    public native String openObject(String name, String params, int parentWindow);
    /** Opens a document watched for handler (notifyEvent(int, String[])); returns its name. */
    public native String openDocument(Object handler, String documentClass, String params, long id);
    public native void openReference(Object handler, String childName, String referenceName, String params,
                                      String fieldNames);
    public native void closeClientObject(String path);
    public native void notifyEvent(String path, int code);
    public native void changeCurrentBudget(long budgetId);
    /** Processes the kernel's pending events, or waits briefly for the next one. */
    public native void handleMessage();

    // ---- what the bridge calls ------------------------------------------------------------------

    /** The budget the kernel starts with: "BUDGET_ID=n,FINYEAR=y" (either may be missing). */
    public static String getBudgetParams() {
        Runnable handler = whileAskedForBudget;
        if (handler != null)
            handler.run();
        return budgetParams;
    }

    /**
     * A handler of the shell that runs while the kernel asks for the budget (inside startClientApp),
     * as a shell handler dispatched while the kernel works would; null for none.
     */
    public static volatile Runnable whileAskedForBudget = null;

    public static void setBudgetParams(String params) {
        budgetParams = params == null ? "" : params;
    }

    private static String key(String name, Object part) {
        return name + "\u0000" + part;
    }

    /** Defines the descriptor of a name for a kind (0 module, 1 reference, 2 document). */
    public static synchronized void setClobj(String name, int kind, String descriptor) {
        descriptors.computeIfAbsent(name, n -> new LinkedHashMap<>()).put(kind, descriptor);
    }

    public static synchronized void setClobjProp(String name, String property, String value) {
        properties.put(key(name, property), value);
    }

    /** getClobj of that name and kind throws an exception with the message. */
    public static synchronized void setClobjFailure(String name, int kind, String message) {
        descriptors.computeIfAbsent(name, n -> new LinkedHashMap<>());
        failures.put(key(name, kind), message);
    }

    public static synchronized void clearClobj() {
        descriptors.clear();
        properties.clear();
        failures.clear();
    }

    public static synchronized String[] getClobjAll() {
        return descriptors.keySet().toArray(new String[0]);
    }

    public static synchronized String getClobj(String name, int kind) {
        String failure = failures.get(key(name, kind));
        if (failure != null)
            throw new IllegalStateException(failure);
        Map<Integer, String> kinds = descriptors.get(name);
        String descriptor = kinds == null ? null : kinds.get(kind);
        return descriptor == null ? "" : descriptor;
    }

    /** Opens the shell's edit form of a kernel document (logged to ShellEvents). */
    public static void openEditForm(String documentClass, long id, String name) {
        String failure = editFormFailure;
        if (failure != null)
            throw new IllegalStateException(failure);
        ShellEvents.record("openEditForm " + documentClass + " " + id + " " + name);
    }

    /** openEditForm throws an exception with the message from now on; null: it opens forms again. */
    public static void setEditFormFailure(String message) {
        editFormFailure = message;
    }

    public static synchronized String getClobjProp(String name, String property) {
        return properties.get(key(name, property));
    }
}
