// TMainForm: the updater's settings dialog (where updates come from, the client's components)
// whose OK runs an update; its class procedure Start is the program's entry.
#include "updater/forms/Main_Form.h"

#include "common/NError.h"
#include "common/Presenter.h"
#include "common/Utils.h"
#include "server/session/NServerMain.h"
#include "updater/Main_Proc.h"
#include "updater/engines/ClientUpdateUtils.h"
#include "updater/params/Updater_Params.h"

#include <QApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Keeps the wait cursor up while it lives.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

constexpr int CheckedRole = Qt::UserRole + 1;

} // namespace

TMainForm::TMainForm(QWidget* AParent) : QDialog(AParent)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Обновление клиентской части"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setFixedSize(507, 206);

    grpType = new QGroupBox(QStringLiteral("Тип обновления"), this);
    grpType->setObjectName(QStringLiteral("grpType"));
    grpType->setGeometry(6, 6, 292, 168);
    cmbShare = new QRadioButton(QStringLiteral("Общая папка"), grpType);
    cmbShare->setObjectName(QStringLiteral("cmbShare"));
    cmbShare->setGeometry(8, 19, 200, 17);
    lblPath = new QLabel(QStringLiteral("Полный путь"), grpType);
    lblPath->setObjectName(QStringLiteral("lblPath"));
    lblPath->setGeometry(21, 38, 75, 13);
    edtPath = new QLineEdit(grpType);
    edtPath->setObjectName(QStringLiteral("edtPath"));
    edtPath->setGeometry(98, 35, 184, 21);
    lblPath->setBuddy(edtPath);
    cmbCORBA = new QRadioButton(QStringLiteral("Удаленное соединение"), grpType);
    cmbCORBA->setObjectName(QStringLiteral("cmbCORBA"));
    cmbCORBA->setGeometry(8, 73, 200, 17);
    cmbExPathes = new QRadioButton(QStringLiteral("Расширенный список"), grpType);
    cmbExPathes->setObjectName(QStringLiteral("cmbExPathes"));
    cmbExPathes->setGeometry(8, 118, 200, 17);
    lblExPathes = new QLabel(QStringLiteral("Список путей"), grpType);
    lblExPathes->setObjectName(QStringLiteral("lblExPathes"));
    lblExPathes->setGeometry(20, 137, 75, 13);
    edtExPathes = new QLineEdit(grpType);
    edtExPathes->setObjectName(QStringLiteral("edtExPathes"));
    edtExPathes->setGeometry(98, 134, 184, 21);
    lblExPathes->setBuddy(edtExPathes);

    grpList = new QGroupBox(QStringLiteral("Компоненты"), this);
    grpList->setObjectName(QStringLiteral("grpList"));
    grpList->setGeometry(302, 6, 201, 168);
    lstList = new QListWidget(grpList);
    lstList->setObjectName(QStringLiteral("lstList"));
    lstList->setGeometry(7, 18, 186, 140);

    OkAction = new QAction(QStringLiteral("OK"), this);
    OkAction->setObjectName(QStringLiteral("OkAction"));
    OkAction->setToolTip(QStringLiteral("Принять изменения"));
    OkAction->setStatusTip(QStringLiteral("Принять изменения"));
    CancelAction = new QAction(QStringLiteral("Отмена"), this);
    CancelAction->setObjectName(QStringLiteral("CancelAction"));
    btnOK = new QPushButton(OkAction->text(), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(332, 182, 78, 20);
    btnOK->setToolTip(OkAction->toolTip());
    btnOK->setDefault(true);
    btnCancel = new QPushButton(CancelAction->text(), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(418, 182, 79, 20);

    // Every action runs through the guard: nothing a handler raises reaches the event loop.
    auto guarded = [](const std::function<void()>& ABody) {
        try {
            ABody();
        } catch (const std::exception& e) {
            ShowUnhandledError(e);
        }
    };
    connect(btnOK, &QPushButton::clicked, OkAction, &QAction::trigger);
    connect(btnCancel, &QPushButton::clicked, CancelAction, &QAction::trigger);
    connect(OkAction, &QAction::triggered, this, [this, guarded] { guarded([this] { OkActionExecute(); }); });
    connect(CancelAction, &QAction::triggered, this, [this, guarded] { guarded([this] { CancelActionExecute(); }); });
    // Closing by any way (Cancel, Escape, the frame, a successful run) ends the dialog.
    connect(this, &QDialog::finished, this, &TMainForm::Closed);
    connect(OkAction, &QAction::changed, this, [this] { btnOK->setEnabled(OkAction->isEnabled()); });
    for (QRadioButton* button : {cmbShare, cmbCORBA, cmbExPathes})
        connect(button, &QRadioButton::toggled, this, [this] { aclPropertyUpdate(); });
    for (QLineEdit* edit : {edtPath, edtExPathes})
        connect(edit, &QLineEdit::textChanged, this, [this] { aclPropertyUpdate(); });
    connect(lstList, &QListWidget::itemChanged, this, [this, guarded](QListWidgetItem* AItem) {
        guarded([this, AItem] { lstListClickCheck(AItem); });
    });

    // FormCreate.
    FCountChecked = 0;
    switch (UpdaterParams->UpdateKind()) {
    case ukShare: cmbShare->setChecked(true); break;
    case ukServer: cmbCORBA->setChecked(true); break;
    case ukExPathes: cmbExPathes->setChecked(true); break;
    default: break;
    }
    edtPath->setText(UpdaterParams->Path());
    edtExPathes->setText(UpdaterParams->ExPathes());
    lstList->clear();
    const QSignalBlocker blocker(lstList);
    for (const TComponentLine& line : SettingsComponents()) {
        auto* item = new QListWidgetItem(line.Caption, lstList);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        if (line.Required) {
            item->setCheckState(Qt::Checked);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            ++FCountChecked;
        }
        item->setData(CheckedRole, item->checkState() == Qt::Checked);
    }
    aclPropertyUpdate();
}

TMainForm::~TMainForm() = default;

void TMainForm::aclPropertyUpdate()
{
    edtPath->setEnabled(cmbShare->isChecked());
    lblPath->setEnabled(edtPath->isEnabled());
    edtExPathes->setEnabled(cmbExPathes->isChecked());
    lblExPathes->setEnabled(edtExPathes->isEnabled());
    OkActionUpdate();
}

void TMainForm::OkActionUpdate()
{
    const bool source = (cmbShare->isChecked() && !edtPath->text().isEmpty()) || cmbCORBA->isChecked()
        || (cmbExPathes->isChecked() && !edtExPathes->text().isEmpty());
    OkAction->setEnabled(!FRunning && FCountChecked >= 1 && source);
    btnOK->setEnabled(OkAction->isEnabled());
}

void TMainForm::lstListClickCheck(QListWidgetItem* AItem)
{
    const bool checked = AItem->checkState() == Qt::Checked;
    if (checked == AItem->data(CheckedRole).toBool())
        return;
    AItem->setData(CheckedRole, checked);
    FCountChecked += checked ? 1 : -1;
    aclPropertyUpdate();
}

void TMainForm::OkActionExecute()
{
    if (FRunning || !OkAction->isEnabled())
        return;
    TUpdateKind kind = ukNone;
    if (cmbShare->isChecked())
        kind = ukShare;
    else if (cmbCORBA->isChecked())
        kind = ukServer;
    else if (cmbExPathes->isChecked())
        kind = ukExPathes;
    UpdaterParams->Set_UpdateKind(kind);
    UpdaterParams->SetPath(edtPath->text());
    UpdaterParams->SetExPathes(edtExPathes->text());

    FRunning = true;
    aclPropertyUpdate();
    bool succeeded = false;
    {
        TWaitCursor waitCursor;
        bool connected = true;
        if (cmbCORBA->isChecked() && !NServer().Active()) {
            try {
                NServer().OpenNoBody();
                TUpdateEngine::LoadParamsFromServer();
            } catch (const std::exception& e) {
                connected = false;
                const QString headline = UpdaterParams->ConnectionIni().isEmpty()
                    ? QStringLiteral("Не удалось подключиться к серверу приложения. ")
                    : QStringLiteral("Не удалось подключиться к серверу обновлений.");
                ShowMessage(headline + QStringLiteral("\r\r") + GetErrorText(e), MB_OK | MB_ICONERROR);
            }
        }
        if (connected) {
            try {
                FRunSucceeded = RunUpdate(true);
                succeeded = true;
            } catch (const std::exception&) {
                // RunUpdate has shown its message; the form stays for another try.
            }
        }
    }
    FRunning = false;
    aclPropertyUpdate();
    if (succeeded)
        close();
}

void TMainForm::CancelActionExecute()
{
    close();
}

bool TMainForm::ShowSettingsDialog()
{
    TMainForm form;
    QEventLoop loop;
    connect(&form, &TMainForm::Closed, &loop, &QEventLoop::quit);
    form.show();
    loop.exec();
    return form.RunSucceeded();
}

int TMainForm::Start()
{
    const bool windows = qobject_cast<QApplication*>(QCoreApplication::instance())
        && (qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY"));
    return UpdaterStart(windows ? TSettingsDialogProc(&TMainForm::ShowSettingsDialog) : TSettingsDialogProc(&ShowSettingsAsText));
}
