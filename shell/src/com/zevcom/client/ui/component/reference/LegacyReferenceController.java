// The shell's frame for a reference the kernel opened: browse shows it, getFieldValues answers
// the fields of the record the user picked, closeFrame closes it. The stand-in answers from a
// table set per reference path and keeps a log of what it was asked.
package com.zevcom.client.ui.component.reference;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

public class LegacyReferenceController {
    private static final List<String> log = new ArrayList<>();
    private static final Map<String, String[]> values = new HashMap<>();

    private final String reference;
    private final String path;

    public LegacyReferenceController(String reference, String path) {
        this.reference = reference;
        this.path = path;
        record("new " + reference + " " + path);
    }

    public void browse() {
        record("browse " + path);
    }

    public String[] getFieldValues(String fieldNames) {
        record("getFieldValues " + path + " " + fieldNames);
        synchronized (LegacyReferenceController.class) {
            return values.get(path);
        }
    }

    public void closeFrame() {
        record("closeFrame " + path);
    }

    /** The values the frame of that path answers (null: none picked). */
    public static synchronized void setValues(String path, String[] picked) {
        values.put(path, picked);
    }

    private static synchronized void record(String line) {
        log.add(line);
    }

    /** What the controllers were asked since the last call, one line each. */
    public static synchronized String[] takeLog() {
        String[] result = log.toArray(new String[0]);
        log.clear();
        return result;
    }
}
