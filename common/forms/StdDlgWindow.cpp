// The standard message dialog over QMessageBox, with the captions and results of TStdDlgModel.
#include "common/forms/StdDlgWindow.h"
#include "platform/MainThread.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHash>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The box's role for each button kind, in TMsgDlgBtn order.
const QMessageBox::ButtonRole Roles[MsgDlgBtnCount] = {
    QMessageBox::YesRole,    QMessageBox::NoRole,     QMessageBox::AcceptRole, QMessageBox::RejectRole,
    QMessageBox::RejectRole, QMessageBox::AcceptRole, QMessageBox::AcceptRole, QMessageBox::AcceptRole,
    QMessageBox::NoRole,     QMessageBox::YesRole,    QMessageBox::HelpRole,   QMessageBox::RejectRole,
};

// Builds a QMessageBox from a message, a dialog type and a button set, shows it modally and turns
// the click into a result code. Each button kind in the set becomes a push button with the role at
// its index, and a hash from button to result translates the click once the box has closed.
// Captions, result codes and the Esc answer come from TStdDlgModel.
QMessageBox::Icon IconOf(TMsgDlgType AType)
{
    switch (AType) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    default: return QMessageBox::NoIcon;
    }
}

} // namespace

int TStdDlgWindow::Execute(const QString& AMsg, TMsgDlgType ADlgType, TMsgDlgButtons AButtons, int ADefault,
                           const QString& ACaption)
{
    Platform::AssertMainThread();
    QMessageBox box(IconOf(ADlgType), ACaption.isEmpty() ? QGuiApplication::applicationDisplayName() : ACaption, AMsg,
                    QMessageBox::NoButton, QApplication::activeWindow());
    QHash<QAbstractButton*, int> results;
    const int escape = TStdDlgModel::EscapeResult(AButtons);
    for (int kind = 0; kind < MsgDlgBtnCount; ++kind) {
        const TMsgDlgBtn btn = TMsgDlgBtn(kind);
        if (!HasButton(AButtons, btn))
            continue;
        const int result = TStdDlgModel::ButtonResult(btn);
        QPushButton* button = box.addButton(TStdDlgModel::ButtonCaption(btn), Roles[kind]);
        results.insert(button, result);
        if (result == ADefault)
            box.setDefaultButton(button);
        // Set explicitly because QMessageBox would otherwise look for an escape button by role,
        // and three kinds share RejectRole.
        if (result == escape)
            box.setEscapeButton(button);
    }
    // For buttons added by caption and role exec returns an opaque value, so it is dropped and
    // clickedButton is looked up instead.
    box.exec();
    // Closed without a button (only possible where Esc has an answer): that answer.
    return results.value(box.clickedButton(), escape != mrNone ? escape : mrCancel);
}
