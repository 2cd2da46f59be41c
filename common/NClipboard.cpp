// The process's clipboard for copied message and error texts.
#include "common/NClipboard.h"
#include "platform/MainThread.h"

#include <QClipboard>
#include <QGuiApplication>

// Passes text between the program and Qt's clipboard through one shared object that holds no text
// itself.
void TNClipboard::SetAsText(const QString& AText)
{
    Platform::AssertMainThread();
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::clipboard()->setText(AText);
}

QString TNClipboard::AsText() const
{
    // QGuiApplication::clipboard() needs a GUI application object; a plain QCoreApplication fails
    // this cast.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QGuiApplication::clipboard()->text();
    return QString();
}

TNClipboard& Clipboard()
{
    static TNClipboard clipboard;
    return clipboard;
}
