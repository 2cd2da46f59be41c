// The bridge's login dialog and re-login object.
#include "deskbridge/forms/LoginForm.h"

#include "common/BootLog.h"
#include "common/Identity.h"
#include "common/KsRegistry.h"
#include "common/NError.h"
#include "common/Presenter.h"
#include "common/Utils.h"
#include "deskbridge/forms/MainForm.h"
#include "deskbridge/kernel/SessionContext.h"
#include "kernel/Clientobject.h"
#include "kernel/SysDM.h"
#include "platform/EventGuard.h"
#include "platform/FormatSettings.h"
#include "server/documents/NServerDocs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cmath>

namespace {

const char WorkDateFormat[] = "dd.MM.yyyy";
const int PasswordChangeCode = 99;

TDateTime Today() { return std::floor(Platform::Now()); }

QString DateText(TDateTime AValue) { return Platform::DateTimeToQt(AValue).date().toString(QLatin1String(WorkDateFormat)); }

// Date and time, the time left out at midnight.
QString DateTimeText(TDateTime AValue)
{
    return AValue == std::floor(AValue) ? Platform::FormatDate(AValue) : Platform::FormatDateTime(AValue);
}

// A registry value as text, whether it was written as text or as a number.
QString ReadText(const TRegistry& AReg, const QString& AName)
{
    switch (AReg.GetDataType(AName)) {
    case Platform::TRegDataType::String:
    case Platform::TRegDataType::ExpandString:
        return AReg.ReadString(AName);
    case Platform::TRegDataType::Integer:
        return QString::number(AReg.ReadInteger(AName));
    default:
        return QString();
    }
}

// The code of a kernel error: ENError's own; an interface error counts as a kernel error when it
// carries one (Srvlink::LinkCheck has turned those into ENError already), else its result code.
bool KernelErrorCode(const std::exception& AError, int& ACode)
{
    if (const auto* e = dynamic_cast<const ENError*>(&AError)) {
        ACode = e->Code();
        return true;
    }
    if (const auto* e = dynamic_cast<const EOleSysError*>(&AError)) {
        ACode = int(e->ErrorCode());
        return true;
    }
    return false;
}

// The text an error shows, where the braces of a password change are looked for.
QString ErrorText(const std::exception& AError)
{
    if (const auto* e = dynamic_cast<const ENError*>(&AError))
        return e->Info().isEmpty() ? e->Msg() : e->Msg() + QStringLiteral("\r\r") + e->Info();
    if (const auto* e = dynamic_cast<const Exception*>(&AError))
        return e->Message();
    return QString::fromUtf8(AError.what());
}

} // namespace

// ---- TLoginForm -----------------------------------------------------------------------------------

TLoginForm::TLoginForm(QWidget* AParent) : QDialog(AParent)
{
    setObjectName(QStringLiteral("LoginForm"));
    setWindowTitle(QStringLiteral("Вход в систему ") + ApplicationName);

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
    FOperDayEdit->setReadOnly(true);
    FWorkDateEdit = new QLineEdit(this);
    FWorkDateEdit->setObjectName(QStringLiteral("WorkDateEdit"));
    FWorkDateEdit->setPlaceholderText(QStringLiteral("дд.мм.гггг"));
    FUserEdit = new QLineEdit(this);
    FUserEdit->setObjectName(QStringLiteral("UserEdit"));
    FPasswordEdit = new QLineEdit(this);
    FPasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    FPasswordEdit->setEchoMode(QLineEdit::Password);

    auto* buttons = new QDialogButtonBox(this);
    FOKButton = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    FOKButton->setObjectName(QStringLiteral("OKButton"));
    FOKButton->setDefault(true);
    FOKButton->setEnabled(false);
    FCancelButton = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    FCancelButton->setObjectName(QStringLiteral("CancelButton"));

    auto* grid = new QGridLayout(this);
    int row = 0;
    auto addRow = [&](const QString& ACaption, QWidget* AField) {
        auto* label = new QLabel(ACaption, this);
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
    grid->addWidget(buttons, row, 0, 1, 2);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(1, 1);

    resize(DesignWidth, DesignHeight);
    setMinimumSize(DesignWidth, DesignHeight);

    connect(FOKButton, &QPushButton::clicked, this, Platform::Guard([this] { LogIn(); }));
    connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(FYearBox, &QComboBox::currentIndexChanged, this, Platform::Guard([this] { OnYearChanged(); }));
    connect(FBudgetBox, &QComboBox::currentIndexChanged, this, Platform::Guard([this] { OnBudgetBoxChanged(); }));
    connect(FBudgetTree, &QTreeWidget::currentItemChanged, this, Platform::Guard([this] { OnTreeChanged(); }));
    FBudgetBox->installEventFilter(this);
}

TLoginForm::~TLoginForm() = default;

void TLoginForm::SetReLogin()
{
    setWindowTitle(QStringLiteral("Сессия была закрыта. Перерегистрируйтесь."));
    for (QWidget* w : std::initializer_list<QWidget*>{FYearBox, FBudgetBox, FBudgetTree, FUserEdit})
        w->setEnabled(false);
    const QString user = SessionContext().UserName.isEmpty() ? Srvlink::CurrentUserName : SessionContext().UserName;
    FUserEdit->setText(user);
    FReLogin = true;
    FSessionYear = SessionContext().FinYear;
    FSessionBudget = SessionContext().BudgetID;
}

QString TLoginForm::BracedDetails(const QString& AText)
{
    const qsizetype open = AText.indexOf(QLatin1Char('{'));
    if (open < 0)
        return QString();
    const qsizetype close = AText.indexOf(QLatin1Char('}'), open + 1);
    return close < 0 ? QString() : AText.mid(open + 1, close - open - 1);
}

void TLoginForm::Prepare()
{
    FAttempt = 1;
    Srvlink::InitializeNoBodyServer();
    LoadYears();
    LoadStoredChoices();
    if (FReLogin) {
        // The session goes on with its own year and budget, not the last ones stored.
        const int year = FYearBox->findText(QString::number(FSessionYear));
        if (year >= 0 && year != FYearBox->currentIndex()) {
            ++FSyncing;
            FYearBox->setCurrentIndex(year);
            --FSyncing;
            LoadBudgets();
        }
        if (FSessionBudget > 0)
            SelectBudget(FSessionBudget);
    }
    UpdateDates();
    ReadLoginParams();
    FOKButton->setEnabled(true);
}

void TLoginForm::LoadYears()
{
    const TXMLNode root = Srvlink::ParseResult(Srvlink::ExecXML(CreateTask(QStringLiteral("PUBLIC"), QStringLiteral("get_finyears"))));
    ++FSyncing;
    FYearBox->clear();
    for (const TXMLNode& node : root.ChildNodes())
        if (node.NodeType() == TXMLNode::ntElement && node.NodeName() == QLatin1String("FINYEAR"))
            FYearBox->addItem(node.Attribute(QStringLiteral("YEAR")).toString());
    const int current = FYearBox->findText(QString::number(QDate::currentDate().year()));
    FYearBox->setCurrentIndex(current >= 0 ? current : FYearBox->count() - 1);
    --FSyncing;
}

void TLoginForm::LoadStoredChoices()
{
    TRegistry reg(TRegistry::KEY_READ);
    if (!reg.OpenKey(RegRootKeyPath, false)) {
        LoadBudgets();
        return;
    }
    const int year = FYearBox->findText(ReadText(reg, QStringLiteral("FinYear")));
    if (year >= 0) {
        ++FSyncing;
        FYearBox->setCurrentIndex(year);
        --FSyncing;
    }
    LoadBudgets();
    if (FUserEdit->text().isEmpty())
        FUserEdit->setText(ReadText(reg, QStringLiteral("UserName")));
    bool ok = false;
    const qint64 budget = ReadText(reg, QStringLiteral("BudgetID")).toLongLong(&ok);
    if (ok)
        SelectBudget(budget);
}

void TLoginForm::LoadBudgets()
{
    TXMLNode task = CreateTask(QStringLiteral("PUBLIC"), QStringLiteral("budgetlist"));
    task.SetAttribute(QStringLiteral("FINYEAR"), FYearBox->currentText());
    const TXMLNode root = Srvlink::ParseResult(Srvlink::ExecXML(task));

    ++FSyncing;
    FElements.clear();
    FNodes.clear();
    FBudgetTree->clear();
    FBudgetBox->clear();
    QList<TDateTime> dates;
    for (const TXMLNode& node : root.ChildNodes()) {
        if (node.NodeType() != TXMLNode::ntElement || node.NodeName() != QLatin1String("BUDGET"))
            continue;
        FElements.append({node.Attribute(QStringLiteral("ID")).toString(), node.Attribute(QStringLiteral("CAPTION")).toString(),
                          node.Attribute(QStringLiteral("PARENT_ID")).toString(), node.NodeName()});
        dates.append(Srvlink::ValToDateTime(node.Attribute(QStringLiteral("CURDATE"))));
    }
    QSet<QString> adding;
    for (int i = 0; i < FElements.size(); ++i)
        AddBudgetNode(i, adding);
    FBudgetTree->sortItems(0, Qt::AscendingOrder);
    FBudgetTree->expandAll();
    FBudgetTree->setCurrentItem(nullptr);

    for (int i = 0; i < FElements.size(); ++i) {
        FBudgetBox->addItem(FElements[i].Caption);
        FBudgetBox->setItemData(i, FElements[i].ID.toLongLong(), IDRole);
        FBudgetBox->setItemData(i, dates[i], DateRole);
    }
    if (FBudgetBox->count() > 0) {
        FBudgetBox->insertItem(0, QStringLiteral(" "));
        FBudgetBox->setItemData(0, qint64(-1), IDRole);
        FBudgetBox->setItemData(0, TDateTime(0), DateRole);
    }
    FBudgetBox->setCurrentIndex(-1);
    --FSyncing;

    bool ok = false;
    const int year = FYearBox->currentText().toInt(&ok);
    SessionContext().FinYear = ok ? year : -1;
}

QTreeWidgetItem* TLoginForm::AddBudgetNode(int AIndex, QSet<QString>& AAdding)
{
    const TBudgetElement element = FElements[AIndex];
    if (QTreeWidgetItem* existing = FNodes.value(element.ID))
        return existing;
    QTreeWidgetItem* parent = element.ParentID.isEmpty() ? nullptr : FNodes.value(element.ParentID);
    // A parent listed later is added first, unless the chain of parents leads back to a budget on
    // the way (a cycle, or a budget that names itself): then the budget goes to the top.
    if (!parent && !element.ParentID.isEmpty() && element.ParentID != element.ID && !AAdding.contains(element.ParentID)) {
        for (int j = 0; j < FElements.size(); ++j) {
            if (FElements[j].ID != element.ParentID)
                continue;
            AAdding.insert(element.ID);
            parent = AddBudgetNode(j, AAdding);
            AAdding.remove(element.ID);
            break;
        }
        if (QTreeWidgetItem* existing = FNodes.value(element.ID))
            return existing;
    }
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(FBudgetTree);
    item->setText(0, element.Caption);
    item->setData(0, IDRole, element.ID.toLongLong());
    item->setData(0, TagRole, element.Tag);
    FNodes.insert(element.ID, item);
    return item;
}

void TLoginForm::SelectBudget(qint64 AID)
{
    ++FSyncing;
    int index = -1;
    for (int i = 0; i < FBudgetBox->count(); ++i)
        if (FBudgetBox->itemData(i, IDRole).toLongLong() == AID) {
            index = i;
            break;
        }
    FBudgetBox->setCurrentIndex(index);
    QTreeWidgetItem* node = nullptr;
    for (QTreeWidgetItem* item : std::as_const(FNodes))
        if (item->data(0, IDRole).toLongLong() == AID)
            node = item;
    FBudgetTree->setCurrentItem(node);
    if (!node)
        FBudgetTree->clearSelection();
    --FSyncing;
}

void TLoginForm::SetWorkDate(TDateTime AValue) { FWorkDateEdit->setText(DateText(AValue)); }

void TLoginForm::UpdateDates()
{
    TDateTime work = Today();
    if (FBudgetBox->currentIndex() >= 0 && FBudgetBox->currentData(IDRole).toLongLong() < 0)
        SelectBudget(-2); // the " " entry stands for no budget
    const int index = FBudgetBox->currentIndex();
    const TDateTime operDay = index >= 0 ? FBudgetBox->itemData(index, DateRole).toDouble() : 0;
    if (operDay > 0) {
        FOperDayEdit->setText(DateTimeText(operDay));
        work = std::min(std::floor(operDay), work);
    } else {
        FOperDayEdit->clear();
    }
    SetWorkDate(work);
    SessionContext().BudgetName = FBudgetBox->currentText();
}

void TLoginForm::ReadLoginParams()
{
    const TXMLNode root = Srvlink::ParseResult(Srvlink::ExecXML(CreateTask(QStringLiteral("PUBLIC"), QStringLiteral("login_params"))));
    const int count = root.Attribute(QStringLiteral("authentication.incorrect_password_count")).toString().toInt();
    FMaxAttempts = count == 0 ? 3 : count;
    FAttemptPeriod = root.Attribute(QStringLiteral("authentication.incorrect_password_period")).toString().toInt();
}

TDateTime TLoginForm::WorkDate() const
{
    const QDate date = QDate::fromString(FWorkDateEdit->text().trimmed(), QLatin1String(WorkDateFormat));
    return date.isValid() ? Platform::DateTimeFromQt(date.startOfDay()) : 0;
}

qint64 TLoginForm::BudgetID() const
{
    const qint64 id = FBudgetBox->currentIndex() >= 0 ? FBudgetBox->currentData(IDRole).toLongLong() : 0;
    return id > 0 ? id : 0;
}

void TLoginForm::OnYearChanged()
{
    if (FSyncing || !FOKButton->isEnabled())
        return;
    LoadBudgets();
    UpdateDates();
}

void TLoginForm::OnBudgetBoxChanged()
{
    if (FSyncing)
        return;
    SelectBudget(FBudgetBox->currentIndex() >= 0 ? FBudgetBox->currentData(IDRole).toLongLong() : -2);
    UpdateDates();
}

void TLoginForm::OnTreeChanged()
{
    if (FSyncing)
        return;
    QTreeWidgetItem* item = FBudgetTree->currentItem();
    SelectBudget(item ? item->data(0, IDRole).toLongLong() : -2);
    UpdateDates();
}

bool TLoginForm::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched == FBudgetBox && AEvent->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(AEvent)->key();
        if (key == Qt::Key_Delete) {
            Platform::Guarded([this] {
                SelectBudget(-2);
                UpdateDates();
            });
            return true;
        }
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

void TLoginForm::LogIn()
{
    TSessionContext& session = SessionContext();
    const TDateTime work = WorkDate();
    const qint64 budget = BudgetID();
    session.UserName = FUserEdit->text();
    bool ok = false;
    const int year = FYearBox->currentText().toInt(&ok);
    session.FinYear = ok ? year : -1;
    session.BudgetID = budget;
    session.CurDate = work;
    if (work <= 0) {
        FWorkDateEdit->setFocus();
        throw ENError(QStringLiteral("Введите рабочую дату"), -1);
    }

    ++FAttempt;
    try {
        Srvlink::InitializeServer(session.UserName, FPasswordEdit->text(), budget, work);
        if (budget == 0
            && ShowMessage(QStringLiteral("Не выбран рабочий бюджет. Многие функции системы не будут доступны. Продолжить ?"), 49)
                != IDOK) {
            FBudgetBox->setFocus();
            throw EAbort();
        }
    } catch (const EAbort&) {
        // Not a failed attempt: the dialog stays open, nothing is stored.
        --FAttempt;
        return;
    } catch (const std::exception& e) {
        int code = 0;
        if (KernelErrorCode(e, code) && code == PasswordChangeCode) {
            if (!ChangePassword(session.UserName, FPasswordEdit->text(), budget, work, BracedDetails(ErrorText(e)), this)) {
                reject();
                return;
            }
            Succeed();
            return;
        }
        Platform::HandleApplicationException(std::current_exception());
        if (FAttempt <= FMaxAttempts)
            Srvlink::InitializeNoBodyServer();
        else
            reject();
        return;
    }
    Succeed();
}

void TLoginForm::Succeed()
{
    accept();
    TRegistry reg(TRegistry::KEY_ALL_ACCESS);
    if (!reg.OpenKey(RegRootKeyPath, true))
        throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(RegRootKeyPath));
    const TSessionContext& session = SessionContext();
    reg.WriteString(QStringLiteral("UserName"), session.UserName);
    reg.WriteString(QStringLiteral("BudgetName"), session.BudgetName);
    reg.WriteString(QStringLiteral("BudgetID"), QString::number(session.BudgetID));
    reg.WriteString(QStringLiteral("FinYear"), FYearBox->currentText());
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
    if (FNewEdit->text().isEmpty()) {
        FNewEdit->setFocus();
        throw ENError(QStringLiteral("Введите новый пароль"), -1);
    }
    if (FNewEdit->text() != FConfirmEdit->text()) {
        FConfirmEdit->clear();
        FConfirmEdit->setFocus();
        throw ENError(QStringLiteral("Новый пароль и подтверждение не совпадают"), -1);
    }
    // The session is logged in with the new password before the dialog says it succeeded.
    Srvlink::InitializeServer(FUserName, FOldPassword, FNewEdit->text(), FBudgetID, FDate);
    accept();
}

bool ChangePassword(const QString& AUserName, const QString& AOldPassword, qint64 ABudgetID, TDateTime ADate,
                    const QString& ADetails, QWidget* AParent)
{
    TChangePasswordForm form(AUserName, AOldPassword, ABudgetID, ADate, ADetails, AParent);
    return form.exec() == QDialog::Accepted;
}

// ---- TLoginObject -----------------------------------------------------------------------------

HRESULT TLoginObject::Execute(bool& AResult)
{
    AResult = false;
    return ComSafeCall([&] {
        TLoginForm form(MainForm());
        form.SetReLogin();
        form.Prepare();
        if (form.exec() != QDialog::Accepted)
            return;
        const TDateTime work = form.WorkDate();
        if (SysDM)
            SysDM->CurDate = work;
        Clientobject::DefaultEditDate = work;
        SessionContext().CurDate = work;
        TMainForm::Post(TMainForm::mRefreshCaption);
        TMainForm::Post(TMainForm::mMailNotification);
        AResult = true;
    });
}

void RegisterLoginObject() { Srvlink::RegisterLoginForm(ComPtr<ILoginForm>(new TLoginObject)); }

void UnregisterLoginObject()
{
    Srvlink::RegisterLoginForm(nullptr);
    SessionContext().UserName.clear();
    SessionContext().BudgetName.clear();
}
