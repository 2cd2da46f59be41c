// The presenter that shows the message windows with Qt Widgets, and where a program installs it.
#pragma once

#include "common/Presenter.h"

// Message boxes as the standard dialog, TMsgDlg's window and TNErrorDlg's window. Needs a
// QApplication; main thread.
class TWidgetsPresenter : public IPresenter {
public:
    int ShowMessage(const QString& AText, const QString& ACaption, unsigned AFlags) override;
    int ShowMsgDlg(const TMsgDlgRequest& ARequest) override;
    int ShowErrorDlg(const TNErrorDlgData& AData) override;
};

// Makes APresenter current when there is a display (Platform::HasDisplay) and the application
// object is a QApplication; otherwise leaves the console presenter. Returns whether it did.
// Called by a program's main after creating its application object. Main thread.
bool InstallWindows(std::unique_ptr<IPresenter> APresenter);
// InstallWindows with the common windows (TWidgetsPresenter).
bool InstallWindows();
