// TMsgDlg: questions, notices and exceptions in the system's message window, shown through the
// current presenter (the Qt window when a display is there, else standard error and the log).
#pragma once

#include "common/DlgModels.h"

#include <exception>

class QObject;

// Main thread only. Each function hands the window to the current presenter, which shows it
// modally (or writes it to standard error and the log and answers with the default button), and
// returns the modal result. The sender argument is accepted and not used.
class TMsgDlg : public TMsgDlgModel {
public:
    static int ShowDlg(TMsgDlgType ADlgType, QObject* Sender, const QString& AMsg, const QString& AInfo,
                       TMsgDlgButtons AButtons);
    static int ShowConfirmation(QObject* Sender, const QString& Msg, TMsgDlgButtons Buttons);
    static int ShowInformation(QObject* Sender, const QString& Msg, TMsgDlgButtons Buttons);
    static int ShowInformation(QObject* Sender, const QString& Msg, const QString& AInfo);
    static int ShowWarning(QObject* Sender, const QString& Msg, TMsgDlgButtons Buttons);
    // An error window with the exception's texts (see ExceptionTexts), OK and the details button.
    static int ShowException(QObject* Sender, const std::exception& E);
};
