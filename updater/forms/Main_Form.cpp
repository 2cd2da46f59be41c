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
#include <QBoxLayout>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include <algorithm>

namespace {

// Keeps the wait cursor up while it lives.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

constexpr int CheckedRole = Qt::UserRole + 1;
// The dialog's usual size; it grows where the texts at the font in use need more.
constexpr QSize UsualSize(507, 206);
constexpr int TypeLabelIndent = 12;  // the labels stand under their radio button's text
constexpr int TypeGroupGap = 8;      // between the three kinds of the type group
constexpr int TypeEditMinWidth = 150;
constexpr int ButtonMinWidth = 78;
constexpr int ListMinWidth = 186;

} // namespace

TMainForm::TMainForm(TUpdaterState& AState, QWidget* AParent) : QDialog(AParent), FState(AState)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Обновление клиентской части"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));

    // Laid out by Qt's layouts, not by pixels: every label and the component list take the room
    // their texts need at the font in use (the dialog grows for them, never below its usual size).
    grpType = new QGroupBox(QStringLiteral("Тип обновления"), this);
    grpType->setObjectName(QStringLiteral("grpType"));
    cmbShare = new QRadioButton(QStringLiteral("Общая папка"), grpType);
    cmbShare->setObjectName(QStringLiteral("cmbShare"));
    lblPath = new QLabel(QStringLiteral("Полный путь"), grpType);
    lblPath->setObjectName(QStringLiteral("lblPath"));
    edtPath = new QLineEdit(grpType);
    edtPath->setObjectName(QStringLiteral("edtPath"));
    lblPath->setBuddy(edtPath);
    cmbCORBA = new QRadioButton(QStringLiteral("Удаленное соединение"), grpType);
    cmbCORBA->setObjectName(QStringLiteral("cmbCORBA"));
    cmbExPathes = new QRadioButton(QStringLiteral("Расширенный список"), grpType);
    cmbExPathes->setObjectName(QStringLiteral("cmbExPathes"));
    lblExPathes = new QLabel(QStringLiteral("Список путей"), grpType);
    lblExPathes->setObjectName(QStringLiteral("lblExPathes"));
    edtExPathes = new QLineEdit(grpType);
    edtExPathes->setObjectName(QStringLiteral("edtExPathes"));
    lblExPathes->setBuddy(edtExPathes);
    for (QLineEdit* edit : {edtPath, edtExPathes})
        edit->setMinimumWidth(TypeEditMinWidth);
    auto* typeLayout = new QGridLayout(grpType);
    typeLayout->setColumnMinimumWidth(0, TypeLabelIndent);
    typeLayout->setColumnStretch(2, 1);
    typeLayout->addWidget(cmbShare, 0, 0, 1, 3);
    typeLayout->addWidget(lblPath, 1, 1);
    typeLayout->addWidget(edtPath, 1, 2);
    typeLayout->setRowMinimumHeight(2, TypeGroupGap);
    typeLayout->addWidget(cmbCORBA, 3, 0, 1, 3);
    typeLayout->setRowMinimumHeight(4, TypeGroupGap);
    typeLayout->addWidget(cmbExPathes, 5, 0, 1, 3);
    typeLayout->addWidget(lblExPathes, 6, 1);
    typeLayout->addWidget(edtExPathes, 6, 2);
    typeLayout->setRowStretch(7, 1);

    grpList = new QGroupBox(QStringLiteral("Компоненты"), this);
    grpList->setObjectName(QStringLiteral("grpList"));
    lstList = new QListWidget(grpList);
    lstList->setObjectName(QStringLiteral("lstList"));
    lstList->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    (new QVBoxLayout(grpList))->addWidget(lstList);

    OkAction = new QAction(QStringLiteral("OK"), this);
    OkAction->setObjectName(QStringLiteral("OkAction"));
    OkAction->setToolTip(QStringLiteral("Принять изменения"));
    OkAction->setStatusTip(QStringLiteral("Принять изменения"));
    CancelAction = new QAction(QStringLiteral("Отмена"), this);
    CancelAction->setObjectName(QStringLiteral("CancelAction"));
    btnOK = new QPushButton(OkAction->text(), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setToolTip(OkAction->toolTip());
    btnOK->setDefault(true);
    btnCancel = new QPushButton(CancelAction->text(), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton* button : {btnOK, btnCancel})
        button->setMinimumWidth(ButtonMinWidth);

    auto* groups = new QHBoxLayout;
    groups->addWidget(grpType, 1);
    groups->addWidget(grpList);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(groups, 1);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetMinimumSize);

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
    const TUpdaterParams& params = FState.Params;
    switch (params.UpdateKind()) {
    case ukShare: cmbShare->setChecked(true); break;
    case ukServer: cmbCORBA->setChecked(true); break;
    case ukExPathes: cmbExPathes->setChecked(true); break;
    default: break;
    }
    edtPath->setText(params.Path());
    edtExPathes->setText(params.ExPathes());
    lstList->clear();
    const QSignalBlocker blocker(lstList);
    for (const TComponentLine& line : SettingsComponents(params)) {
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
    // As wide as its longest line with room for a scroll bar: a component's caption is never cut.
    lstList->setMinimumWidth(std::max(ListMinWidth, lstList->sizeHintForColumn(0) + 2 * lstList->frameWidth()
                                                        + lstList->verticalScrollBar()->sizeHint().width()));
    aclPropertyUpdate();
    resize(UsualSize.expandedTo(minimumSizeHint()));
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
    TUpdaterParams& params = FState.Params;
    params.Set_UpdateKind(kind);
    params.SetPath(edtPath->text());
    params.SetExPathes(edtExPathes->text());

    FRunning = true;
    aclPropertyUpdate();
    bool succeeded = false;
    {
        TWaitCursor waitCursor;
        bool connected = true;
        if (cmbCORBA->isChecked() && !NServer().Active()) {
            try {
                NServer().OpenNoBody();
                TUpdateEngine::LoadParamsFromServer(params);
            } catch (const std::exception& e) {
                connected = false;
                const QString headline = params.ConnectionIni().isEmpty()
                    ? QStringLiteral("Не удалось подключиться к серверу приложения. ")
                    : QStringLiteral("Не удалось подключиться к серверу обновлений.");
                ShowMessage(headline + QStringLiteral("\r\r") + GetErrorText(e), MB_OK | MB_ICONERROR);
            }
        }
        if (connected) {
            try {
                FRunSucceeded = RunUpdate(FState, true);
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

bool TMainForm::ShowSettingsDialog(TUpdaterState& AState)
{
    TMainForm form(AState);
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
