// TMainForm: the updater's settings dialog (where updates come from, the client's components)
// whose OK runs an update; its class procedure Start is the program's entry.
#include "updater/forms/Main_Form.h"

#include "updater/Main_Proc.h"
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
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. Tying the pair
    // to this object's scope keeps that balance even when the work under it throws.
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// The dialog's usual size; it grows where the texts at the font in use need more.
constexpr QSize UsualSize(507, 206);
constexpr int TypeLabelIndent = 12;  // the labels stand under their radio button's text
constexpr int TypeGroupGap = 8;      // between the three kinds of the type group
constexpr int TypeEditMinWidth = 150;
constexpr int ButtonMinWidth = 78;
constexpr int ListMinWidth = 186;

} // namespace

// The order of the steps matters. The controls must exist before they are laid out and connected,
// and ShowModel fills the list and sets its minimum width, so it has to run before the size hint
// is taken.
TMainForm::TMainForm(TUpdaterState& AState, QWidget* AParent) : QDialog(AParent), FModel(AState)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Обновление клиентской части"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));

    // Laid out by Qt's layouts, not by pixels: every label and the component list take the room
    // their texts need at the font in use (the dialog grows for them, never below its usual size).
    CreateTypeGroup();
    CreateListGroup();
    CreateButtons();

    auto* groups = new QHBoxLayout;
    // Stretch 1 against the list's 0 sends spare width to the type group, where the edits use it.
    groups->addWidget(grpType, 1);
    groups->addWidget(grpList);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(groups, 1);
    layout->addLayout(buttons);
    // Ties the dialog's minimum size to that of the layout, so the user cannot shrink it until
    // texts are cut.
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    ConnectActions();
    ShowModel();
    // expandedTo takes the larger value for width and height separately: a hint of 560 x 190 gives
    // 560 x 206.
    resize(UsualSize.expandedTo(minimumSizeHint()));
}

TMainForm::~TMainForm() = default;

// The grid has three columns: the indent, the labels and the edits, which alone stretch. Radio
// buttons span all three. They share grpType as parent, which makes Qt treat them as one exclusive
// group.
void TMainForm::CreateTypeGroup()
{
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
    // Rows 2 and 4 hold no widget and serve only as gaps between the kinds.
    typeLayout->setRowMinimumHeight(2, TypeGroupGap);
    typeLayout->addWidget(cmbCORBA, 3, 0, 1, 3);
    typeLayout->setRowMinimumHeight(4, TypeGroupGap);
    typeLayout->addWidget(cmbExPathes, 5, 0, 1, 3);
    typeLayout->addWidget(lblExPathes, 6, 1);
    typeLayout->addWidget(edtExPathes, 6, 2);
    // The empty last row takes the spare height, which keeps the rows above together at the top.
    typeLayout->setRowStretch(7, 1);
}

void TMainForm::CreateListGroup()
{
    grpList = new QGroupBox(QStringLiteral("Компоненты"), this);
    grpList->setObjectName(QStringLiteral("grpList"));
    lstList = new QListWidget(grpList);
    lstList->setObjectName(QStringLiteral("lstList"));
    lstList->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    (new QVBoxLayout(grpList))->addWidget(lstList);
}

void TMainForm::CreateButtons()
{
    OkAction = new QAction(QStringLiteral("OK"), this);
    OkAction->setObjectName(QStringLiteral("OkAction"));
    OkAction->setToolTip(QStringLiteral("Принять изменения"));
    OkAction->setStatusTip(QStringLiteral("Принять изменения"));
    CancelAction = new QAction(QStringLiteral("Отмена"), this);
    CancelAction->setObjectName(QStringLiteral("CancelAction"));
    btnOK = new QPushButton(OkAction->text(), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setToolTip(OkAction->toolTip());
    // Enter pressed in one of the edits then acts as a click on OK.
    btnOK->setDefault(true);
    btnCancel = new QPushButton(CancelAction->text(), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton* button : {btnOK, btnCancel})
        button->setMinimumWidth(ButtonMinWidth);
}

void TMainForm::ConnectActions()
{
    // Every action runs through the guard: nothing a handler raises reaches the event loop.
    auto guarded = [](const std::function<void()>& ABody) {
        try {
            ABody();
        } catch (const std::exception& e) {
            ShowUnhandledError(e);
        }
    };
    // A click only triggers the action, and the action's handler does the work. A disabled action
    // ignores trigger, so its state governs the button's effect too.
    connect(btnOK, &QPushButton::clicked, OkAction, &QAction::trigger);
    connect(btnCancel, &QPushButton::clicked, CancelAction, &QAction::trigger);
    // The slot holds its own copy of guarded, because the local one is gone once this method
    // returns.
    connect(OkAction, &QAction::triggered, this, [this, guarded] { guarded([this] { OkActionExecute(); }); });
    connect(CancelAction, &QAction::triggered, this, [this, guarded] { guarded([this] { CancelActionExecute(); }); });
    // Closing by any way (Cancel, Escape, the frame, a successful run) ends the dialog.
    connect(this, &QDialog::finished, this, &TMainForm::Closed);
    connect(OkAction, &QAction::changed, this, [this] { btnOK->setEnabled(OkAction->isEnabled()); });
    const std::pair<QRadioButton*, TUpdateKind> kinds[] = {{cmbShare, ukShare}, {cmbCORBA, ukServer}, {cmbExPathes, ukExPathes}};
    // Switching kinds emits toggled twice. Going from cmbShare to cmbCORBA, the first reports
    // false and the second true; only the true one sets the kind, here ukServer.
    for (const auto& [button, kind] : kinds)
        connect(button, &QRadioButton::toggled, this, [this, kind](bool AChecked) {
            if (AChecked)
                FModel.SetKind(kind);
            aclPropertyUpdate();
        });
    // Each edit of the text goes straight into the model, so OK has nothing to collect from the
    // controls.
    connect(edtPath, &QLineEdit::textChanged, this, [this](const QString& AText) {
        FModel.SetPath(AText);
        aclPropertyUpdate();
    });
    connect(edtExPathes, &QLineEdit::textChanged, this, [this](const QString& AText) {
        FModel.SetExPathes(AText);
        aclPropertyUpdate();
    });
    connect(lstList, &QListWidget::itemChanged, this, [this, guarded](QListWidgetItem* AItem) {
        guarded([this, AItem] { lstListClickCheck(AItem); });
    });
    // The callback captures this form, which is sound because the model holding it is the form's
    // own member.
    FModel.OnChanged = [this] { aclPropertyUpdate(); };
}

// Runs with the handlers already connected: checking a button or setting a text passes through
// them and writes the same value back to the model.
void TMainForm::ShowModel()
{
    switch (FModel.Kind()) {
    case ukShare: cmbShare->setChecked(true); break;
    case ukServer: cmbCORBA->setChecked(true); break;
    case ukExPathes: cmbExPathes->setChecked(true); break;
    // A kind without a radio button leaves all three as they are.
    default: break;
    }
    edtPath->setText(FModel.Path());
    edtExPathes->setText(FModel.ExPathes());
    // Needed because setFlags on an inserted item already emits itemChanged, before its check
    // state is set. lstListClickCheck would then store the line as unchecked in the model.
    const QSignalBlocker blocker(lstList);
    lstList->clear();
    // Items are added in the order of Lines(), so an item's row is also its line's index;
    // lstListClickCheck relies on this.
    for (const TSettingsLine& line : FModel.Lines()) {
        auto* item = new QListWidgetItem(line.Caption, lstList);
        // Without ItemIsEnabled a required line is greyed and the user cannot toggle it, yet its
        // check mark still shows.
        item->setFlags(line.Required ? Qt::ItemIsSelectable | Qt::ItemIsUserCheckable
                                     : Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(line.Checked ? Qt::Checked : Qt::Unchecked);
    }
    // As wide as its longest line with room for a scroll bar: a component's caption is never cut.
    lstList->setMinimumWidth(std::max(ListMinWidth, lstList->sizeHintForColumn(0) + 2 * lstList->frameWidth()
                                                        + lstList->verticalScrollBar()->sizeHint().width()));
    // Setting an empty text in an empty edit emits no signal, so the handlers alone may not have
    // refreshed the enabled states.
    aclPropertyUpdate();
}

void TMainForm::aclPropertyUpdate()
{
    edtPath->setEnabled(FModel.PathEnabled());
    lblPath->setEnabled(edtPath->isEnabled());
    edtExPathes->setEnabled(FModel.ExPathesEnabled());
    lblExPathes->setEnabled(edtExPathes->isEnabled());
    OkActionUpdate();
}

void TMainForm::OkActionUpdate()
{
    OkAction->setEnabled(FModel.OkEnabled());
    // The action emits changed only when its state differs; setting the button here makes them
    // agree after every refresh.
    btnOK->setEnabled(OkAction->isEnabled());
}

void TMainForm::lstListClickCheck(QListWidgetItem* AItem)
{
    const int row = lstList->row(AItem);
    FModel.SetChecked(row, AItem->checkState() == Qt::Checked);
    // A line the model keeps checked shows so again.
    if (const bool checked = FModel.Lines()[row].Checked; checked != (AItem->checkState() == Qt::Checked)) {
        // Without the blocker, restoring the mark would emit itemChanged and enter this method
        // again. For example, clearing a line the model keeps checked gives Unchecked against
        // true, and the mark is put back.
        const QSignalBlocker blocker(lstList);
        AItem->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    aclPropertyUpdate();
}

void TMainForm::OkActionExecute()
{
    // Stays false when Execute returns false; when it throws, close is skipped altogether. Either
    // way the form remains open.
    bool closes = false;
    {
        // The inner scope restores the cursor before the form closes, and before the guard shows
        // an error Execute raised.
        TWaitCursor waitCursor;
        closes = FModel.Execute();
    }
    if (closes)
        close();
}

void TMainForm::CancelActionExecute()
{
    // Closing a visible QDialog rejects it, which emits finished and so Closed. Execute is not
    // called on this path.
    close();
}

bool TMainForm::ShowSettingsDialog(TUpdaterState& AState)
{
    TMainForm form(AState);
    QEventLoop loop;
    // Connected before the form is shown, so no close can be missed and leave the loop waiting.
    connect(&form, &TMainForm::Closed, &loop, &QEventLoop::quit);
    form.show();
    loop.exec();
    // The answer comes from the model because the dialog's result code cannot tell: a successful
    // run also ends through close(), which counts as a rejection.
    return form.Model().RunSucceeded();
}

int TMainForm::Start()
{
    // The cast gives null for a plain QCoreApplication, which cannot show widgets. For the
    // variables only presence counts, so one set to an empty value is enough.
    const bool windows = qobject_cast<QApplication*>(QCoreApplication::instance())
        && (qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY"));
    return UpdaterStart(windows ? TSettingsDialogProc(&TMainForm::ShowSettingsDialog) : TSettingsDialogProc(&ShowSettingsAsText));
}
