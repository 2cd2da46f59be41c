// The bridge host's event pump: the shell's handleMessage.
#include "deskbridge/library/DeskBridge.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>

void TDeskBridge::HandleMessage(int AWaitMs)
{
    if (!AppWindowHandle() || !QCoreApplication::instance())
        return;
    // Objects whose deletion was deferred go now: there is no event loop of ours to return to.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || dispatcher->processEvents(QEventLoop::AllEvents))
        return;
    // Nothing was pending: wait for the next event, but only so long, so that a shell loop
    // without a native event source of its own never hangs here.
    QTimer bound;
    bound.setSingleShot(true);
    bound.start(AWaitMs);
    dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
