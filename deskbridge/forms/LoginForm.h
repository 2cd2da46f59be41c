// The bridge's login dialog and the re-login object the kernel calls when the server closed the
// session: years, budgets as a tree and a combo box, dates, user and password.
#pragma once

#include "deskbridge/kernel/LoginModel.h"
#include "kernel/Srvlink.h"
#include "platform/DateTime.h"
#include "platform/com/ComObject.h"

#include <QDialog>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TLoginForm : public QDialog, private ILoginView {
    Q_OBJECT

public:
    // The design size, also the smallest size.
    static constexpr int DesignWidth = 432;
    static constexpr int DesignHeight = 543;
    // Roles of the budget data: the ID (qint64) on tree nodes and combo entries, the operational
    // date (TDateTime, 0 = none) on combo entries, the element's tag name on tree nodes.
    static constexpr int IDRole = Qt::UserRole;
    static constexpr int DateRole = Qt::UserRole + 1;
    static constexpr int TagRole = Qt::UserRole + 2;

    // ASession: the session context the dialog writes; it outlives the dialog.
    explicit TLoginForm(TSessionContext& ASession, QWidget* AParent = nullptr);
    ~TLoginForm() override;

    // The re-login form: caption "Сессия была закрыта. Перерегистрируйтесь.", year, budget, tree
    // and user disabled, the session's user name in the user field. Prepare then chooses the
    // session's year and budget (when listed), which the user cannot change here.
    void SetReLogin();
    // Prepares the model (see TLoginModel::Prepare), shows what it loaded and enables OK. Raises
    // the server's error (the dialog stays unprepared).
    void Prepare();

    // What the dialog shows and does; the fields write into it as the user edits them.
    const TLoginModel& Model() const { return FModel; }

    QComboBox* YearBox() const { return FYearBox; }
    QComboBox* BudgetBox() const { return FBudgetBox; }
    QTreeWidget* BudgetTree() const { return FBudgetTree; }
    QLineEdit* OperDayEdit() const { return FOperDayEdit; }
    QLineEdit* WorkDateEdit() const { return FWorkDateEdit; }
    QLineEdit* UserEdit() const { return FUserEdit; }
    QLineEdit* PasswordEdit() const { return FPasswordEdit; }
    QPushButton* OKButton() const { return FOKButton; }
    QPushButton* CancelButton() const { return FCancelButton; }

protected:
    void showEvent(QShowEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    // ILoginView.
    void FocusField(TLoginField AField) override;
    bool ChangePassword(const QString& AUserName, const QString& AOldPassword, qint64 ABudgetID, TDateTime ADate,
                        const QString& ADetails) override;
    void LoggedIn() override;

    // The parts of the construction: the fields and buttons, their layout, what they do.
    void CreateFields();
    void CreateButtons();
    void LayOut();
    void ConnectFields();

    // The OK button: the model's log-in, then the dialog closed or kept as it says.
    void LogIn();
    // The model's choices into the widgets, while the widgets' own signals are not acted on.
    void ShowYears();
    void ShowYearChoice();
    void ShowBudgets();
    void ShowChoice();
    void AddBudgetNodes(const QList<TBudgetNode>& ANodes, QTreeWidgetItem* AParent);
    // Chooses a budget (from the box, the tree or a key) and shows the choice and dates.
    void ChooseBudget(qint64 AID);

    TLoginModel FModel;
    QComboBox* FYearBox = nullptr;
    QComboBox* FBudgetBox = nullptr;
    QTreeWidget* FBudgetTree = nullptr;
    QLineEdit* FOperDayEdit = nullptr;
    QLineEdit* FWorkDateEdit = nullptr;
    QLineEdit* FUserEdit = nullptr;
    QLineEdit* FPasswordEdit = nullptr;
    QPushButton* FOKButton = nullptr;
    QPushButton* FCancelButton = nullptr;
    QDialogButtonBox* FButtons = nullptr;
    int FSyncing = 0; // while the widgets are filled from the model (TSyncScope)
};

// The dialog that sets a new password when the server refused the old one as expired: the new
// password twice, then the log-in with it.
class TChangePasswordForm : public QDialog {
    Q_OBJECT

public:
    TChangePasswordForm(const QString& AUserName, const QString& AOldPassword, qint64 ABudgetID, TDateTime ADate,
                        const QString& ADetails, QWidget* AParent = nullptr);

    QLineEdit* NewPasswordEdit() const { return FNewEdit; }
    QLineEdit* ConfirmEdit() const { return FConfirmEdit; }
    QPushButton* OKButton() const { return FOKButton; }
    QLabel* DetailsLabel() const { return FDetailsLabel; }

private:
    void Apply();

    QString FUserName, FOldPassword;
    qint64 FBudgetID;
    TDateTime FDate;
    QLineEdit* FNewEdit = nullptr;
    QLineEdit* FConfirmEdit = nullptr;
    QLabel* FDetailsLabel = nullptr;
    QPushButton* FOKButton = nullptr;
};

// Shows TChangePasswordForm; true when the session was logged in with the new password.
bool ChangePassword(const QString& AUserName, const QString& AOldPassword, qint64 ABudgetID, TDateTime ADate,
                    const QString& ADetails, QWidget* AParent = nullptr);

// The kernel's ILoginForm: runs the re-login dialog over the session context of the run in force;
// on OK sets the working date and refreshes the main form. Without a run it fails with
// "Ядро клиента не запущено".
class TLoginObject final : public TComObject<ILoginForm> {
public:
    HRESULT Execute(bool& AResult) override;
};

// Registers a TLoginObject with the kernel (the library's initialisation) and unregisters it,
// clearing the session texts of a run still in force (its finalisation).
void RegisterLoginObject();
void UnregisterLoginObject();
