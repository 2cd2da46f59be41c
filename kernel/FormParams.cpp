// Placement of the kernel's windows in the registry.
#include "kernel/FormParams.h"

#include "common/Identity.h"
#include "common/KsRegistry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

// Saves and restores a window's placement as integers under one registry key per window, the forms
// path joined to the caller's key by one backslash. Loading is best effort: it returns early or
// swallows standard exceptions, leaving the window as it stands. Saving creates the key and lets
// failures reach the caller.
QString FormKey(const QString& AKey)
{
    QString path = RegFormsPath;
    if (!path.endsWith(QLatin1Char('\\')))
        path += QLatin1Char('\\');
    return path + AKey;
}

} // namespace

void LoadFormParamsEx(QWidget* AForm, const QString& AKey)
{
    if (!AForm)
        return;
    try {
        TRegistry reg(TRegistry::KEY_READ);
        if (!reg.OpenKey(FormKey(AKey), false))
            return;
        // Checked before the window is touched, so a partly written key changes nothing.
        for (const char* name : {"Left", "Top", "Width", "Height"})
            if (!reg.ValueExists(QString::fromLatin1(name)))
                return;
        QRect rect(reg.ReadInteger(QStringLiteral("Left")), reg.ReadInteger(QStringLiteral("Top")),
                   reg.ReadInteger(QStringLiteral("Width")), reg.ReadInteger(QStringLiteral("Height")));
        if (rect.width() <= 0 || rect.height() <= 0)
            return;
        // Any overlap is enough: with one 1920x1080 screen, Left 1900 still moves the window,
        // while Left 2500 only resizes it.
        bool visible = false;
        for (const QScreen* screen : QGuiApplication::screens())
            visible = visible || screen->availableGeometry().intersects(rect);
        if (visible)
            AForm->move(rect.topLeft());
        AForm->resize(rect.size());
        // State is optional, and OR-ing keeps the window's other state flags.
        if (reg.ValueExists(QStringLiteral("State")) && reg.ReadInteger(QStringLiteral("State")) == swsMaximized)
            AForm->setWindowState(AForm->windowState() | Qt::WindowMaximized);
    } catch (const std::exception&) {
        // A damaged placement leaves the window where it is.
    }
}

void SaveFormParamsEx(QWidget* AForm, const QString& AKey)
{
    if (!AForm)
        return;
    TRegistry reg(TRegistry::KEY_ALL_ACCESS);
    if (!reg.OpenKey(FormKey(AKey), true))
        throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(AKey));
    // While maximised, the normal geometry is stored, so un-maximising after a restore returns to
    // the former size.
    const QRect rect = AForm->isMaximized() ? AForm->normalGeometry() : AForm->geometry();
    reg.WriteInteger(QStringLiteral("Left"), rect.x());
    reg.WriteInteger(QStringLiteral("Top"), rect.y());
    reg.WriteInteger(QStringLiteral("Width"), rect.width());
    reg.WriteInteger(QStringLiteral("Height"), rect.height());
    reg.WriteInteger(QStringLiteral("State"), AForm->isMaximized() ? swsMaximized : swsNormal);
}
