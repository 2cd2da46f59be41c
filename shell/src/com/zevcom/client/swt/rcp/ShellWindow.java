// The shell's main window for the kernel's forms: a frame of the desktop whose native X11 window
// id the bridge embeds into. Reads the id through the frame's peer, which the JVM only allows
// with --add-opens java.desktop/java.awt=ALL-UNNAMED --add-opens java.desktop/sun.awt.X11=ALL-UNNAMED.
package com.zevcom.client.swt.rcp;

import java.awt.Component;
import java.awt.Frame;
import java.lang.reflect.Field;
import java.lang.reflect.Method;

final class ShellWindow {
    private ShellWindow() {}

    /** Opens the window (640 x 480) and returns its native handle. */
    static int open() throws Exception {
        Frame frame = new Frame("Оболочка");
        frame.setSize(640, 480);
        frame.setVisible(true);
        Field peerField = Component.class.getDeclaredField("peer");
        peerField.setAccessible(true);
        Object peer = peerField.get(frame);
        if (peer == null)
            throw new IllegalStateException("the frame has no native window");
        Method getWindow = null;
        for (Class<?> c = peer.getClass(); c != null && getWindow == null; c = c.getSuperclass()) {
            try {
                getWindow = c.getDeclaredMethod("getWindow");
            } catch (NoSuchMethodException e) {
                // look in the base class
            }
        }
        if (getWindow == null)
            throw new IllegalStateException("the frame's peer has no native window id");
        getWindow.setAccessible(true);
        long id = (Long) getWindow.invoke(peer);
        System.out.println("shell window 0x" + Long.toHexString(id) + " (640 x 480)");
        return (int) id;
    }
}
