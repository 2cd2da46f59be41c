// The key-release forwarding of the shell's UI thread: the kernel's forms learn of each key
// release (except Enter and F1) through a posted event of their own, as the kernel expects.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>

// The event posted to a form for a key release: a QKeyEvent of this type carrying the release's
// key, modifiers, native codes and text.
inline constexpr QEvent::Type KeyUpMessageEvent = QEvent::Type(45124);

// An application-wide event filter. A key release travels from the widget that has the focus up
// through its parents, no further than its form, while nobody accepts it; it is forwarded once,
// to the form (top-level widget) of the widget it was first delivered to. A key press, a
// delivery to a window, the form's own turn or the delivery of a forwarded release ends the watch
// of one release. Key presses are
// never forwarded. Errors inside the filter are swallowed; the event always goes on. Main thread.
class TKeyUpHook final : public QObject {
    Q_OBJECT

public:
    explicit TKeyUpHook(QObject* AParent = nullptr);
    // Installed on the application object the first time; later calls do nothing.
    static void Install();
    static bool Installed();

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    // The release being passed up the parent chain, and where it was first delivered.
    const QEvent* FEvent = nullptr;
    QPointer<QObject> FFirstReceiver;
};
