// The key-release forwarding of the shell's UI thread.
#include "deskbridge/library/MessageHook.h"
#include "deskbridge/jni/BridgeProcess.h"
#include "platform/MainThread.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

TKeyUpHook::TKeyUpHook(QObject* AParent) : QObject(AParent)
{
    Platform::AssertMainThread();
}

void TKeyUpHook::Install()
{
    QPointer<QObject>& hook = TBridgeProcess::Get().Hook;
    if (hook || !QCoreApplication::instance())
        return;
    hook = new TKeyUpHook(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(hook);
}

bool TKeyUpHook::Installed() { return !TBridgeProcess::Get().Hook.isNull(); }

bool TKeyUpHook::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    try {
        const int type = AEvent->type();
        switch (type) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
        case int(KeyUpMessageEvent):
            // A new key stroke, or a forwarded release being delivered (the event loop has run
            // since): whatever release was travelling has arrived.
            FEvent = nullptr;
            FFirstReceiver = nullptr;
            break;
        case QEvent::KeyRelease: {
            auto* widget = qobject_cast<QWidget*>(AWatched);
            if (!widget) {
                // The window system's delivery to a window: a new release, which its focus
                // widget receives next.
                FEvent = nullptr;
                FFirstReceiver = nullptr;
                break;
            }
            // The same release handed on to a parent of the widget it was delivered to. It goes
            // no further than the form, so the form's turn ends the watch.
            if (AEvent == FEvent && FFirstReceiver && FFirstReceiver != AWatched
                && widget->isAncestorOf(qobject_cast<QWidget*>(FFirstReceiver.data()))) {
                if (widget->isWindow()) {
                    FEvent = nullptr;
                    FFirstReceiver = nullptr;
                }
                break;
            }
            FEvent = widget->isWindow() ? nullptr : AEvent;
            FFirstReceiver = widget->isWindow() ? nullptr : AWatched;
            const auto* key = static_cast<QKeyEvent*>(AEvent);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_F1)
                break;
            if (QWidget* form = widget->window())
                QCoreApplication::postEvent(form, new QKeyEvent(KeyUpMessageEvent, key->key(), key->modifiers(),
                                                                key->nativeScanCode(), key->nativeVirtualKey(),
                                                                key->nativeModifiers(), key->text(), key->isAutoRepeat(),
                                                                key->count()));
            break;
        }
        default:
            break;
        }
    } catch (...) {
        // The hook never stops an event.
    }
    return false;
}
