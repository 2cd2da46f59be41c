// The Qt Widgets presenter: the windows of the common library behind IPresenter.
#include "common/forms/WidgetsPresenter.h"

#include "common/forms/MsgDlgWindow.h"
#include "common/forms/NErrorDlgWindow.h"
#include "common/forms/StdDlgWindow.h"
#include "platform/Display.h"
#include "platform/MainThread.h"

#include <QApplication>

namespace {

// The standard dialog's type for message-box style bits.
TMsgDlgType TypeOf(unsigned AFlags)
{
    switch (AFlags & MB_ICONMASK) {
    case MB_ICONHAND:
        return mtError;
    case MB_ICONQUESTION:
        return mtConfirmation;
    case MB_ICONEXCLAMATION:
        return mtWarning;
    case MB_ICONASTERISK:
        return mtInformation;
    default:
        return mtCustom;
    }
}

// The standard dialog's buttons for the box's buttons: a box identifier is the dialog's result.
TMsgDlgButtons ButtonSet(unsigned AFlags)
{
    TMsgDlgButtons set = 0;
    for (int id : MessageBoxButtons(AFlags))
        for (int kind = 0; kind < MsgDlgBtnCount; ++kind)
            if (TStdDlgModel::ButtonResult(TMsgDlgBtn(kind)) == id)
                set |= MsgDlgButtons({TMsgDlgBtn(kind)});
    return set;
}

} // namespace

int TWidgetsPresenter::ShowMessage(const QString& AText, const QString& ACaption, unsigned AFlags)
{
    Platform::AssertMainThread();
    // The platform's message box is the standard dialog of this dialog set.
    return TStdDlgWindow::Execute(AText, TypeOf(AFlags), ButtonSet(AFlags), DefaultButton(AFlags), ACaption);
}

int TWidgetsPresenter::ShowMsgDlg(const TMsgDlgRequest& ARequest)
{
    Platform::AssertMainThread();
    if (ARequest.Standard)
        return TStdDlgWindow::Execute(ARequest.Msg, ARequest.DlgType, ARequest.Buttons, ARequest.DefaultResult, ARequest.Caption);
    return TMsgDlgWindow::Execute(ARequest.DlgType, ARequest.Msg, ARequest.Info, ARequest.Buttons);
}

int TWidgetsPresenter::ShowErrorDlg(const TNErrorDlgData& AData) { return TNErrorDlgWindow::Execute(AData); }

bool InstallWindows(std::unique_ptr<IPresenter> APresenter)
{
    if (!Platform::HasDisplay() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    SetPresenter(std::move(APresenter));
    return true;
}

bool InstallWindows() { return InstallWindows(std::make_unique<TWidgetsPresenter>()); }
