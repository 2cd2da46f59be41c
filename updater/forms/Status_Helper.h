// The status window behind IStatusForm, and the presenter that shows the updater's windows with
// Qt Widgets.
#pragma once

#include "common/forms/WidgetsPresenter.h"
#include "updater/forms/Status_Form.h"
#include "platform/com/ComObject.h"

#include <memory>

// IStatusForm over a TStatusForm that it owns. Bit 0 of AFlags shows "Отмена", bit 1 "Скрыть".
// Released: the window is closed, then freed. Main thread.
class TStatusFormAdapter : public TComObject<IStatusForm> {
public:
    explicit TStatusFormAdapter(int AFlags);
    ~TStatusFormAdapter() override;

    QString GetCaption() override;
    void SetCaption(const QString& AValue) override;
    QString GetInfo() override;
    void SetInfo(const QString& AValue) override;
    bool GetProgressMode() override;
    void SetProgressMode(bool AValue) override;
    int GetMax() override;
    void SetMax(int AValue) override;
    int GetPosition() override;
    void SetPosition(int AValue) override;
    int ShowModal() override;
    void Show() override;
    void Hide() override;
    void Close() override;
    void setModal() override;
    void unsetModal() override;

    TStatusForm* Form() const { return FForm.get(); }

private:
    std::unique_ptr<TStatusForm> FForm;
};

// The Qt Widgets presenter with the updater's status and progress windows. The program makes it
// current (InstallFormsPresenter) where a display is there.
class TFormsPresenter : public TWidgetsPresenter {
public:
    ComPtr<IStatusForm> CreateStatusForm(int AFlags) override;
    std::unique_ptr<IProgressForm> CreateProgressForm() override;
};

// Makes TFormsPresenter current when there is a display and a QApplication (InstallWindows);
// otherwise leaves the presenter as it is (the console one). The updater's main calls it. Main
// thread.
bool InstallFormsPresenter();
