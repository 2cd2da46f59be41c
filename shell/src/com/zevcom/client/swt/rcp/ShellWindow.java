// The window the shell hands the kernel, and the shell's event loop around the bridge's calls.
package com.zevcom.client.swt.rcp;

import java.util.function.BooleanSupplier;

public interface ShellWindow {
    /** The native handle the kernel's forms are embedded in (an X11 window id). */
    int handle();

    /** From now on the loop also pumps the kernel's events (the library is loaded). */
    default void pumpKernel() {}

    /** Runs the shell's loop (and so the kernel's events) until the condition holds; false after timeoutMs. */
    boolean runUntil(BooleanSupplier condition, int timeoutMs);

    /** What the X server reports of the windows below the handle; null without a window system. */
    default EmbeddedForms embeddedForms() {
        return null;
    }

    /** The size of the area the forms must fill, "WxH". */
    default String clientSize() {
        return "";
    }

    /** The user resizes the shell window. */
    default void resize(int width, int height) {}

    /** Pixels of the shell's own background that show inside the forms' area (0: the forms cover it); -1 when unknown. */
    default int uncoveredPixels(String screenshot) {
        return -1;
    }

    /** The shell's own timers: null when the shell has no loop of its own. */
    default ShellTimers timers() {
        return null;
    }

    /** Closes the window and ends the shell's loop. */
    default void dispose() {}

    /** The windows below the handle as the X server lists them: how many are viewable at the client size. */
    final class EmbeddedForms {
        public final int viewableAtClientSize;
        public final String listing;

        public EmbeddedForms(int viewableAtClientSize, String listing) {
            this.viewableAtClientSize = viewableAtClientSize;
            this.listing = listing;
        }
    }

    /** Timers of the shell's loop: whether one fired during a call, and the longest gap of a periodic one. */
    interface ShellTimers {
        /** Arms a one-shot timer that is already due when this returns; true once it fired. */
        BooleanSupplier armDue();

        /** Starts counting the ticks of the 50 ms periodic timer and its longest gap from now on. */
        void beginWindow();

        /** Ticks since beginWindow. */
        int ticks();

        /** The longest time in ms without a tick since beginWindow, the time up to now included. */
        long longestGapMs();
    }
}
