// The login dialog driven against the reference server: years, the budget tree (parents listed
// after their children, cycles), the combo box, dates, attempts, the budget-0 question, aborts,
// the password change, the registry written only after a log-in, and the re-login dialog the
// kernel shows when the server closed the session.
#include "deskbridge/forms/LoginForm.h"

#include "deskbridge/forms/MainForm.h"
#include "deskbridge/tests/LoginTestKit.h"
#include "kernel/Clientobject.h"
#include "kernel/SysDM.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cmath>

namespace {

// Read once at program start, so the expected years in all tests come from the same value.
const int ThisYear = QDate::currentDate().year();

// Drops the time of day, so a comparison with today's date does not depend on the hour at which
// the test runs.
QDate DateOf(TDateTime AValue) { return Platform::DateTimeToQt(AValue).date(); }

// The captions of the tree as "parent/child" paths, in display order.
QStringList TreePaths(QTreeWidget* ATree)
{
    QStringList paths;
    // A std::function rather than auto, because the lambda calls itself by name. It writes a
    // parent before going down to its children, so comparing the list checks both nesting and
    // display order.
    std::function<void(QTreeWidgetItem*, const QString&)> walk = [&](QTreeWidgetItem* AItem, const QString& APrefix) {
        // A top-level item gets an empty prefix and so no leading slash: "A" holding "B" gives
        // "A", then "A/B".
        const QString path = APrefix.isEmpty() ? AItem->text(0) : APrefix + QLatin1Char('/') + AItem->text(0);
        paths << path;
        for (int i = 0; i < AItem->childCount(); ++i)
            walk(AItem->child(i), path);
    };
    for (int i = 0; i < ATree->topLevelItemCount(); ++i)
        walk(ATree->topLevelItem(i), QString());
    return paths;
}

QStringList ComboTexts(QComboBox* ABox)
{
    QStringList texts;
    for (int i = 0; i < ABox->count(); ++i)
        texts << ABox->itemText(i);
    return texts;
}

// Sends a real press and release to the widget instead of calling a slot, so the enabled state and
// the button's own signal handling take part in the test.
void Click(QWidget* AButton) { QTest::mouseClick(AButton, Qt::LeftButton); }

// Types the text (QTest types ASCII only; other text is inserted as an input method would).
void Type(QLineEdit* AEdit, const QString& AText)
{
    // Old text goes first, so a second call on the same field replaces the first entry. The
    // retries with another password depend on this.
    AEdit->clear();
    bool ascii = true;
    // One character outside ASCII switches the whole text to insert: "tester" is typed key by key,
    // while "Пароль-1" goes in as one piece, digits included.
    for (QChar c : AText)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        QTest::keyClicks(AEdit, AText);
    else
        AEdit->insert(AText);
}

class LoginFormTest : public TLoginFixture {
protected:
    // An exact, case-sensitive search that gives -1 when the caption is absent. Passed on to
    // setCurrentIndex, -1 selects nothing, so a missing budget shows up in the checks that follow.
    static int IndexOf(QComboBox* ABox, const QString& AText) { return ABox->findText(AText); }
};

TEST_F(LoginFormTest, PreparedDialogShowsYearsBudgetTreeAndCombo)
{
    TLoginForm form(Session);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Вход в систему Ядро"));
    EXPECT_EQ(form.size(), QSize(432, 543));
    EXPECT_EQ(form.minimumSize(), QSize(432, 543));
    // OK stays disabled until Prepare has filled the dialog, which the same check after Prepare
    // confirms.
    EXPECT_FALSE(form.OKButton()->isEnabled());
    EXPECT_EQ(form.CancelButton()->text(), QStringLiteral("Отмена"));

    form.Prepare();
    EXPECT_TRUE(form.OKButton()->isEnabled());
    // Years run upwards with the newest last, and the newest is the one preselected and copied to
    // the session.
    EXPECT_EQ(ComboTexts(form.YearBox()), (QStringList{QString::number(ThisYear - 1), QString::number(ThisYear)}));
    EXPECT_EQ(form.YearBox()->currentText(), QString::number(ThisYear));
    EXPECT_EQ(Session.FinYear, ThisYear);
    // The server lists children before their parents.
    EXPECT_EQ(TreePaths(form.BudgetTree()),
              (QStringList{QStringLiteral("Областной бюджет"), QStringLiteral("Областной бюджет/Бюджеты муниципальных районов"),
                           QStringLiteral("Областной бюджет/Бюджеты муниципальных районов/Районный бюджет"),
                           QStringLiteral("Областной бюджет/Бюджеты муниципальных районов/Районный бюджет/Бюджет сельского поселения")}));
    // The box keeps the flat order with children first, while the tree above has turned the same
    // budgets round into parent before child. The " " entry comes in front of them.
    EXPECT_EQ(ComboTexts(form.BudgetBox()),
              (QStringList{QStringLiteral(" "), QStringLiteral("Бюджет сельского поселения"), QStringLiteral("Районный бюджет"),
                           QStringLiteral("Бюджеты муниципальных районов"), QStringLiteral("Областной бюджет")}));
    // The blank entry carries -1 under IDRole, which differs from the 0 that the model reports
    // when no budget is chosen.
    EXPECT_EQ(form.BudgetBox()->itemData(0, TLoginForm::IDRole).toLongLong(), -1);
    // Filling the box must not select its first entry; with nothing stored, the dialog starts
    // without a budget.
    EXPECT_EQ(form.BudgetBox()->currentIndex(), -1);
    EXPECT_EQ(DateOf(form.Model().WorkDate()), QDate::currentDate());
    EXPECT_TRUE(form.OperDayEdit()->text().isEmpty());
    // A password count of 0 allows three attempts.
    EXPECT_EQ(form.Model().MaxAttempts(), 3);
    EXPECT_EQ(form.Model().AttemptPeriod(), 30);

    form.show();
    Type(form.UserEdit(), QStringLiteral("Иванов"));
    Type(form.PasswordEdit(), QStringLiteral("Пароль-1"));
    // Matches the exact caption at any depth. value(0) gives null for an empty result, and the
    // assertion then stops the test before the item's rectangle is needed.
    QTreeWidgetItem* district = form.BudgetTree()->findItems(QStringLiteral("Районный бюджет"), Qt::MatchRecursive).value(0);
    ASSERT_NE(district, nullptr);
    // The click goes to the viewport because an item view takes mouse input there and
    // visualItemRect is given in its coordinates. The dialog has to be shown first so that the
    // item has a laid-out position.
    QTest::mouseClick(form.BudgetTree()->viewport(), Qt::LeftButton, {}, form.BudgetTree()->visualItemRect(district).center());
    EXPECT_EQ(form.BudgetBox()->currentText(), QStringLiteral("Районный бюджет"));
    SaveScreen(&form, QStringLiteral("LoginForm"));
}

// One budget with the dates expected after choosing it. Offsets count from today, so the table
// holds on whatever day the test runs.
struct TDateCase {
    const char* Budget;
    int OperDayOffset; // days from today; 0: no operational date
    // The expected working date in days from today: the operational offset when that lies in the
    // past, otherwise 0. So 10 gives 0 and -3 gives -3.
    int WorkDayOffset;
};

TEST_F(LoginFormTest, DatesFollowTheChosenBudgetFromBoxOrTree)
{
    TLoginForm form(Session);
    form.Prepare();
    form.show();
    const TDateCase cases[] = {
        {"Районный бюджет", 10, 0},  // in the future: today stays the working date
        {"Областной бюджет", -3, -3}, // in the past: the operational date is the working date
        {"Бюджеты муниципальных районов", 0, 0},
    };
    for (const TDateCase& c : cases) {
        const QString caption = QString::fromUtf8(c.Budget);
        // Only the box is changed here; the tree, both dates and the session's budget name must
        // follow through the form's own handlers.
        form.BudgetBox()->setCurrentIndex(IndexOf(form.BudgetBox(), caption));
        ASSERT_NE(form.BudgetTree()->currentItem(), nullptr) << c.Budget;
        EXPECT_EQ(form.BudgetTree()->currentItem()->text(0), caption) << c.Budget;
        EXPECT_EQ(DateOf(form.Model().WorkDate()), QDate::currentDate().addDays(c.WorkDayOffset)) << c.Budget;
        // An offset of 0 expects an empty field, not today's date, since that budget has no
        // operational date.
        EXPECT_EQ(form.OperDayEdit()->text(),
                  c.OperDayOffset ? QDate::currentDate().addDays(c.OperDayOffset).toString(QStringLiteral("dd.MM.yyyy")) : QString())
            << c.Budget;
        // The session takes the caption as soon as the budget is chosen, before any log-in.
        EXPECT_EQ(Session.BudgetName, caption) << c.Budget;
    }
    // The tree leads the box too.
    QTreeWidgetItem* region = form.BudgetTree()->findItems(QStringLiteral("Районный бюджет"), Qt::MatchRecursive).value(0);
    // Set from code rather than by a click, so the link from tree to box must react to a change of
    // the current item, whatever caused it.
    form.BudgetTree()->setCurrentItem(region);
    EXPECT_EQ(form.BudgetBox()->currentText(), QStringLiteral("Районный бюджет"));
    EXPECT_EQ(form.Model().BudgetID(), 3);
    // Delete in the budget box clears the choice; the " " entry is no choice.
    form.BudgetBox()->setFocus();
    // One key press has to clear the box, the tree, the model's budget and the operational date
    // together, so that none of them keeps the old choice.
    QTest::keyClick(form.BudgetBox(), Qt::Key_Delete);
    EXPECT_EQ(form.BudgetBox()->currentIndex(), -1);
    EXPECT_EQ(form.BudgetTree()->currentItem(), nullptr);
    EXPECT_EQ(form.Model().BudgetID(), 0);
    EXPECT_TRUE(form.OperDayEdit()->text().isEmpty());
    // Index 0 is the entry carrying -1. The form turns this selection back into index -1 instead
    // of leaving a blank line chosen.
    form.BudgetBox()->setCurrentIndex(0);
    EXPECT_EQ(form.BudgetBox()->currentIndex(), -1);
}

TEST_F(LoginFormTest, BudgetCyclesAndMissingParentsKeepTheRestOfTheTree)
{
    // The arg call below puts last year at %1 and this year at %2. All seven budgets therefore
    // belong to this year, and last year has none.
    const QString y = QString::number(ThisYear), last = QString::number(ThisYear - 1);
    // Budgets 10 and 11 name each other as parent, 12 names itself, 13 names an unlisted 99, and
    // 15 comes before its parent 16. Each must still appear in the tree exactly once.
    TTableServer server(QStringLiteral("<LOGINTABLE password_count=\"2\" password_period=\"15\">"
                                       "<FINYEAR YEAR=\"%1\"/><FINYEAR YEAR=\"%2\"/>"
                                       "<BUDGET FINYEAR=\"%2\" ID=\"10\" CAPTION=\"Город\" PARENT_ID=\"11\"/>"
                                       "<BUDGET FINYEAR=\"%2\" ID=\"11\" CAPTION=\"Область\" PARENT_ID=\"10\"/>"
                                       "<BUDGET FINYEAR=\"%2\" ID=\"12\" CAPTION=\"Сам себе\" PARENT_ID=\"12\"/>"
                                       "<BUDGET FINYEAR=\"%2\" ID=\"13\" CAPTION=\"Сирота\" PARENT_ID=\"99\"/>"
                                       "<BUDGET FINYEAR=\"%2\" ID=\"14\" CAPTION=\"Посёлок\" PARENT_ID=\"10\"/>"
                                       "<BUDGET FINYEAR=\"%2\" ID=\"15\" CAPTION=\"Район\" PARENT_ID=\"16\" CURDATE=\"today+5\"/>"
                                       "<BUDGET FINYEAR=\"%2\" ID=\"16\" CAPTION=\"Край\" CURDATE=\"today-2\"/>"
                                       "</LOGINTABLE>")
                            .arg(last, y));
    Connect(server.URL());
    TLoginForm form(Session);
    form.Prepare();
    // A count above 0 is taken as it stands, unlike the 0 that becomes three attempts.
    EXPECT_EQ(form.Model().MaxAttempts(), 2);
    EXPECT_EQ(form.Model().AttemptPeriod(), 15);
    // The loop is cut at 11: 10 hangs below it, and 11 becomes a top-level item instead of going
    // below 10. Budgets 12 and 13 also move to the top. Top-level items stand in caption order, so
    // "Край" comes first although it is listed last.
    EXPECT_EQ(TreePaths(form.BudgetTree()),
              (QStringList{QStringLiteral("Край"), QStringLiteral("Край/Район"), QStringLiteral("Область"),
                           QStringLiteral("Область/Город"), QStringLiteral("Область/Город/Посёлок"), QStringLiteral("Сам себе"),
                           QStringLiteral("Сирота")}));
    // Seven budgets and the " " entry: a broken parent link loses no budget.
    EXPECT_EQ(form.BudgetBox()->count(), 8);

    // A year without budgets: an empty box without the " " entry.
    form.YearBox()->setCurrentIndex(IndexOf(form.YearBox(), last));
    EXPECT_EQ(form.BudgetBox()->count(), 0);
    EXPECT_EQ(form.BudgetTree()->topLevelItemCount(), 0);
    EXPECT_EQ(Session.FinYear, ThisYear - 1);
    EXPECT_EQ(DateOf(form.Model().WorkDate()), QDate::currentDate());
}

TEST_F(LoginFormTest, RegistryIsWrittenOnlyAfterALogInSucceeds)
{
    {
        // The inner scope destroys this form before the stored values are read, so the second
        // dialog below is built afresh.
        TLoginForm form(Session);
        form.Prepare();
        form.show();
        form.BudgetBox()->setCurrentIndex(IndexOf(form.BudgetBox(), QStringLiteral("Районный бюджет")));
        Type(form.UserEdit(), QStringLiteral("tester"));
        Type(form.PasswordEdit(), QStringLiteral("wrong"));
        Click(form.OKButton());
        EXPECT_EQ(Errors, QStringList{QStringLiteral("Неверное имя пользователя или пароль")});
        // Counting starts at 1 and a refused password moves it to 2. The dialog stays open for
        // another try, with nothing stored yet.
        EXPECT_EQ(form.Model().Attempt(), 2);
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(Stored(QStringLiteral("UserName")).isEmpty());

        Type(form.PasswordEdit(), QStringLiteral("secret"));
        Click(form.OKButton());
        EXPECT_EQ(form.result(), int(QDialog::Accepted));
        EXPECT_FALSE(form.isVisible());
        // The dialog leaves an open session on the link, carrying the typed user and budget 3, the
        // ID of the district budget chosen above.
        EXPECT_TRUE(Link->Session.Active());
        EXPECT_EQ(Link->Session.UserName(), QStringLiteral("tester"));
        EXPECT_EQ(Link->Session.Budget_ID(), 3);
    }
    EXPECT_EQ(Stored(QStringLiteral("UserName")), QStringLiteral("tester"));
    EXPECT_EQ(Stored(QStringLiteral("BudgetName")), QStringLiteral("Районный бюджет"));
    EXPECT_EQ(Stored(QStringLiteral("BudgetID")), QStringLiteral("3"));
    EXPECT_EQ(Stored(QStringLiteral("FinYear")), QString::number(ThisYear));
    EXPECT_EQ(Session.UserName, QStringLiteral("tester"));
    EXPECT_EQ(Session.BudgetID, 3);

    // The next dialog starts from the stored choices.
    TLoginForm again(Session);
    again.Prepare();
    EXPECT_EQ(again.UserEdit()->text(), QStringLiteral("tester"));
    EXPECT_EQ(again.BudgetBox()->currentText(), QStringLiteral("Районный бюджет"));
    ASSERT_NE(again.BudgetTree()->currentItem(), nullptr);
    EXPECT_EQ(again.BudgetTree()->currentItem()->text(0), QStringLiteral("Районный бюджет"));
}

// The choices cannot be stored (the registry's folder is a file) after the log-in went through:
// the session is live, so the dialog closes with OK, and the failed write is shown.
TEST_F(LoginFormTest, FailedRegistryWriteClosesTheDialogWithOKAndTellsTheError)
{
    TLoginForm form(Session);
    form.Prepare();
    form.show();
    form.BudgetBox()->setCurrentIndex(IndexOf(form.BudgetBox(), QStringLiteral("Районный бюджет")));
    Type(form.UserEdit(), QStringLiteral("tester"));
    Type(form.PasswordEdit(), QStringLiteral("secret"));
    const QString config = Home() + QStringLiteral("/config");
    ASSERT_TRUE(QDir().mkpath(config));
    // An empty file takes the name that the registry needs for its folder, so the folder cannot be
    // created. It is put there after Prepare, which leaves the form's preparation undisturbed.
    QFile blocker(config + QStringLiteral("/ksclient"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // Starts as true, so the check below also fails if the error is never shown and the hook never
    // runs.
    bool visibleWhenTold = true;
    ErrorShown = [&] { visibleWhenTold = form.isVisible(); };
    Click(form.OKButton());
    // The hook holds references to the form and to a local variable, so it is removed before they
    // go out of scope.
    ErrorShown = nullptr;
    EXPECT_TRUE(Link->Session.Active());
    EXPECT_EQ(Link->Session.UserName(), QStringLiteral("tester")); // the log-in itself went through
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].startsWith(QStringLiteral("Failed to set data for"))) << Errors[0].toStdString();
    EXPECT_FALSE(visibleWhenTold) << "closed with OK before the write";
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), int(QDialog::Accepted));
    // The session keeps the chosen budget even though writing it to the registry failed.
    EXPECT_EQ(Session.BudgetID, 3);
}

TEST_F(LoginFormTest, ThirdFailedAttemptClosesTheDialog)
{
    TLoginForm form(Session);
    form.Prepare();
    form.show();
    form.BudgetBox()->setCurrentIndex(IndexOf(form.BudgetBox(), QStringLiteral("Областной бюджет")));
    Type(form.UserEdit(), QStringLiteral("tester"));
    // With the default limit of three, the dialog must still be visible before each try, the third
    // included. Only the third failure closes it.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_TRUE(form.isVisible()) << attempt;
        Type(form.PasswordEdit(), QStringLiteral("wrong-%1").arg(attempt));
        Click(form.OKButton());
    }
    EXPECT_EQ(Errors.size(), 3);
    EXPECT_FALSE(form.isVisible());
    // Rejected is also the result of a dialog that has not finished, so this check means something
    // only together with the visibility check above it.
    EXPECT_EQ(form.result(), int(QDialog::Rejected));
    EXPECT_TRUE(Stored(QStringLiteral("UserName")).isEmpty());
}

TEST_F(LoginFormTest, AbortGivesTheAttemptBackAndKeepsTheDialogOpen)
{
    TLoginForm form(Session);
    form.Prepare();
    form.show();
    Type(form.UserEdit(), QStringLiteral("tester"));
    Type(form.PasswordEdit(), QStringLiteral("secret"));

    // No working date: nothing is tried.
    form.WorkDateEdit()->clear();
    Click(form.OKButton());
    EXPECT_EQ(Errors, QStringList{QStringLiteral("Введите рабочую дату")});
    EXPECT_EQ(ErrorCodes, QList<int>{-1});
    // The attempt number is still 1, so a missing date does not bring the user closer to the
    // limit.
    EXPECT_EQ(form.Model().Attempt(), 1);
    Type(form.WorkDateEdit(), QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));

    // No budget: the question, answered Cancel, aborts silently.
    Presenter->MessageAnswers = {IDCANCEL};
    Click(form.OKButton());
    ASSERT_EQ(Presenter->Messages.size(), 1);
    EXPECT_EQ(Presenter->Messages[0].Text,
              QStringLiteral("Не выбран рабочий бюджет. Многие функции системы не будут доступны. Продолжить ?"));
    EXPECT_EQ(Presenter->Messages[0].Flags, 49u);
    EXPECT_EQ(form.Model().Attempt(), 1);
    EXPECT_TRUE(form.isVisible());
    // The one error is still the missing date from before; answering Cancel adds none.
    EXPECT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Stored(QStringLiteral("UserName")).isEmpty());

    // Answered OK, the log-in stands without a budget.
    Presenter->MessageAnswers = {IDOK};
    Click(form.OKButton());
    EXPECT_EQ(form.result(), int(QDialog::Accepted));
    // A log-in without a budget stores 0 rather than leaving the value out.
    EXPECT_EQ(Stored(QStringLiteral("BudgetID")), QStringLiteral("0"));
}

TEST_F(LoginFormTest, ExpiredPasswordIsChangedAndTheSessionLoggedInWithTheNewOne)
{
    TAppServerProcess server; // the password change stays with this server
    Connect(server.URL());
    TLoginForm form(Session);
    form.Prepare();
    form.show();
    form.BudgetBox()->setCurrentIndex(IndexOf(form.BudgetBox(), QStringLiteral("Областной бюджет")));
    Type(form.UserEdit(), QStringLiteral("expired"));
    Type(form.PasswordEdit(), QStringLiteral("старый"));

    QString details;
    bool detailsShown = false;
    // Registered before the click, because the click does not return until the modal password
    // dialog has closed. Texts are copied to outer variables, since the dialog is not at hand
    // afterwards.
    WhenModal<TChangePasswordForm>([&](TChangePasswordForm* ADialog) {
        details = ADialog->DetailsLabel()->text();
        detailsShown = !ADialog->DetailsLabel()->isHidden();
        Type(ADialog->NewPasswordEdit(), QStringLiteral("новый-1"));
        Type(ADialog->ConfirmEdit(), QStringLiteral("новый-2"));
        // The two entries differ here, so the dialog reports it and stays open. Correcting the
        // confirmation alone is enough for the second click.
        Click(ADialog->OKButton());
        EXPECT_TRUE(ADialog->isVisible());
        Type(ADialog->ConfirmEdit(), QStringLiteral("новый-1"));
        Click(ADialog->OKButton());
    });
    Click(form.OKButton());
    EXPECT_EQ(details, QStringLiteral("Новый пароль должен отличаться от старого"));
    EXPECT_TRUE(detailsShown);
    // The mismatch is the one error reported: an expired password leads to the change dialog and
    // not to an error message.
    EXPECT_EQ(Errors, QStringList{QStringLiteral("Новый пароль и подтверждение не совпадают")});
    EXPECT_EQ(form.result(), int(QDialog::Accepted));
    EXPECT_TRUE(Link->Session.Active());
    EXPECT_EQ(Link->Session.UserName(), QStringLiteral("expired"));
    EXPECT_EQ(Stored(QStringLiteral("UserName")), QStringLiteral("expired"));

    // The server now knows the new password only.
    TSessionLink check(server.URL());
    // A separate link asks the server itself, so the test does not rely on what the form's session
    // believes. The old password must be refused and the new one accepted.
    EXPECT_THROW(check.Session.Open(QStringLiteral("expired"), QStringLiteral("старый"), 1, Platform::Now()), ENError);
    EXPECT_NO_THROW(check.Session.Open(QStringLiteral("expired"), QStringLiteral("новый-1"), 1, Platform::Now()));
}

TEST_F(LoginFormTest, PasswordChangeCancelledClosesTheDialogWithoutStoring)
{
    TLoginForm form(Session);
    form.Prepare();
    form.show();
    Type(form.UserEdit(), QStringLiteral("expiredplain"));
    Type(form.PasswordEdit(), QStringLiteral("старый"));
    form.BudgetBox()->setCurrentIndex(IndexOf(form.BudgetBox(), QStringLiteral("Областной бюджет")));
    // A starting value that is not empty, so the check for empty details also proves that the
    // password dialog appeared.
    QString details = QStringLiteral("unset");
    WhenModal<TChangePasswordForm>([&](TChangePasswordForm* ADialog) {
        details = ADialog->DetailsLabel()->text();
        ADialog->reject();
    });
    Click(form.OKButton());
    EXPECT_TRUE(details.isEmpty());
    // Cancelling the change ends the log-in dialog as well, without an error and without a return
    // to the password field.
    EXPECT_EQ(form.result(), int(QDialog::Rejected));
    EXPECT_TRUE(Errors.isEmpty());
    EXPECT_TRUE(Stored(QStringLiteral("UserName")).isEmpty());
}

TEST_F(LoginFormTest, ReLoginAfterTheServerClosedTheSessionRunsTheTaskAgain)
{
    // The data module and the main form exist here to be updated by the re-login: the test later
    // reads the module's date and the form's title.
    TSysDM sysDM;
    TMainForm mainForm;
    // Cleared first, so that today's date found here at the end must come from the re-login.
    Clientobject::DefaultEditDate = 0;
    RegisterLoginObject();
    // Logs in directly, with no dialog, so the session's fields are filled by hand below. floor
    // removes the time of day from the working date.
    Srvlink::InitializeServer(QStringLiteral("tester"), QStringLiteral("secret"), 3, std::floor(Platform::Now()));
    Session.UserName = QStringLiteral("tester");
    Session.FinYear = ThisYear - 1;
    Session.BudgetID = 3;
    // The last log-in stored another budget and year; the session's own are kept.
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(RegRootKeyPath, true));
        // Registry and session disagree on purpose: budget 1 and this year against budget 3 and
        // last year. What the dialog shows then tells which source it used.
        reg.WriteString(QStringLiteral("BudgetID"), QStringLiteral("1"));
        reg.WriteString(QStringLiteral("FinYear"), QString::number(ThisYear));
    }
    const qint64 oldSession = Link->Session.SessionID();
    // This request itself succeeds; the next one is the first to meet the closed session.
    Srvlink::ParseResult(Srvlink::ExecXML(QStringLiteral("<TEST action=\"close_sessions\" LOGIN=\"tester\"/>")));

    QString caption, user, year, budget;
    // All four start as true, so the check that they are disabled also fails if the dialog never
    // opens.
    bool yearEnabled = true, budgetEnabled = true, treeEnabled = true, userEnabled = true;
    WhenModal<TLoginForm>([&](TLoginForm* ADialog) {
        caption = ADialog->windowTitle();
        user = ADialog->UserEdit()->text();
        year = ADialog->YearBox()->currentText();
        budget = ADialog->BudgetBox()->currentText();
        yearEnabled = ADialog->YearBox()->isEnabled();
        budgetEnabled = ADialog->BudgetBox()->isEnabled();
        treeEnabled = ADialog->BudgetTree()->isEnabled();
        userEnabled = ADialog->UserEdit()->isEnabled();
        SaveScreen(ADialog, QStringLiteral("ReLoginForm"));
        // The password is the one value entered; user, year, budget and tree are locked to those
        // of the closed session.
        Type(ADialog->PasswordEdit(), QStringLiteral("secret"));
        Click(ADialog->OKButton());
    });
    // The log-in dialog opens and closes inside this call. The caller just gets the answer to its
    // own request, as if the session had never been lost.
    const TXMLNode echo = Srvlink::ParseResult(Srvlink::ExecXML(QStringLiteral("<TEST action=\"echo\" tag=\"после входа\"/>")));
    EXPECT_EQ(caption, QStringLiteral("Сессия была закрыта. Перерегистрируйтесь."));
    EXPECT_EQ(user, QStringLiteral("tester"));
    EXPECT_EQ(year, QString::number(ThisYear - 1));
    EXPECT_EQ(budget, QStringLiteral("Районный бюджет"));
    EXPECT_EQ(Link->Session.Budget_ID(), 3);
    EXPECT_FALSE(yearEnabled || budgetEnabled || treeEnabled || userEnabled);
    EXPECT_EQ(echo.Attribute(QStringLiteral("tag")).toString(), QStringLiteral("после входа"));
    // The echoed number is that of the new session, which shows that the request was run again
    // after the log-in.
    EXPECT_EQ(echo.Attribute(QStringLiteral("sessionid")).toString(), QString::number(Link->Session.SessionID()));
    EXPECT_NE(Link->Session.SessionID(), oldSession);
    EXPECT_EQ(DateOf(sysDM.CurDate), QDate::currentDate());
    EXPECT_EQ(DateOf(Clientobject::DefaultEditDate), QDate::currentDate()) << "the kernel's default edit date";
    // The title may change after the request has returned, so the test waits for it instead of
    // reading it once.
    EXPECT_TRUE(WaitFor([&] { return mainForm.windowTitle().startsWith(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"))); }));

    // Closed again and the dialog cancelled: the server's answer stands.
    Srvlink::ParseResult(Srvlink::ExecXML(QStringLiteral("<TEST action=\"close_sessions\" LOGIN=\"tester\"/>")));
    WhenModal<TLoginForm>([](TLoginForm* ADialog) { Click(ADialog->CancelButton()); });
    try {
        Srvlink::ParseResult(Srvlink::ExecXML(QStringLiteral("<TEST action=\"echo\"/>")));
        // Reached only if the call returns normally; without this line a missing exception would
        // pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const ENError& e) {
        // After a cancelled re-login the caller gets the session-closed code itself and can tell
        // it from other errors.
        EXPECT_EQ(e.Code(), Srvlink::SessionClosedCode);
    }
}

} // namespace
