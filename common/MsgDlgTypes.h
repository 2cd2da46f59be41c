// Message types, button kinds, modal results and the requests that the dialogs hand their presenters.
#pragma once

#include <QString>
#include <cstdint>
#include <initializer_list>

// The message type decides a dialog's icon and sound (custom has no look of its own).
enum TMsgDlgType : int { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3, mtCustom = 4 };

// One bit per button kind of a button set, in this order.
enum TMsgDlgBtn : int {
    mbYes = 0, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose
};
inline constexpr int MsgDlgBtnCount = 12;

// A set of button kinds (bit N = TMsgDlgBtn N).
using TMsgDlgButtons = std::uint16_t;

constexpr TMsgDlgButtons MsgDlgButtons(std::initializer_list<TMsgDlgBtn> AKinds)
{
    TMsgDlgButtons set = 0;
    for (TMsgDlgBtn kind : AKinds)
        set = TMsgDlgButtons(set | (1u << kind));
    return set;
}
constexpr bool HasButton(TMsgDlgButtons ASet, TMsgDlgBtn AKind) { return (ASet >> AKind) & 1u; }

// Modal results of the dialogs; 0 means the window has not been closed by a button.
enum TModalResult : int {
    mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7,
    mrClose = 8, mrHelp = 9, mrAll = 12, mrNoToAll = 13, mrYesToAll = 14
};

// A message window (TMsgDlg) or a standard message dialog (TDlg) as the presenter shows it.
struct TMsgDlgRequest {
    bool Standard = false; // the standard dialog of TDlg rather than the message window
    TMsgDlgType DlgType = mtInformation;
    QString Msg;
    QString Info; // details; the message window only
    TMsgDlgButtons Buttons = 0;
    int DefaultResult = mrNone; // the answer when nobody is there to choose
    QString Caption;            // empty: the application title
};

// What the server error window shows: the raw server response (an error document or any text),
// the message, the extended information, and whether ignoring once / for all is offered.
struct TNErrorDlgData {
    QString ResponseData;
    QString Message;
    QString ExInfo;
    bool CanIgnore = false;
    bool CanIgnoreAll = false;
};
