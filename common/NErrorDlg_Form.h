// TNErrorDlg: the application server's error window, shown through the current presenter; for an
// ignorable error it asks whether to ignore it once or from now on.
#pragma once

#include "common/DlgModels.h"

#include <concepts>

class ENError;

// A server error object as the error window reads it (the getters of the server error layer's
// error object): any type with these members can be shown with TNErrorDlg::ShowDlg(E).
template <typename T>
concept CNErrorDlgSource = requires(const T& e) {
    { e.GetErrorXML() } -> std::convertible_to<QString>;
    { e.GetMessage() } -> std::convertible_to<QString>;
    { e.GetExInfo() } -> std::convertible_to<QString>;
    { e.GetIgnorable() } -> std::convertible_to<bool>;
    { e.HasIgnoreParams() } -> std::convertible_to<bool>;
};

// Results: mrYes (6) "Да", ignore this error; mrYesToAll (14) "Да для всех", ignore it from now
// on; mrCancel (2) "Нет", "OK" or the window closed. Main thread only; no widgets here: the
// presenter shows the window (or writes it to standard error and the log and answers with its
// default button).
class TNErrorDlg : public TNErrorDlgModel {
public:
    // The window for an ENError: its response, Msg and Info; ignoring all is offered when the
    // error has at least one ignore parameter.
    static int ShowDlg(const ENError& E, bool ACanIgnore);
    // The window for a server error object: response = its error document (GetErrorXML), message,
    // extended information, ignorable, and ignoring all offered when it has ignore parameters.
    template <CNErrorDlgSource T>
    static int ShowDlg(const T& E)
    {
        return ShowDlg(TNErrorDlgData{E.GetErrorXML(), E.GetMessage(), E.GetExInfo(), bool(E.GetIgnorable()),
                                      bool(E.HasIgnoreParams())});
    }
    static int ShowDlg(const TNErrorDlgData& AData);
};
