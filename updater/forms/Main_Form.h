// TMainForm: the updater's settings dialog (where updates come from, the client's components)
// whose OK runs an update; its class procedure Start is the program's entry.
#pragma once

#include <QAction>
#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;
struct TUpdaterState;

class TMainForm : public QDialog {
    Q_OBJECT
public:
    // FormCreate: the kind's radio button, the folders and the component list from the
    // parameters of AState, which OK saves and runs with (AState outlives the form). Raises the
    // XML error of a resource description that cannot be parsed.
    explicit TMainForm(TUpdaterState& AState, QWidget* AParent = nullptr);
    ~TMainForm() override;

    // The program: the start sequence, with this form as the settings dialog where a display is
    // there (a QApplication exists) and the dialog as text otherwise. Returns the exit code.
    static int Start();
    // Shows the form for AState and waits until it closes; true when a run from it succeeded.
    static bool ShowSettingsDialog(TUpdaterState& AState);

    // Enabling rules of the edits, labels and OK (the action list's update).
    void aclPropertyUpdate();
    // Saves the settings, connects for the remote kind when needed and runs the update; closes
    // the form when the run succeeds, keeps it open otherwise.
    void OkActionExecute();
    void CancelActionExecute();

    int CountChecked() const { return FCountChecked; }
    bool RunSucceeded() const { return FRunSucceeded; }

    QRadioButton* cmbShare = nullptr;
    QRadioButton* cmbCORBA = nullptr;
    QRadioButton* cmbExPathes = nullptr;
    QLabel* lblPath = nullptr;
    QLineEdit* edtPath = nullptr;
    QLabel* lblExPathes = nullptr;
    QLineEdit* edtExPathes = nullptr;
    QGroupBox* grpType = nullptr;
    QGroupBox* grpList = nullptr;
    QListWidget* lstList = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QAction* OkAction = nullptr;
    QAction* CancelAction = nullptr;

signals:
    // The form was closed (Cancel, Escape, the frame or a successful run).
    void Closed();

private:
    void lstListClickCheck(QListWidgetItem* AItem);
    void OkActionUpdate();

    TUpdaterState& FState;
    int FCountChecked = 0;
    bool FRunning = false;
    bool FRunSucceeded = false;
};
