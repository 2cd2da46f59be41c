// The shell without a window system: a stand-in handle (the bridge accepts it and embeds nothing
// when it runs offscreen), and a loop that only pumps the kernel's events.
package com.zevcom.client.swt.rcp;

import java.util.function.BooleanSupplier;

final class StandInWindow implements ShellWindow {
    private final JNIAppImpl app;
    private final int handle;

    StandInWindow(JNIAppImpl app, int handle) {
        this.app = app;
        this.handle = handle;
    }

    @Override
    public int handle() {
        return handle;
    }

    @Override
    public boolean runUntil(BooleanSupplier condition, int timeoutMs) {
        long end = System.nanoTime() + timeoutMs * 1_000_000L;
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > end)
                return false;
            app.handleMessage();
        }
        return true;
    }
}
