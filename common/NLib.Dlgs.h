// TDlg: one-line questions and notices over the standard message dialog, with the silent abort.
#pragma once

#include "common/DlgModels.h"
#include "common/KsUtils.h"

#include <QString>
#include <QVariant>

// Main thread only. Each function shows the standard message dialog through the current presenter
// (under the console presenter: written to standard error and the log, answered with the default
// button) and returns the modal result: mrYes 6, mrNo 7, mrOk 1, mrCancel 2, mrAbort 3, mrRetry 4,
// mrIgnore 5, mrAll 12, mrNoToAll 13, mrYesToAll 14, mrClose 8, mrHelp 9. The ...Fmt forms fill
// %1, %2... of AMsg with the arguments first.
class TDlg : public TStdDlgModel {
public:
    // An empty button set means yes + no for a confirmation and OK for any other type.
    static int MsgBox(const QString& AMsg, TMsgDlgType ADlgType, TMsgDlgButtons AButtons = 0);
    template <typename... TArgs>
    static int MsgBoxFmt(const QString& AMsg, TMsgDlgType ADlgType, TMsgDlgButtons AButtons, const TArgs&... Args)
    {
        return MsgBox(Format(AMsg, Args...), ADlgType, AButtons);
    }

    // A confirmation with yes, no and cancel.
    static int YesNoCancel(const QString& AMsg);
    template <typename... TArgs>
    static int YesNoCancelFmt(const QString& AMsg, const TArgs&... Args) { return YesNoCancel(Format(AMsg, Args...)); }

    // A confirmation with yes + no (+ cancel when ACancelBtn): true for yes, false for no; the
    // cancel answer raises EAbort.
    static bool Confirm(const QString& AMsg, bool ACancelBtn = false);
    template <typename... TArgs>
    static bool ConfirmFmt(const QString& AMsg, bool ACancelBtn, const TArgs&... Args)
    {
        return Confirm(Format(AMsg, Args...), ACancelBtn);
    }

    // Notices with OK; with AbortMode the notice is followed by EAbort.
    static void Info(const QString& AMsg, bool AbortMode = false);
    static void Warn(const QString& AMsg, bool AbortMode = false);
    static void Error(const QString& AMsg, bool AbortMode = false);
    template <typename... TArgs>
    static void InfoFmt(const QString& AMsg, bool AbortMode, const TArgs&... Args) { Info(Format(AMsg, Args...), AbortMode); }
    template <typename... TArgs>
    static void WarnFmt(const QString& AMsg, bool AbortMode, const TArgs&... Args) { Warn(Format(AMsg, Args...), AbortMode); }
    template <typename... TArgs>
    static void ErrorFmt(const QString& AMsg, bool AbortMode, const TArgs&... Args) { Error(Format(AMsg, Args...), AbortMode); }

    // AMsg with %1, %2... filled by the arguments, each written as text (numbers in decimal).
    template <typename... TArgs>
    static QString Format(const QString& AMsg, const TArgs&... Args)
    {
        return FormatArgs(AMsg, Args...);
    }

};
