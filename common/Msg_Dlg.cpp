// TMsgDlg's class functions: a request to the current presenter.
#include "common/Msg_Dlg.h"

#include "common/Presenter.h"

// Turns each kind of message into one TMsgDlgRequest and returns whatever modal result the current
// presenter gives back. The question, notice and exception functions choose only the type, the
// texts and the buttons, then all pass through here. Standard and Caption keep their defaults, so
// the request asks for the message window under the application title.
int TMsgDlg::ShowDlg(TMsgDlgType ADlgType, QObject* /*Sender*/, const QString& AMsg, const QString& AInfo,
                     TMsgDlgButtons AButtons)
{
    TMsgDlgRequest request;
    request.DlgType = ADlgType;
    request.Msg = AMsg;
    request.Info = AInfo;
    request.Buttons = AButtons;
    request.DefaultResult = DefaultResult(ADlgType, AInfo, AButtons);
    return Presenter().ShowMsgDlg(request);
}

int TMsgDlg::ShowConfirmation(QObject* Sender, const QString& Msg, TMsgDlgButtons Buttons)
{
    return ShowDlg(mtConfirmation, Sender, Msg, QString(), Buttons);
}

int TMsgDlg::ShowInformation(QObject* Sender, const QString& Msg, TMsgDlgButtons Buttons)
{
    return ShowDlg(mtInformation, Sender, Msg, QString(), Buttons);
}

int TMsgDlg::ShowInformation(QObject* Sender, const QString& Msg, const QString& AInfo)
{
    return ShowDlg(mtInformation, Sender, Msg, AInfo, 0);
}

int TMsgDlg::ShowWarning(QObject* Sender, const QString& Msg, TMsgDlgButtons Buttons)
{
    return ShowDlg(mtWarning, Sender, Msg, QString(), Buttons);
}

int TMsgDlg::ShowException(QObject* Sender, const std::exception& E)
{
    QString msg, info;
    // Fills both texts from the exception before the window is requested.
    ExceptionTexts(E, msg, info);
    return ShowDlg(mtError, Sender, msg, info, 0);
}
