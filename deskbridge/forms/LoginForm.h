// The bridge's login dialog and the re-login object the kernel calls when the server closed the
// session: years, budgets as a tree and a combo box, dates, user and password.
#pragma once

#include "kernel/Srvlink.h"
#include "platform/DateTime.h"
#include "platform/com/ComObject.h"

#include <QDialog>
#include <QSet>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TLoginForm : public QDialog {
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

    explicit TLoginForm(QWidget* AParent = nullptr);
    ~TLoginForm() override;

    // The re-login form: caption "Сессия была закрыта. Перерегистрируйтесь.", year, budget, tree
    // and user disabled, the session's user name in the user field. Prepare then chooses the
    // session's year and budget (when listed), which the user cannot change here.
    void SetReLogin();
    // Opens a session without log-in, loads the years, the stored choices, the budgets, the dates
    // and the log-in parameters, and enables OK. Raises the server's error (the dialog stays
    // unprepared).
    void Prepare();

    // The working date; 0 when the field holds no valid date.
    TDateTime WorkDate() const;
    // The chosen budget's ID; 0 when none (or the " " entry) is chosen.
    qint64 BudgetID() const;
    int Attempt() const { return FAttempt; }
    int MaxAttempts() const { return FMaxAttempts; }
    int AttemptPeriod() const { return FAttemptPeriod; }

    QComboBox* YearBox() const { return FYearBox; }
    QComboBox* BudgetBox() const { return FBudgetBox; }
    QTreeWidget* BudgetTree() const { return FBudgetTree; }
    QLineEdit* OperDayEdit() const { return FOperDayEdit; }
    QLineEdit* WorkDateEdit() const { return FWorkDateEdit; }
    QLineEdit* UserEdit() const { return FUserEdit; }
    QLineEdit* PasswordEdit() const { return FPasswordEdit; }
    QPushButton* OKButton() const { return FOKButton; }
    QPushButton* CancelButton() const { return FCancelButton; }

    // The text between the first "{" and the first "}" after it; empty when there is none.
    static QString BracedDetails(const QString& AText);

protected:
    void showEvent(QShowEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    // The OK button's log-in.
    void LogIn();
    // Closes with OK and writes the choices under the root registry path.
    void Succeed();
    void LoadYears();
    // Reads the stored year, user and budget; loads the budgets in either case.
    void LoadStoredChoices();
    void LoadBudgets();
    // Adds the node of element AIndex (its parent first); AAdding holds the IDs on the way, so
    // that a chain of parents leading back to itself ends at the top.
    QTreeWidgetItem* AddBudgetNode(int AIndex, QSet<QString>& AAdding);
    void UpdateDates();
    void ReadLoginParams();
    void SelectBudget(qint64 AID);
    void OnYearChanged();
    void OnBudgetBoxChanged();
    void OnTreeChanged();
    void SetWorkDate(TDateTime AValue);

    struct TBudgetElement {
        QString ID, Caption, ParentID, Tag;
    };
    QList<TBudgetElement> FElements;
    QHash<QString, QTreeWidgetItem*> FNodes;

    QComboBox* FYearBox = nullptr;
    QComboBox* FBudgetBox = nullptr;
    QTreeWidget* FBudgetTree = nullptr;
    QLineEdit* FOperDayEdit = nullptr;
    QLineEdit* FWorkDateEdit = nullptr;
    QLineEdit* FUserEdit = nullptr;
    QLineEdit* FPasswordEdit = nullptr;
    QPushButton* FOKButton = nullptr;
    QPushButton* FCancelButton = nullptr;
    int FAttempt = 0;
    int FMaxAttempts = 3;
    int FAttemptPeriod = 0;
    int FSyncing = 0; // while the box and the tree follow each other or are being filled
    bool FReLogin = false;
    int FSessionYear = 0;      // the session's year and budget when re-logging in
    qint64 FSessionBudget = 0;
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

// The kernel's ILoginForm: runs the re-login dialog; on OK sets the working date and refreshes
// the main form.
class TLoginObject final : public TComObject<ILoginForm> {
public:
    HRESULT Execute(bool& AResult) override;
};

// Registers a TLoginObject with the kernel (the library's initialisation) and unregisters it,
// clearing the session texts (its finalisation).
void RegisterLoginObject();
void UnregisterLoginObject();
