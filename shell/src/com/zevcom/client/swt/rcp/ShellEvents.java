// A result handler of the shell that records the events the bridge reports (notifyEvent), and
// the log of the shell's own forms opened for the kernel.
package com.zevcom.client.swt.rcp;

import java.util.ArrayList;
import java.util.List;

public class ShellEvents {
    private static final List<String> log = new ArrayList<>();
    private final String name;

    public ShellEvents(String name) {
        this.name = name;
    }

    /** Called by the bridge: an event code and the values (null for documents). */
    public void notifyEvent(int code, String[] values) {
        StringBuilder line = new StringBuilder(name).append(" notifyEvent ").append(code);
        if (values == null) {
            line.append(" null");
        } else {
            for (String v : values)
                line.append(" [").append(v).append(']');
        }
        record(line.toString());
    }

    static synchronized void record(String line) {
        log.add(line);
    }

    /** What happened since the last call, one line each. */
    public static synchronized String[] takeLog() {
        String[] result = log.toArray(new String[0]);
        log.clear();
        return result;
    }
}
