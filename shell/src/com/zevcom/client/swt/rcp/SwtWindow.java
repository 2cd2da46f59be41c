// The shell's window in SWT, as the desktop shell has it: a shell whose client area is an
// SWT.EMBEDDED composite, handed to the kernel as its embeddedHandle (the X11 window of an
// XEmbed socket), and SWT's own loop: readAndDispatch, and the kernel's handleMessage when SWT
// is idle. The composite's own background is magenta, so that any part the kernel's forms leave
// uncovered shows in a screenshot.
package com.zevcom.client.swt.rcp;

import org.eclipse.swt.SWT;
import org.eclipse.swt.graphics.Color;
import org.eclipse.swt.graphics.GC;
import org.eclipse.swt.graphics.Image;
import org.eclipse.swt.graphics.ImageData;
import org.eclipse.swt.graphics.ImageLoader;
import org.eclipse.swt.graphics.Point;
import org.eclipse.swt.graphics.RGB;
import org.eclipse.swt.layout.FillLayout;
import org.eclipse.swt.widgets.Composite;
import org.eclipse.swt.widgets.Display;
import org.eclipse.swt.widgets.Shell;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.function.BooleanSupplier;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

final class SwtWindow implements ShellWindow {
    private static final RGB UNCOVERED = new RGB(255, 0, 255);

    private final JNIAppImpl app;
    private final Display display;
    private final Shell shell;
    private final Composite forms;
    private final Color background;
    private final Timers timers;
    private boolean pumpKernel;

    SwtWindow(JNIAppImpl app, int width, int height) {
        this.app = app;
        display = new Display();
        shell = new Shell(display, SWT.SHELL_TRIM);
        shell.setText("Оболочка");
        shell.setLayout(new FillLayout());
        forms = new Composite(shell, SWT.EMBEDDED);
        background = new Color(display, UNCOVERED);
        forms.setBackground(background);
        shell.setSize(width, height);
        shell.open();
        runUntil(() -> forms.getSize().x > 1 && forms.isVisible(), 10000);
        timers = new Timers(display);
    }

    @Override
    public int handle() {
        return (int) forms.embeddedHandle;
    }

    @Override
    public void pumpKernel() {
        pumpKernel = true;
    }

    @Override
    public boolean runUntil(BooleanSupplier condition, int timeoutMs) {
        long end = System.nanoTime() + timeoutMs * 1_000_000L;
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > end)
                return false;
            if (display.readAndDispatch())
                continue;
            // SWT is idle: the kernel's events (its wait for the next one also runs SWT's, as Qt
            // and GTK share the thread's GLib loop). Without a running kernel it returns at once,
            // and SWT waits for its next event instead.
            long before = System.nanoTime();
            if (pumpKernel)
                app.handleMessage();
            if (System.nanoTime() - before < 1_000_000L) {
                display.timerExec(10, () -> {});
                display.sleep();
            }
        }
        return true;
    }

    @Override
    public String clientSize() {
        Point size = forms.getSize();
        return size.x + "x" + size.y;
    }

    @Override
    public void resize(int width, int height) {
        shell.setSize(width, height);
        runUntil(() -> clientSize().equals(width + "x" + height), 5000);
    }

    @Override
    public EmbeddedForms embeddedForms() {
        List<String> listing = new ArrayList<>();
        int viewable = 0;
        // Every window below the socket: "0x... (name): ("class")  WxH+X+Y  +X+Y".
        Pattern child = Pattern.compile("^\\s+(0x[0-9a-f]+) .*\\s(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+-?\\d+\\+-?\\d+$");
        for (String line : run("xwininfo", "-tree", "-id", Integer.toUnsignedString(handle()))) {
            Matcher m = child.matcher(line);
            if (!m.matches())
                continue;
            boolean atClientSize = (m.group(2) + "x" + m.group(3)).equals(clientSize());
            boolean mapped = run("xwininfo", "-id", m.group(1)).stream().anyMatch(l -> l.contains("Map State: IsViewable"));
            listing.add(line.trim() + (mapped ? "  viewable" : "  not viewable"));
            if (atClientSize && mapped)
                viewable++;
        }
        return new EmbeddedForms(viewable, String.join("\n", listing));
    }

    @Override
    public int uncoveredPixels(String screenshot) {
        Point origin = forms.toDisplay(0, 0);
        Point size = forms.getSize();
        Image image = new Image(display, size.x, size.y);
        GC gc = new GC(display);
        try {
            gc.copyArea(image, origin.x, origin.y);
        } finally {
            gc.dispose();
        }
        ImageData data = image.getImageData();
        image.dispose();
        if (screenshot != null) {
            ImageLoader loader = new ImageLoader();
            loader.data = new ImageData[] {data};
            loader.save(screenshot, SWT.IMAGE_PNG);
        }
        // The forms' background fills their edges: whatever differs from the top left corner in
        // the strips along the right and bottom edges, or the shell's own colour there, is not
        // covered by a form.
        RGB corner = data.palette.getRGB(data.getPixel(1, 1));
        int uncovered = 0;
        for (int y = 0; y < size.y; y++)
            for (int x = 0; x < size.x; x++) {
                boolean edge = x >= size.x - 4 || y >= size.y - 4 || x < 4 || y < 4;
                if (!edge)
                    continue;
                RGB rgb = data.palette.getRGB(data.getPixel(x, y));
                if (!rgb.equals(corner) || rgb.equals(UNCOVERED))
                    uncovered++;
            }
        return uncovered;
    }

    @Override
    public ShellTimers timers() {
        return timers;
    }

    @Override
    public void dispose() {
        timers.stop();
        shell.dispose();
        background.dispose();
        while (display.readAndDispatch()) {
        }
        display.dispose();
    }

    private static List<String> run(String... command) {
        List<String> lines = new ArrayList<>();
        try {
            Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
            try (BufferedReader out = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
                for (String line; (line = out.readLine()) != null;)
                    lines.add(line);
            }
            process.waitFor();
        } catch (Exception e) {
            lines.add(command[0] + ": " + e);
        }
        return lines;
    }

    // SWT's timers: a 50 ms periodic one whose ticks and gaps are counted, and one-shot ones.
    private static final class Timers implements ShellTimers {
        private final Display display;
        private long last = System.nanoTime();
        private long longest;
        private int ticks;
        private boolean running = true;
        private final Runnable tick = new Runnable() {
            @Override
            public void run() {
                long now = System.nanoTime();
                longest = Math.max(longest, now - last);
                last = now;
                ticks++;
                if (running)
                    display.timerExec(50, this);
            }
        };

        Timers(Display display) {
            this.display = display;
            display.timerExec(50, tick);
        }

        void stop() {
            running = false;
        }

        @Override
        public BooleanSupplier armDue() {
            boolean[] fired = {false};
            display.timerExec(1, () -> fired[0] = true);
            long due = System.nanoTime() + 20_000_000L;
            while (System.nanoTime() < due) {
                try {
                    Thread.sleep(5);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    break;
                }
            }
            return () -> fired[0];
        }

        @Override
        public void beginWindow() {
            ticks = 0;
            longest = 0;
            last = System.nanoTime();
        }

        @Override
        public int ticks() {
            return ticks;
        }

        @Override
        public long longestGapMs() {
            return Math.max(longest, System.nanoTime() - last) / 1_000_000L;
        }
    }
}
