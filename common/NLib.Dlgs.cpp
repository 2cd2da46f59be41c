// TDlg: one-line questions and notices over the standard message dialog of the presenter.
#include "common/NLib.Dlgs.h"

#include "common/Presenter.h"
#include "platform/Exceptions.h"

namespace {

// Shows one-line questions and notices as standard dialogs, with every public function going
// through this helper to the presenter. Questions return or interpret the modal result; notices
// ignore it and can end the operation with EAbort.
int Show(const QString& AMsg, TMsgDlgType ADlgType, TMsgDlgButtons AButtons)
{
    // Resolved once, so that the buttons shown and the default answer come from the same set even
    // when the caller passes 0.
    const TMsgDlgButtons buttons = TDlg::EffectiveButtons(ADlgType, AButtons);
    TMsgDlgRequest request;
    request.Standard = true;
    request.DlgType = ADlgType;
    request.Msg = AMsg;
    request.Buttons = buttons;
    request.DefaultResult = TDlg::DefaultResult(buttons);
    return Presenter().ShowMsgDlg(request);
}

} // namespace

int TDlg::MsgBox(const QString& AMsg, TMsgDlgType ADlgType, TMsgDlgButtons AButtons)
{
    return Show(AMsg, ADlgType, AButtons);
}

int TDlg::YesNoCancel(const QString& AMsg) { return Show(AMsg, mtConfirmation, MsgDlgButtons({mbYes, mbNo, mbCancel})); }

bool TDlg::Confirm(const QString& AMsg, bool ACancelBtn)
{
    const TMsgDlgButtons buttons = ACancelBtn ? MsgDlgButtons({mbYes, mbNo, mbCancel}) : MsgDlgButtons({mbYes, mbNo});
    const int result = Show(AMsg, mtConfirmation, buttons);
    // Tested whether or not a cancel button was asked for, so false comes back only for answers
    // other than cancel.
    if (result == mrCancel)
        throw EAbort();
    return result == mrYes || result == mrOk;
}

void TDlg::Info(const QString& AMsg, bool AbortMode)
{
    Show(AMsg, mtInformation, MsgDlgButtons({mbOK}));
    // Thrown after the dialog returns, so the user has seen the notice before the operation
    // unwinds.
    if (AbortMode)
        throw EAbort();
}

void TDlg::Warn(const QString& AMsg, bool AbortMode)
{
    Show(AMsg, mtWarning, MsgDlgButtons({mbOK}));
    if (AbortMode)
        throw EAbort();
}

void TDlg::Error(const QString& AMsg, bool AbortMode)
{
    Show(AMsg, mtError, MsgDlgButtons({mbOK}));
    if (AbortMode)
        throw EAbort();
}
