// What the bridge's login dialog shows and does, without windows: the years and budgets the server
// lists, the choices and dates, the log-in with its attempts, and the choices stored after it.
#pragma once

#include "deskbridge/kernel/SessionContext.h"
#include "platform/DateTime.h"

#include <QList>
#include <QString>
#include <QStringList>

// One entry of the budget list. When the list has any, an entry " " (ID -1, no date) comes first,
// which stands for no budget.
struct TBudgetEntry {
    qint64 ID = 0;
    QString Caption;
    TDateTime OperDay = 0; // the budget's operational date; 0 = none
};

// One node of the budget tree; the nodes of one level are sorted by caption.
struct TBudgetNode {
    qint64 ID = 0;
    QString Caption;
    QString Tag; // the element's tag name
    QList<TBudgetNode> Children;
};

// The fields the log-in sends the focus to when it stops for the user.
enum class TLoginField { WorkDate, Budget };

// What the log-in asks of the dialog around the model. Main thread.
class ILoginView {
public:
    virtual void FocusField(TLoginField AField) = 0;
    // Asks for a new password after the server refused the old one as expired (ADetails: the
    // server's rule, may be empty) and logs in with it; true when that log-in succeeded.
    virtual bool ChangePassword(const QString& AUserName, const QString& AOldPassword, qint64 ABudgetID, TDateTime ADate,
                                const QString& ADetails) = 0;
    // The session is logged in: the dialog closes with OK, before the choices are stored.
    virtual void LoggedIn() {}

protected:
    ~ILoginView() = default;
};

// How a press of OK ends for the dialog.
enum class TLoginOutcome {
    Stay,     // the dialog stays open for another try
    Accepted, // logged in and the choices stored: close with OK
    Rejected, // attempts used up or the password change refused: close with Cancel
};

// The login dialog's state and steps. Runs server tasks through the kernel's server access and
// writes the session context it is given; main thread only.
class TLoginModel {
public:
    // AView and ASession outlive the model.
    TLoginModel(ILoginView& AView, TSessionContext& ASession);

    // The re-login after the server closed the session: the session's user, and Prepare keeps the
    // session's year and budget (when listed) instead of the stored ones.
    void SetReLogin();
    bool ReLogin() const { return FReLogin; }
    // Opens a session without log-in, loads the years, the stored choices (year, user, budget),
    // the budgets, the dates and the log-in parameters. Raises the server's error (then not
    // prepared).
    void Prepare();
    // Whether Prepare completed: OK may be pressed and a change of year reloads the budgets.
    bool Prepared() const { return FPrepared; }

    const QStringList& Years() const { return FYears; }
    // The chosen year's index in Years; -1 when there are none.
    int YearIndex() const { return FYearIndex; }
    QString YearText() const { return FYears.value(FYearIndex); }
    // Chooses the year at AIndex; once prepared, the budgets and the dates are loaded for it.
    // Raises the server's error, or the conversion error of a budget's date; the year and the
    // budgets are then those before.
    void ChooseYear(int AIndex);

    const QList<TBudgetEntry>& Budgets() const { return FBudgets; }
    const QList<TBudgetNode>& BudgetTree() const { return FTree; }
    // The chosen entry's index in Budgets; -1 when none.
    int BudgetIndex() const { return FBudgetIndex; }
    // The chosen budget's ID; 0 when none.
    qint64 BudgetID() const;
    // Chooses the first budget with ID AID, from the list or the tree, and sets the dates from it.
    // An ID that is not listed, or the " " entry's, leaves no budget chosen.
    void ChooseBudget(qint64 AID);

    // The chosen budget's operational date as text; empty when it has none.
    const QString& OperDayText() const { return FOperDayText; }
    // The working date as the user sees and edits it ("dd.MM.yyyy").
    const QString& WorkDateText() const { return FWorkDateText; }
    void SetWorkDateText(const QString& AText) { FWorkDateText = AText; }
    // The working date; 0 when the text is no valid date.
    TDateTime WorkDate() const;
    const QString& UserName() const { return FUserName; }
    void SetUserName(const QString& AName) { FUserName = AName; }

    int Attempt() const { return FAttempt; }
    int MaxAttempts() const { return FMaxAttempts; }
    int AttemptPeriod() const { return FAttemptPeriod; }

    // OK: checks the working date (ENError "Введите рабочую дату" when there is none, the focus
    // sent there, nothing changed), writes the choices into the session context and logs in with
    // APassword. A refused log-in is shown through the application's error handler and counted;
    // an expired password goes to the view's password change. After a log-in the view is told
    // (LoggedIn), then the choices are stored under the root registry path; a failed write is
    // shown through the application's error handler and the log-in still ends as Accepted: the
    // session is live, only the choices were not remembered.
    TLoginOutcome LogIn(const QString& APassword);

    // The text between the first "{" and the first "}" after it; empty when there is none.
    static QString BracedDetails(const QString& AText);

private:
    void LoadYears();
    // Reads the stored year, user and budget; loads the budgets in either case.
    void LoadStoredChoices();
    void LoadBudgets();
    void UpdateDates();
    void ReadLoginParams();
    // Chooses the entry of AID without touching the dates.
    void SelectBudget(qint64 AID);
    // Writes the choices under the root registry path (created when missing).
    void StoreChoices();

    ILoginView& FView;
    TSessionContext& FSession;
    QStringList FYears;
    int FYearIndex = -1;
    QList<TBudgetEntry> FBudgets;
    QList<TBudgetNode> FTree;
    int FBudgetIndex = -1;
    QString FOperDayText;
    QString FWorkDateText;
    QString FUserName;
    int FAttempt = 0;
    int FMaxAttempts = 3;
    int FAttemptPeriod = 0;
    bool FPrepared = false;
    bool FReLogin = false;
    int FSessionYear = 0; // the session's year and budget when re-logging in
    qint64 FSessionBudget = 0;
};
