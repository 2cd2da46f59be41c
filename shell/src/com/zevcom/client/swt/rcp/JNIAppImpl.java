// The shell's client-object definitions that the bridge reads when its local kernel starts:
// names, one descriptor per name and kind, and properties. A table the shell (or a test) fills.
package com.zevcom.client.swt.rcp;

import java.util.LinkedHashMap;
import java.util.Map;

public class JNIAppImpl {
    private static final Map<String, Map<Integer, String>> descriptors = new LinkedHashMap<>();
    private static final Map<String, String> properties = new LinkedHashMap<>();
    private static final Map<String, String> failures = new LinkedHashMap<>();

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
        ShellEvents.record("openEditForm " + documentClass + " " + id + " " + name);
    }

    public static synchronized String getClobjProp(String name, String property) {
        return properties.get(key(name, property));
    }
}
