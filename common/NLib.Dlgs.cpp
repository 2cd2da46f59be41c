// TDlg: one-line questions and notices over the standard message dialog (QMessageBox).
#include "common/NLib.Dlgs.h"

#include "common/Presenter.h"
#include "platform/Exceptions.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

struct TStdButton {
    const char* Caption;
    int Result;
    QMessageBox::ButtonRole Role;
};

const TStdButton StdButtons[MsgDlgBtnCount] = {
    {"Да", mrYes, QMessageBox::YesRole},
    {"Нет", mrNo, QMessageBox::NoRole},
    {"OK", mrOk, QMessageBox::AcceptRole},
    {"Отмена", mrCancel, QMessageBox::RejectRole},
    {"Прервать", mrAbort, QMessageBox::RejectRole},
    {"Повторить", mrRetry, QMessageBox::AcceptRole},
    {"Пропустить", mrIgnore, QMessageBox::AcceptRole},
    {"Все", mrAll, QMessageBox::AcceptRole},
    {"Нет для всех", mrNoToAll, QMessageBox::NoRole},
    {"Да для всех", mrYesToAll, QMessageBox::YesRole},
    {"Справка", mrHelp, QMessageBox::HelpRole},
    {"Закрыть", mrClose, QMessageBox::RejectRole},
};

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

// The answer Esc gives: cancel, else no, else OK, as far as the set has them; 0 when none.
int EscapeResult(TMsgDlgButtons AButtons)
{
    if (HasButton(AButtons, mbCancel))
        return mrCancel;
    if (HasButton(AButtons, mbNo))
        return mrNo;
    if (HasButton(AButtons, mbOK))
        return mrOk;
    return mrNone;
}

int Show(const QString& AMsg, TMsgDlgType ADlgType, TMsgDlgButtons AButtons)
{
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

TMsgDlgButtons TDlg::EffectiveButtons(TMsgDlgType ADlgType, TMsgDlgButtons AButtons)
{
    if (AButtons != 0)
        return AButtons;
    return ADlgType == mtConfirmation ? MsgDlgButtons({mbYes, mbNo}) : MsgDlgButtons({mbOK});
}

int TDlg::DefaultResult(TMsgDlgButtons AButtons)
{
    if (HasButton(AButtons, mbOK))
        return mrOk;
    if (HasButton(AButtons, mbYes))
        return mrYes;
    if (HasButton(AButtons, mbRetry))
        return mrRetry;
    for (int kind = 0; kind < MsgDlgBtnCount; ++kind)
        if (HasButton(AButtons, TMsgDlgBtn(kind)))
            return StdButtons[kind].Result;
    return mrNone;
}

QString TDlg::ButtonCaption(TMsgDlgBtn AKind) { return QString::fromUtf8(StdButtons[AKind].Caption); }

int TDlg::ButtonResult(TMsgDlgBtn AKind) { return StdButtons[AKind].Result; }

int TDlg::Execute(const QString& AMsg, TMsgDlgType ADlgType, TMsgDlgButtons AButtons, int ADefault,
                  const QString& ACaption)
{
    QMessageBox box(IconOf(ADlgType), ACaption.isEmpty() ? QGuiApplication::applicationDisplayName() : ACaption, AMsg,
                    QMessageBox::NoButton, QApplication::activeWindow());
    QHash<QAbstractButton*, int> results;
    const int escape = EscapeResult(AButtons);
    for (int kind = 0; kind < MsgDlgBtnCount; ++kind) {
        if (!HasButton(AButtons, TMsgDlgBtn(kind)))
            continue;
        const TStdButton& look = StdButtons[kind];
        QPushButton* button = box.addButton(QString::fromUtf8(look.Caption), look.Role);
        results.insert(button, look.Result);
        if (look.Result == ADefault)
            box.setDefaultButton(button);
        if (look.Result == escape)
            box.setEscapeButton(button);
    }
    box.exec();
    // Closed without a button (only possible where Esc has an answer): that answer.
    return results.value(box.clickedButton(), escape != mrNone ? escape : mrCancel);
}

int TDlg::MsgBox(const QString& AMsg, TMsgDlgType ADlgType, TMsgDlgButtons AButtons)
{
    return Show(AMsg, ADlgType, AButtons);
}

int TDlg::YesNoCancel(const QString& AMsg) { return Show(AMsg, mtConfirmation, MsgDlgButtons({mbYes, mbNo, mbCancel})); }

bool TDlg::Confirm(const QString& AMsg, bool ACancelBtn)
{
    const TMsgDlgButtons buttons = ACancelBtn ? MsgDlgButtons({mbYes, mbNo, mbCancel}) : MsgDlgButtons({mbYes, mbNo});
    const int result = Show(AMsg, mtConfirmation, buttons);
    if (result == mrCancel)
        throw EAbort();
    return result == mrYes || result == mrOk;
}

void TDlg::Info(const QString& AMsg, bool AbortMode)
{
    Show(AMsg, mtInformation, MsgDlgButtons({mbOK}));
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
