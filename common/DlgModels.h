// What the message windows show and answer, without windows: button captions and results, default
// answers, details mode, exception texts and the server error window's rows. The console presenter
// and the Qt windows both read these, so an unattended run answers as a person at the default would.
#pragma once

#include "common/MsgDlgTypes.h"

#include <QList>
#include <QPair>
#include <QString>
#include <exception>

// The standard message dialog of TDlg.
class TStdDlgModel {
public:
    static QString ButtonCaption(TMsgDlgBtn AKind);
    static int ButtonResult(TMsgDlgBtn AKind);
    // The buttons an empty set stands for: yes + no for a confirmation, OK for any other type.
    static TMsgDlgButtons EffectiveButtons(TMsgDlgType ADlgType, TMsgDlgButtons AButtons);
    // The default button: OK, else yes, else retry; else the first button of the set.
    static int DefaultResult(TMsgDlgButtons AButtons);
    // The answer Esc gives: cancel, else no, else OK, as far as the set has them; mrNone when none.
    static int EscapeResult(TMsgDlgButtons AButtons);
};

// The message window of TMsgDlg.
class TMsgDlgModel {
public:
    static QString ButtonCaption(TMsgDlgBtn AKind);
    static int ButtonResult(TMsgDlgBtn AKind);
    // The object name of a generated button ("btnYes"...).
    static QString ButtonName(TMsgDlgBtn AKind);
    // Details mode: an error, or details with no buttons: side OK and ">>", sizeable border.
    static bool IsDetailsMode(TMsgDlgType ADlgType, const QString& AInfo, TMsgDlgButtons AButtons);
    // The result the window gives without a choice: the default button's, else the cancel result.
    static int DefaultResult(TMsgDlgType ADlgType, const QString& AInfo, TMsgDlgButtons AButtons);
    // The message and details an exception is shown with: Msg and Info of an ENError; MESSAGE and
    // ALTERMSG of a COM error whose message is an error document; Message of any other exception.
    // Line feeds without a carriage return before them become CR LF.
    static void ExceptionTexts(const std::exception& E, QString& AMsg, QString& AInfo);
};

// The server error window of TNErrorDlg.
class TNErrorDlgModel {
public:
    // The bit of a row's flags that marks an error the user may ignore.
    static constexpr int RowIgnorable = 0x01;

    // The rows of the list: each (text, flags) of the response's ERROR-LIST, or the message alone
    // (flags RowIgnorable when ignorable). Raises EConvertError for a "flags" attribute that is not a number.
    // AResponseText, when given, receives the response as the window shows it.
    static QList<QPair<QString, int>> ParseRows(const QString& AResponseData, const QString& AMessage, bool ACanIgnore,
                                                QString* AResponseText = nullptr);
    // The result the window gives without a choice: its default button's.
    static int DefaultResult(const TNErrorDlgData& AData) { return AData.CanIgnore ? mrYes : mrCancel; }
};
