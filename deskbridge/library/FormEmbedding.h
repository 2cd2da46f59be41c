// The kernel's forms inside the shell's native windows (X11): the window system the library's
// application object runs on, and forms made borderless children of a shell window that follow
// its client size.
#pragma once

#include <QWindow>

class QWidget;

// Chooses Qt's platform before the application object is made, unless QT_QPA_PLATFORM already
// names one: X11 (xcb) whenever an X server answers (also under Wayland, through XWayland, since
// only X11 windows can hold the kernel's forms); offscreen without a display; otherwise Wayland
// with offscreen as the fallback, so that a missing platform never aborts the shell's process.
// Main thread, once.
void ChooseWindowSystem();

// Makes AForm a borderless native child of the shell window AParent at that window's client
// size, following that size from then on. Nothing for a zero handle or a null form.
// A parent that manages its children (an XEmbed socket, such as an SWT.EMBEDDED composite's
// embeddedHandle) gets one container window of the library as its XEmbed client, made on the
// first form and kept while the parent lives; every form lives in it, so forms can be opened
// and closed in any order without the socket losing its client. In a socket the keyboard
// follows XEmbed's focus messages, clicks, Tab and Shift+Tab (into the form that had it last,
// through its fields, and back out to the shell), and the library's dialogs take the keyboard
// and give it back. Any other X window holds the forms directly.
// Without a display (offscreen) a non-zero handle is accepted and nothing is done; on a display
// that is not X11 it raises ENError, as it does for a window the X server does not know.
// Main thread.
void EmbedForm(QWidget* AForm, WId AParent);

// The container window the forms embedded in AParent live in (null when AParent is not a
// socket or holds no form yet). Main thread.
QWindow* EmbeddingContainer(WId AParent);
