// The bridge's login dialog and re-login object.
#include "deskbridge/forms/LoginForm.h"

#include "common/Identity.h"
#include "common/NError.h"
#include "deskbridge/forms/MainForm.h"
#include "deskbridge/jni/BridgeProcess.h"
#include "deskbridge/kernel/SessionContext.h"
#include "kernel/Clientobject.h"
#include "kernel/SysDM.h"
#include "platform/EventGuard.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

// Marks, while it lives, that the dialog fills its widgets itself: their change signals are then
// not the user's choices.
class TSyncScope {
public:
    // Counts instead of setting a flag, so that a scope ending inside another one leaves the outer
    // one in force.
    explicit TSyncScope(int& ACounter) : FCounter(ACounter) { ++FCounter; }
    ~TSyncScope() { --FCounter; }
    // A copy would count down a second time for a single count up.
    TSyncScope(const TSyncScope&) = delete;
    TSyncScope& operator=(const TSyncScope&) = delete;

private:
    // Refers to the form's own FSyncing, so a scope must end before the form does.
    int& FCounter;
};

} // namespace

// ---- TLoginForm -----------------------------------------------------------------------------------

TLoginForm::TLoginForm(TSessionContext& ASession, QWidget* AParent) : QDialog(AParent), FModel(*this, ASession)
{
    setObjectName(QStringLiteral("LoginForm"));
    setWindowTitle(QStringLiteral("Вход в систему ") + ApplicationName);
    // The order matters: LayOut places widgets that must already exist, and ConnectFields comes
    // last, so that nothing done while building reaches the model. FModel was given this view
    // earlier, while the widget pointers were still null.
    CreateFields();
    CreateButtons();
    LayOut();
    ConnectFields();
}

void TLoginForm::CreateFields()
{
    FYearBox = new QComboBox(this);
    FYearBox->setObjectName(QStringLiteral("YearBox"));
    FBudgetBox = new QComboBox(this);
    FBudgetBox->setObjectName(QStringLiteral("BudgetBox"));
    FBudgetTree = new QTreeWidget(this);
    FBudgetTree->setObjectName(QStringLiteral("BudgetTree"));
    FBudgetTree->setHeaderHidden(true);
    FBudgetTree->setColumnCount(1);
    FOperDayEdit = new QLineEdit(this);
    FOperDayEdit->setObjectName(QStringLiteral("OperDayEdit"));
    // Shows the date of the chosen budget; ShowChoice fills it from the model.
    FOperDayEdit->setReadOnly(true);
    FWorkDateEdit = new QLineEdit(this);
    FWorkDateEdit->setObjectName(QStringLiteral("WorkDateEdit"));
    FWorkDateEdit->setPlaceholderText(QStringLiteral("дд.мм.гггг"));
    FUserEdit = new QLineEdit(this);
    FUserEdit->setObjectName(QStringLiteral("UserEdit"));
    FPasswordEdit = new QLineEdit(this);
    FPasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    FPasswordEdit->setEchoMode(QLineEdit::Password);
}

void TLoginForm::CreateButtons()
{
    FButtons = new QDialogButtonBox(this);
    FOKButton = FButtons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    FOKButton->setObjectName(QStringLiteral("OKButton"));
    FOKButton->setDefault(true);
    // Stays disabled until Prepare has succeeded, so nobody can log in against a model that has
    // loaded nothing.
    FOKButton->setEnabled(false);
    FCancelButton = FButtons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    FCancelButton->setObjectName(QStringLiteral("CancelButton"));
}

void TLoginForm::LayOut()
{
    auto* grid = new QGridLayout(this);
    // The next free grid row, advanced by addRow and by the tree: year 0, budget 1, tree 2,
    // operational day 3, working date 4, user 5, password 6, buttons 7.
    int row = 0;
    auto addRow = [&](const QString& ACaption, QWidget* AField) {
        auto* label = new QLabel(ACaption, this);
        // The buddy gives the caption's & shortcut a field to focus.
        label->setBuddy(AField);
        grid->addWidget(label, row, 0);
        grid->addWidget(AField, row, 1);
        ++row;
    };
    addRow(QStringLiteral("&Год"), FYearBox);
    addRow(QStringLiteral("&Бюджет"), FBudgetBox);
    grid->addWidget(FBudgetTree, row++, 0, 1, 2);
    addRow(QStringLiteral("&Операционный день"), FOperDayEdit);
    addRow(QStringLiteral("&Рабочая дата"), FWorkDateEdit);
    addRow(QStringLiteral("&Пользователь"), FUserEdit);
    addRow(QStringLiteral("П&ароль"), FPasswordEdit);
    grid->addWidget(FButtons, row, 0, 1, 2);
    // Row 2 is the tree, which takes the spare height. A field added above it shifts the tree, and
    // this number must follow.
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(1, 1);

    resize(DesignWidth, DesignHeight);
    setMinimumSize(DesignWidth, DesignHeight);
}

void TLoginForm::ConnectFields()
{
    // Slots that can raise are wrapped in Platform::Guard, because Qt does not support exceptions
    // leaving a slot.
    connect(FOKButton, &QPushButton::clicked, this, Platform::Guard([this] { LogIn(); }));
    connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(FYearBox, &QComboBox::currentIndexChanged, this, Platform::Guard([this](int AIndex) {
        if (FSyncing)
            return;
        // The widgets show the model afterwards, also when the year's budgets could not be loaded.
        const auto show = qScopeGuard([this] {
            // ShowBudgets must precede ShowChoice: it rebuilds the tree and the box with nothing
            // chosen, and ShowChoice then marks the model's budget in them. ShowYearChoice moves
            // the year box back if the model kept another year.
            ShowYearChoice();
            ShowBudgets();
            ShowChoice();
        });
        FModel.ChooseYear(AIndex);
    }));
    // An index of -1 is passed on as ID -2, the same value the Delete key sends to drop the
    // choice. The entry's ID is used, not its index, since the tree shares ChooseBudget and knows
    // its nodes by ID.
    connect(FBudgetBox, &QComboBox::currentIndexChanged, this, Platform::Guard([this](int AIndex) {
        if (!FSyncing)
            ChooseBudget(AIndex >= 0 ? FBudgetBox->itemData(AIndex, IDRole).toLongLong() : -2);
    }));
    // Clearing or refilling the tree also changes its current item; without the FSyncing check
    // each refill would overwrite the model's choice.
    connect(FBudgetTree, &QTreeWidget::currentItemChanged, this, Platform::Guard([this](QTreeWidgetItem* AItem) {
        if (!FSyncing)
            ChooseBudget(AItem ? AItem->data(0, IDRole).toLongLong() : -2);
    }));
    // These two do not look at FSyncing: text that the form itself sets came from the model, so
    // writing it back hands over the same value.
    connect(FWorkDateEdit, &QLineEdit::textChanged, this, [this](const QString& AText) { FModel.SetWorkDateText(AText); });
    connect(FUserEdit, &QLineEdit::textChanged, this, [this](const QString& AText) { FModel.SetUserName(AText); });
    // The filter sees the box's key presses before the box does, which lets eventFilter replace
    // what Delete and Down do.
    FBudgetBox->installEventFilter(this);
}

TLoginForm::~TLoginForm() = default;

void TLoginForm::SetReLogin()
{
    setWindowTitle(QStringLiteral("Сессия была закрыта. Перерегистрируйтесь."));
    // The working date and the password stay editable. Disabling the user field also makes
    // showEvent focus the password, even when the user name is empty.
    for (QWidget* w : std::initializer_list<QWidget*>{FYearBox, FBudgetBox, FBudgetTree, FUserEdit})
        w->setEnabled(false);
    // Comes before Prepare, which depends on this mode when it chooses the year and budget.
    FModel.SetReLogin();
    FUserEdit->setText(FModel.UserName());
}

void TLoginForm::Prepare()
{
    // If this raises, no widget has been touched yet and OK remains disabled. Otherwise the lists
    // are filled first and the choice is marked last, because ShowChoice needs the entries and
    // nodes in place.
    FModel.Prepare();
    ShowYears();
    ShowBudgets();
    ShowChoice();
    FUserEdit->setText(FModel.UserName());
    FOKButton->setEnabled(true);
}

void TLoginForm::ShowYears()
{
    // Adding the first item to an empty combo box makes it current and emits the change signal,
    // which without this scope would be taken for the user choosing a year.
    const TSyncScope sync(FSyncing);
    FYearBox->clear();
    FYearBox->addItems(FModel.Years());
    FYearBox->setCurrentIndex(FModel.YearIndex());
}

void TLoginForm::ShowYearChoice()
{
    // Moves the index without refilling, as the list of years does not change with the choice.
    const TSyncScope sync(FSyncing);
    FYearBox->setCurrentIndex(FModel.YearIndex());
}

void TLoginForm::ShowBudgets()
{
    const TSyncScope sync(FSyncing);
    // The tree and the box show the model's budgets from two separate lists, BudgetTree and
    // Budgets; the ID stored under IDRole is what links a node to its entry.
    FBudgetTree->clear();
    AddBudgetNodes(FModel.BudgetTree(), nullptr);
    FBudgetTree->expandAll();
    FBudgetTree->setCurrentItem(nullptr);
    FBudgetBox->clear();
    for (const TBudgetEntry& entry : FModel.Budgets()) {
        FBudgetBox->addItem(entry.Caption);
        FBudgetBox->setItemData(FBudgetBox->count() - 1, entry.ID, IDRole);
        FBudgetBox->setItemData(FBudgetBox->count() - 1, entry.OperDay, DateRole);
    }
    // Undoes the selection the combo box made by itself when its first entry was added; ShowChoice
    // sets the real one.
    FBudgetBox->setCurrentIndex(-1);
}

// Adds the nodes depth first, calling itself for the children with the new item as parent. A null
// AParent makes top-level items. Each item belongs to its parent or to the tree, so clearing the
// tree deletes them all.
void TLoginForm::AddBudgetNodes(const QList<TBudgetNode>& ANodes, QTreeWidgetItem* AParent)
{
    for (const TBudgetNode& node : ANodes) {
        auto* item = AParent ? new QTreeWidgetItem(AParent) : new QTreeWidgetItem(FBudgetTree);
        item->setText(0, node.Caption);
        item->setData(0, IDRole, node.ID);
        item->setData(0, TagRole, node.Tag);
        AddBudgetNodes(node.Children, item);
    }
}

void TLoginForm::ShowChoice()
{
    const TSyncScope sync(FSyncing);
    // The model's index fits the box directly, since ShowBudgets added the entries in the order of
    // Budgets(); -1 shows an empty box.
    FBudgetBox->setCurrentIndex(FModel.BudgetIndex());
    QTreeWidgetItem* node = nullptr;
    if (FModel.BudgetIndex() >= 0) {
        const qint64 id = FModel.Budgets()[FModel.BudgetIndex()].ID;
        // The tree has no such index, so it is searched for the ID; the loop ends at the first
        // match. A budget that has no node leaves node null, and the tree then shows no choice.
        for (QTreeWidgetItemIterator it(FBudgetTree); *it && !node; ++it)
            if ((*it)->data(0, IDRole).toLongLong() == id)
                node = *it;
    }
    FBudgetTree->setCurrentItem(node);
    // Qt keeps the current item and the selection apart, so without this a formerly chosen row
    // could stay highlighted.
    if (!node)
        FBudgetTree->clearSelection();
    FOperDayEdit->setText(FModel.OperDayText());
    FWorkDateEdit->setText(FModel.WorkDateText());
}

void TLoginForm::ChooseBudget(qint64 AID)
{
    // The model decides first and both widgets are then set from it, so a pick in the tree moves
    // the box and the other way round. ShowChoice works under FSyncing, which keeps that update
    // from calling back here.
    FModel.ChooseBudget(AID);
    ShowChoice();
}

bool TLoginForm::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched == FBudgetBox && AEvent->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(AEvent)->key();
        if (key == Qt::Key_Delete) {
            // Guarded by hand, as this runs in an event handler and not in a wrapped slot.
            // Returning true keeps the key from the box.
            Platform::Guarded([this] { ChooseBudget(-2); });
            return true;
        }
        // With nothing chosen (index -1), Down picks entry 0. No TSyncScope is active here, so the
        // box's change signal runs and chooses the budget in the model. From index 0 on the key is
        // left to the box.
        if (key == Qt::Key_Down && FBudgetBox->currentIndex() < 0 && FBudgetBox->count() > 0) {
            FBudgetBox->setCurrentIndex(0);
            return true;
        }
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

void TLoginForm::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    // A known user goes straight to the password.
    if (FUserEdit->text().isEmpty() && FUserEdit->isEnabled())
        FUserEdit->setFocus();
    else
        FPasswordEdit->setFocus();
}

// Any value other than WorkDate leads to the budget box. The casts give both branches of the
// conditional one common type.
void TLoginForm::FocusField(TLoginField AField)
{
    (AField == TLoginField::WorkDate ? static_cast<QWidget*>(FWorkDateEdit) : static_cast<QWidget*>(FBudgetBox))->setFocus();
}

bool TLoginForm::ChangePassword(const QString& AUserName, const QString& AOldPassword, qint64 ABudgetID, TDateTime ADate,
                                const QString& ADetails)
{
    // The :: is needed because inside the class the member of the same name hides the free
    // function. This dialog becomes the parent of the password dialog.
    return ::ChangePassword(AUserName, AOldPassword, ABudgetID, ADate, ADetails, this);
}

// Ends exec() with Accepted, the result TLoginObject::Execute waits for before it takes over the
// working date.
void TLoginForm::LoggedIn() { accept(); }

void TLoginForm::LogIn()
{
    // The password is read from its field only at this moment; unlike the user name, it is not
    // written to the model while being typed. An error raised here ends in the guard around the OK
    // button's slot, and the dialog stays open.
    switch (FModel.LogIn(FPasswordEdit->text())) {
    case TLoginOutcome::Accepted: break; // closed when the session was logged in (LoggedIn)
    case TLoginOutcome::Rejected: reject(); break;
    case TLoginOutcome::Stay: break;
    }
}

// ---- TChangePasswordForm ----------------------------------------------------------------------

TChangePasswordForm::TChangePasswordForm(const QString& AUserName, const QString& AOldPassword, qint64 ABudgetID,
                                         TDateTime ADate, const QString& ADetails, QWidget* AParent)
    : QDialog(AParent), FUserName(AUserName), FOldPassword(AOldPassword), FBudgetID(ABudgetID), FDate(ADate)
{
    setObjectName(QStringLiteral("ChangePasswordForm"));
    setWindowTitle(QStringLiteral("Смена пароля"));
    auto* grid = new QGridLayout(this);
    auto* headline = new QLabel(QStringLiteral("Срок действия пароля пользователя %1 истек. Введите новый пароль.").arg(AUserName), this);
    headline->setWordWrap(true);
    grid->addWidget(headline, 0, 0, 1, 2);
    FDetailsLabel = new QLabel(ADetails, this);
    FDetailsLabel->setObjectName(QStringLiteral("DetailsLabel"));
    FDetailsLabel->setWordWrap(true);
    // Without details from the caller the label is hidden, so it leaves no empty line under the
    // headline.
    FDetailsLabel->setVisible(!ADetails.isEmpty());
    grid->addWidget(FDetailsLabel, 1, 0, 1, 2);
    FNewEdit = new QLineEdit(this);
    FNewEdit->setObjectName(QStringLiteral("NewPasswordEdit"));
    FNewEdit->setEchoMode(QLineEdit::Password);
    FConfirmEdit = new QLineEdit(this);
    FConfirmEdit->setObjectName(QStringLiteral("ConfirmEdit"));
    FConfirmEdit->setEchoMode(QLineEdit::Password);
    auto* newLabel = new QLabel(QStringLiteral("&Новый пароль"), this);
    newLabel->setBuddy(FNewEdit);
    auto* confirmLabel = new QLabel(QStringLiteral("&Подтверждение"), this);
    confirmLabel->setBuddy(FConfirmEdit);
    grid->addWidget(newLabel, 2, 0);
    grid->addWidget(FNewEdit, 2, 1);
    grid->addWidget(confirmLabel, 3, 0);
    grid->addWidget(FConfirmEdit, 3, 1);
    auto* buttons = new QDialogButtonBox(this);
    FOKButton = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    FOKButton->setObjectName(QStringLiteral("OKButton"));
    FOKButton->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    grid->addWidget(buttons, 4, 0, 1, 2);
    setMinimumWidth(360);
    connect(FOKButton, &QPushButton::clicked, this, Platform::Guard([this] { Apply(); }));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TChangePasswordForm::Apply()
{
    // Both checks set the focus before they throw, and they run before anything is sent to the
    // server. The guard on the OK button takes the exception, so the dialog stays open for another
    // try.
    if (FNewEdit->text().isEmpty()) {
        FNewEdit->setFocus();
        throw ENError(QStringLiteral("Введите новый пароль"), -1);
    }
    if (FNewEdit->text() != FConfirmEdit->text()) {
        // Only the confirmation is cleared; the new password is kept, so a slip in the second
        // field costs one retyping.
        FConfirmEdit->clear();
        FConfirmEdit->setFocus();
        throw ENError(QStringLiteral("Новый пароль и подтверждение не совпадают"), -1);
    }
    // The session is logged in with the new password before the dialog says it succeeded.
    Srvlink::InitializeServer(FUserName, FOldPassword, FNewEdit->text(), FBudgetID, FDate);
    // Reached only when InitializeServer did not raise. A refusal by the server leaves the dialog
    // open with both entries intact.
    accept();
}

bool ChangePassword(const QString& AUserName, const QString& AOldPassword, qint64 ABudgetID, TDateTime ADate,
                    const QString& ADetails, QWidget* AParent)
{
    // Runs modally; Cancel and closing the window both give false.
    TChangePasswordForm form(AUserName, AOldPassword, ABudgetID, ADate, ADetails, AParent);
    return form.exec() == QDialog::Accepted;
}

// ---- TLoginObject -----------------------------------------------------------------------------

HRESULT TLoginObject::Execute(bool& AResult)
{
    // Set before anything can fail, so the caller reads false after an error as well as after
    // Cancel, which returns normally.
    AResult = false;
    // The caller is on the other side of a COM interface, so exceptions become an HRESULT here.
    return ComSafeCall([&] {
        TSessionContext* session = TBridgeProcess::Get().Session;
        if (!session)
            throw ENError(QStringLiteral("Ядро клиента не запущено"), -1);
        // MainForm() may be null, in which case the dialog simply has no parent.
        TLoginForm form(*session, MainForm());
        form.SetReLogin();
        form.Prepare();
        if (form.exec() != QDialog::Accepted)
            return;
        // The date goes to each place that keeps one. The caption, for example, reads SysDM first
        // and falls back to the session only when there is no SysDM.
        const TDateTime work = form.Model().WorkDate();
        if (SysDM)
            SysDM->CurDate = work;
        Clientobject::DefaultEditDate = work;
        session->CurDate = work;
        // Posted, not called: the main form handles both from the event loop, after the dates are
        // set, and starts the mail module outside this call from the kernel.
        TMainForm::Post(TMainForm::mRefreshCaption);
        TMainForm::Post(TMainForm::mMailNotification);
        // Comes last, so an exception in any step above leaves the result false.
        AResult = true;
    });
}

void RegisterLoginObject() { Srvlink::RegisterLoginForm(ComPtr<ILoginForm>(new TLoginObject)); }

void UnregisterLoginObject()
{
    Srvlink::RegisterLoginForm(nullptr);
    // The session may already be gone, which is no error. Once the texts are empty, CaptionText
    // leaves out the budget and falls back to Srvlink::CurrentUserName.
    if (TSessionContext* session = TBridgeProcess::Get().Session) {
        session->UserName.clear();
        session->BudgetName.clear();
    }
}
