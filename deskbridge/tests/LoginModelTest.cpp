// The login dialog's model without windows, against the reference server: how a press of OK
// ends (refused, accepted, the budget-0 question, an expired password), a missing working date
// refused before the session context changes, a year whose budgets cannot be read, and the
// braces of a password rule.
#include "deskbridge/kernel/LoginModel.h"

#include "deskbridge/tests/LoginTestKit.h"

namespace {

const int ThisYear = QDate::currentDate().year();

// Records what the model asks of its dialog; answers a password change with ChangeAnswer.
class TScriptedView : public ILoginView {
public:
    void FocusField(TLoginField AField) override { Focused << AField; }
    bool ChangePassword(const QString& AUserName, const QString&, qint64, TDateTime, const QString& ADetails) override
    {
        PasswordChanges << AUserName + QLatin1Char('|') + ADetails;
        return ChangeAnswer;
    }
    QList<TLoginField> Focused;
    QStringList PasswordChanges;
    bool ChangeAnswer = false;
};

class LoginModelTest : public TLoginFixture {
protected:
    static qint64 IDOf(const TLoginModel& AModel, const QString& ACaption)
    {
        for (const TBudgetEntry& entry : AModel.Budgets())
            if (entry.Caption == ACaption)
                return entry.ID;
        return -2;
    }
};

TEST_F(LoginModelTest, OkEndsAsTheServerAndTheUserDecide)
{
    struct TCase {
        const char* Name;
        const char* User;
        const char* Password;
        const char* Budget; // caption, or "" for none
        int QuestionAnswer; // the answer to the budget-0 question
        bool ChangeAnswer;  // the answer of the password change
        TLoginOutcome Outcome;
        int Attempt;
        int Errors;
        QList<TLoginField> Focused;
        const char* PasswordChange; // "user|details", or "" when none was asked
        const char* StoredUser;
    };
    const TCase cases[] = {
        {"refused", "tester", "wrong", "Районный бюджет", IDOK, false, TLoginOutcome::Stay, 2, 1, {}, "", ""},
        {"accepted", "tester", "secret", "Районный бюджет", IDOK, false, TLoginOutcome::Accepted, 2, 0, {}, "", "tester"},
        {"no budget, question cancelled", "tester", "secret", "", IDCANCEL, false, TLoginOutcome::Stay, 1, 0, {TLoginField::Budget}, "", ""},
        {"no budget, question answered OK", "tester", "secret", "", IDOK, false, TLoginOutcome::Accepted, 2, 0, {}, "", "tester"},
        {"expired, change refused", "expiredplain", "старый", "Областной бюджет", IDOK, false, TLoginOutcome::Rejected, 2, 0, {},
         "expiredplain|", ""},
        {"expired, changed", "expired", "старый", "Областной бюджет", IDOK, true, TLoginOutcome::Accepted, 2, 0, {},
         "expired|Новый пароль должен отличаться от старого", "expired"},
    };
    int index = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case stores into a registry of its own.
        const TScopedEnv config("XDG_CONFIG_HOME", (Home() + QStringLiteral("/config-%1").arg(index++)).toUtf8());
        Errors.clear();
        Presenter->MessageAnswers = {c.QuestionAnswer};
        TScriptedView view;
        view.ChangeAnswer = c.ChangeAnswer;
        TLoginModel model(view, Session);
        model.Prepare();
        ASSERT_TRUE(model.Prepared());
        model.SetUserName(QString::fromUtf8(c.User));
        if (*c.Budget)
            model.ChooseBudget(IDOf(model, QString::fromUtf8(c.Budget)));

        EXPECT_EQ(model.LogIn(QString::fromUtf8(c.Password)), c.Outcome);
        EXPECT_EQ(model.Attempt(), c.Attempt);
        EXPECT_EQ(Errors.size(), c.Errors);
        EXPECT_EQ(view.Focused, c.Focused);
        EXPECT_EQ(view.PasswordChanges.join(QString()), QString::fromUtf8(c.PasswordChange));
        EXPECT_EQ(Stored(QStringLiteral("UserName")), QString::fromUtf8(c.StoredUser));
        if (*c.StoredUser) {
            EXPECT_EQ(Stored(QStringLiteral("BudgetName")), QString::fromUtf8(c.Budget));
            EXPECT_EQ(Stored(QStringLiteral("BudgetID")), QString::number(model.BudgetID()));
            EXPECT_EQ(Stored(QStringLiteral("FinYear")), QString::number(ThisYear));
        }
    }
}

TEST_F(LoginModelTest, MissingWorkDateIsRefusedBeforeTheSessionContextChanges)
{
    TScriptedView view;
    TLoginModel model(view, Session);
    model.Prepare();
    model.SetUserName(QStringLiteral("tester"));
    model.ChooseBudget(IDOf(model, QStringLiteral("Районный бюджет")));
    TSessionContext& session = Session;
    session.UserName = QStringLiteral("прежний");
    session.BudgetID = 1;
    session.CurDate = 40000;

    for (const QString& text : {QString(), QStringLiteral("31.02.2026"), QStringLiteral("завтра")}) {
        SCOPED_TRACE(text.toStdString());
        model.SetWorkDateText(text);
        try {
            model.LogIn(QStringLiteral("secret"));
            ADD_FAILURE() << "no error";
        } catch (const ENError& e) {
            EXPECT_EQ(e.Msg(), QStringLiteral("Введите рабочую дату"));
            EXPECT_EQ(e.Code(), -1);
        }
        EXPECT_EQ(view.Focused.value(view.Focused.size() - 1), TLoginField::WorkDate);
        EXPECT_EQ(model.Attempt(), 1);
        EXPECT_EQ(session.UserName, QStringLiteral("прежний"));
        EXPECT_EQ(session.BudgetID, 1);
        EXPECT_EQ(session.CurDate, 40000);
    }
}

// A year whose budget list holds a date that is none: the error is raised and the model stays
// with the year and the budgets it had, ready for the next choice.
TEST_F(LoginModelTest, YearWhoseBudgetsCannotBeReadKeepsTheChoiceBefore)
{
    TTableServer server(QStringLiteral("<LOGINTABLE><FINYEAR YEAR=\"%1\"/><FINYEAR YEAR=\"%2\"/>"
                                       "<BUDGET FINYEAR=\"%1\" ID=\"7\" CAPTION=\"Город\" CURDATE=\"не дата\"/>"
                                       "<BUDGET FINYEAR=\"%2\" ID=\"8\" CAPTION=\"Край\" CURDATE=\"today-2\"/>"
                                       "</LOGINTABLE>")
                            .arg(ThisYear - 1)
                            .arg(ThisYear));
    Connect(server.URL());

    TScriptedView view;
    TLoginModel model(view, Session);
    model.Prepare();
    ASSERT_EQ(model.YearText(), QString::number(ThisYear));
    model.ChooseBudget(8);
    ASSERT_EQ(model.BudgetID(), 8);

    EXPECT_ANY_THROW(model.ChooseYear(model.Years().indexOf(QString::number(ThisYear - 1))));
    EXPECT_EQ(model.YearText(), QString::number(ThisYear));
    ASSERT_EQ(model.Budgets().size(), 2);
    EXPECT_EQ(model.Budgets()[1].Caption, QStringLiteral("Край"));
    EXPECT_EQ(model.BudgetID(), 8);
    EXPECT_EQ(Session.FinYear, ThisYear);

    model.ChooseBudget(-1); // the " " entry
    EXPECT_EQ(model.BudgetIndex(), -1);
    EXPECT_TRUE(model.OperDayText().isEmpty());
    EXPECT_EQ(Session.BudgetName, QString());
}

TEST(LoginModelBraces, DetailsAreTheTextBetweenTheFirstBraces)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Срок истек{не короче 8 знаков}", "не короче 8 знаков"},
        {"a{b}c{d}", "b"},
        {"без скобок", ""},
        {"только {открывающая", ""},
        {"} до {после}", "после"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(TLoginModel::BracedDetails(QString::fromUtf8(text)), QString::fromUtf8(expected)) << text;
}

} // namespace
