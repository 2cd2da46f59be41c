// TStatusForm: the window that shows a running server request with a title, an information
// text, a progress bar and optional "Скрыть" and "Отмена" buttons; it can be modal with or
// without a loop of its own.
#pragma once

#include "common/MsgDlgTypes.h"

#include <QDialog>
#include <QList>
#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;
class QFrame;

class TStatusForm : public QDialog {
    Q_OBJECT
public:
    explicit TStatusForm(QWidget* AOwner = nullptr);
    ~TStatusForm() override;

    // True: a normal bar; false: a running (marquee) bar.
    bool ProgressMode() const { return FProgressMode; }
    void SetProgressMode(bool AValue);
    int Max() const { return FMax; }
    void SetMax(int AValue);
    int Position() const;
    void SetPosition(int AValue);

    // Shows the window and runs its own loop until a button, Close or the frame ends it;
    // returns mrOk ("Скрыть"), mrCancel ("Отмена" or the frame) or mrClose (Close).
    int ShowModal();
    // Ends the modal state with mrClose when modal; otherwise hides the window.
    void CloseForm();
    int ModalResult() const { return FModalResult; }
    bool IsModal() const { return FModal; }

    // Makes the window modal while the caller goes on running its own code and event
    // processing: every other visible top-level window of the program refuses mouse clicks (the
    // click is swallowed, the active window flashes and the bell sounds) and cannot be closed
    // through its frame. Nested calls from several status windows are counted per window.
    void setModal();
    // Gives every window taken by setModal back what it had; a second call does nothing.
    void unsetModal();

    // How many clicks the modal guard has refused so far in this process.
    static int RefusedClicks();

    QFrame* pabInfo = nullptr;
    QLabel* labCaption = nullptr;
    QLabel* labInfo = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QFrame* panButtons = nullptr;
    QPushButton* btnBackground = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void closeEvent(QCloseEvent* AEvent) override;
    void reject() override;

private:
    void ButtonClicked(int AModalResult);

    bool FProgressMode = true;
    int FMax = 100;
    int FPosition = 0;
    bool FModal = false;
    bool FInLoop = false;
    int FModalResult = mrNone;
    QList<QPointer<QWidget>> FWindowList;
};
