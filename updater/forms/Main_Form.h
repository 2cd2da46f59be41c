// TMainForm: the updater's settings dialog (where updates come from, the client's components)
// whose OK runs an update; its class procedure Start is the program's entry.
#pragma once

#include "updater/SettingsModel.h"

#include <QAction>
#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;

class TMainForm : public QDialog {
    Q_OBJECT
public:
    // FormCreate: shows the settings model of AState (the kind's radio button, the folders and the
    // component list), which OK saves and runs with (AState outlives the form). Raises the XML
    // error of a resource description that cannot be parsed.
    explicit TMainForm(TUpdaterState& AState, QWidget* AParent = nullptr);
    ~TMainForm() override;

    // The program: the start sequence, with this form as the settings dialog where a display is
    // there (a QApplication exists) and the dialog as text otherwise. Returns the exit code.
    static int Start();
    // Shows the form for AState and waits until it closes; true when a run from it succeeded.
    static bool ShowSettingsDialog(TUpdaterState& AState);

    // Enabling rules of the edits, labels and OK (the action list's update).
    void aclPropertyUpdate();
    // The model's OK under the wait cursor; closes the form when the run succeeds, keeps it open
    // otherwise.
    void OkActionExecute();
    void CancelActionExecute();

    // What the form shows and does; the controls write into it as the user changes them.
    const TSettingsModel& Model() const { return FModel; }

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
    // The construction's steps: the kinds with their folders, the component list, the actions
    // with their buttons, then the handlers.
    void CreateTypeGroup();
    void CreateListGroup();
    void CreateButtons();
    void ConnectActions();
    // The model's kind, folders and lines into the controls (FormCreate).
    void ShowModel();
    void lstListClickCheck(QListWidgetItem* AItem);
    void OkActionUpdate();

    TSettingsModel FModel;
};
