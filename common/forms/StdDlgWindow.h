// The standard message dialog of TDlg as a Qt message box.
#pragma once

#include "common/DlgModels.h"

// Main thread only. What TDlg's functions show under the Qt Widgets presenter.
class TStdDlgWindow {
public:
    // The standard dialog shown modally with ACaption (the application title when empty) and
    // ADefault as its default button. Esc answers cancel, else no, else OK, as far as the set has
    // them; a box closed otherwise answers cancel.
    static int Execute(const QString& AMsg, TMsgDlgType ADlgType, TMsgDlgButtons AButtons, int ADefault,
                       const QString& ACaption = QString());
};
