// The login dialog's state and steps without windows.
#include "deskbridge/kernel/LoginModel.h"

#include "common/Identity.h"
#include "common/KsRegistry.h"
#include "common/NError.h"
#include "common/Presenter.h"
#include "common/Utils.h"
#include "deskbridge/kernel/SessionContext.h"
#include "kernel/Srvlink.h"
#include "platform/EventGuard.h"
#include "platform/FormatSettings.h"
#include "platform/MainThread.h"
#include "server/documents/NServerDocs.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <algorithm>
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

// The year text as a number; -1 when it is none.
int YearNumber(const QString& AText)
{
    bool ok = false;
    const int year = AText.toInt(&ok);
    return ok ? year : -1;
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

// The budget tree built from the "BUDGET" elements in their order: a parent listed later is
// added before its child, unless the chain of parents leads back to a budget on the way (a
// cycle, or a budget that names itself) or names no listed budget; such a budget goes to the top.
class TBudgetTreeBuilder {
public:
    struct TElement {
        QString ID, Caption, ParentID, Tag;
    };

    explicit TBudgetTreeBuilder(const QList<TElement>& AElements) : FElements(AElements)
    {
        for (int i = 0; i < FElements.size(); ++i)
            Add(i);
    }

    // The nodes, each level sorted by caption (a stable sort: equal captions keep their order).
    QList<TBudgetNode> Tree() const { return Level(-1); }

private:
    struct TFlatNode {
        int Element;
        int Parent; // index in FNodes; -1 at the top
    };

    int Add(int AIndex)
    {
        const TElement& element = FElements[AIndex];
        if (const auto existing = FNodeOf.constFind(element.ID); existing != FNodeOf.constEnd())
            return *existing;
        int parent = element.ParentID.isEmpty() ? -1 : FNodeOf.value(element.ParentID, -1);
        if (parent < 0 && !element.ParentID.isEmpty() && element.ParentID != element.ID && !FAdding.contains(element.ParentID)) {
            for (int j = 0; j < FElements.size(); ++j) {
                if (FElements[j].ID != element.ParentID)
                    continue;
                FAdding.insert(element.ID);
                parent = Add(j);
                FAdding.remove(element.ID);
                break;
            }
            // Adding the parent may have added this budget on the way.
            if (const auto existing = FNodeOf.constFind(element.ID); existing != FNodeOf.constEnd())
                return *existing;
        }
        FNodes.append({AIndex, parent});
        FNodeOf.insert(element.ID, int(FNodes.size() - 1));
        return int(FNodes.size() - 1);
    }

    QList<TBudgetNode> Level(int AParent) const
    {
        QList<TBudgetNode> level;
        for (int i = 0; i < FNodes.size(); ++i) {
            if (FNodes[i].Parent != AParent)
                continue;
            const TElement& element = FElements[FNodes[i].Element];
            level.append({element.ID.toLongLong(), element.Caption, element.Tag, Level(i)});
        }
        std::stable_sort(level.begin(), level.end(),
                         [](const TBudgetNode& A, const TBudgetNode& B) { return A.Caption.compare(B.Caption) < 0; });
        return level;
    }

    const QList<TElement>& FElements;
    QList<TFlatNode> FNodes;
    QHash<QString, int> FNodeOf; // element ID -> node
    QSet<QString> FAdding;       // the IDs whose parents are being added
};

} // namespace

TLoginModel::TLoginModel(ILoginView& AView, TSessionContext& ASession) : FView(AView), FSession(ASession)
{
    Platform::AssertMainThread();
}

void TLoginModel::SetReLogin()
{
    const TSessionContext& session = FSession;
    FUserName = session.UserName.isEmpty() ? Srvlink::CurrentUserName : session.UserName;
    FReLogin = true;
    FSessionYear = session.FinYear;
    FSessionBudget = session.BudgetID;
}

QString TLoginModel::BracedDetails(const QString& AText)
{
    const qsizetype open = AText.indexOf(QLatin1Char('{'));
    if (open < 0)
        return QString();
    const qsizetype close = AText.indexOf(QLatin1Char('}'), open + 1);
    return close < 0 ? QString() : AText.mid(open + 1, close - open - 1);
}

void TLoginModel::Prepare()
{
    Platform::AssertMainThread();
    FPrepared = false;
    FAttempt = 1;
    Srvlink::InitializeNoBodyServer();
    LoadYears();
    LoadStoredChoices();
    if (FReLogin) {
        // The session goes on with its own year and budget, not the last ones stored.
        const int year = FYears.indexOf(QString::number(FSessionYear));
        if (year >= 0 && year != FYearIndex) {
            FYearIndex = year;
            LoadBudgets();
        }
        if (FSessionBudget > 0)
            SelectBudget(FSessionBudget);
    }
    UpdateDates();
    ReadLoginParams();
    FPrepared = true;
}

void TLoginModel::LoadYears()
{
    const TXMLNode root = Srvlink::ParseResult(Srvlink::ExecXML(CreateTask(QStringLiteral("PUBLIC"), QStringLiteral("get_finyears"))));
    QStringList years;
    for (const TXMLNode& node : root.ChildNodes())
        if (node.NodeType() == TXMLNode::ntElement && node.NodeName() == QLatin1String("FINYEAR"))
            years.append(node.Attribute(QStringLiteral("YEAR")).toString());
    FYears = years;
    const int current = FYears.indexOf(QString::number(QDate::currentDate().year()));
    FYearIndex = current >= 0 ? current : int(FYears.size()) - 1;
}

void TLoginModel::LoadStoredChoices()
{
    TRegistry reg(TRegistry::KEY_READ);
    if (!reg.OpenKey(RegRootKeyPath, false)) {
        LoadBudgets();
        return;
    }
    const int year = FYears.indexOf(ReadText(reg, QStringLiteral("FinYear")));
    if (year >= 0)
        FYearIndex = year;
    LoadBudgets();
    if (FUserName.isEmpty())
        FUserName = ReadText(reg, QStringLiteral("UserName"));
    bool ok = false;
    const qint64 budget = ReadText(reg, QStringLiteral("BudgetID")).toLongLong(&ok);
    if (ok)
        SelectBudget(budget);
}

void TLoginModel::LoadBudgets()
{
    TXMLNode task = CreateTask(QStringLiteral("PUBLIC"), QStringLiteral("budgetlist"));
    task.SetAttribute(QStringLiteral("FINYEAR"), YearText());
    const TXMLNode root = Srvlink::ParseResult(Srvlink::ExecXML(task));

    // Read whole before anything changes: a bad date leaves the budgets shown before.
    QList<TBudgetTreeBuilder::TElement> elements;
    QList<TBudgetEntry> budgets;
    for (const TXMLNode& node : root.ChildNodes()) {
        if (node.NodeType() != TXMLNode::ntElement || node.NodeName() != QLatin1String("BUDGET"))
            continue;
        elements.append({node.Attribute(QStringLiteral("ID")).toString(), node.Attribute(QStringLiteral("CAPTION")).toString(),
                         node.Attribute(QStringLiteral("PARENT_ID")).toString(), node.NodeName()});
        budgets.append({elements.last().ID.toLongLong(), elements.last().Caption,
                        Srvlink::ValToDateTime(node.Attribute(QStringLiteral("CURDATE")))});
    }
    if (!budgets.isEmpty())
        budgets.prepend({-1, QStringLiteral(" "), 0});
    FTree = TBudgetTreeBuilder(elements).Tree();
    FBudgets = budgets;
    FBudgetIndex = -1;
    FSession.FinYear = YearNumber(YearText());
}

void TLoginModel::ChooseYear(int AIndex)
{
    const int previous = FYearIndex;
    FYearIndex = AIndex >= 0 && AIndex < FYears.size() ? AIndex : -1;
    if (!FPrepared)
        return;
    try {
        LoadBudgets();
    } catch (...) {
        // The year goes back with the budgets that are still listed.
        FYearIndex = previous;
        throw;
    }
    UpdateDates();
}

qint64 TLoginModel::BudgetID() const
{
    const qint64 id = FBudgetIndex >= 0 ? FBudgets[FBudgetIndex].ID : 0;
    return id > 0 ? id : 0;
}

void TLoginModel::SelectBudget(qint64 AID)
{
    FBudgetIndex = -1;
    for (int i = 0; i < FBudgets.size(); ++i)
        if (FBudgets[i].ID == AID) {
            FBudgetIndex = i;
            break;
        }
}

void TLoginModel::ChooseBudget(qint64 AID)
{
    SelectBudget(AID);
    UpdateDates();
}

void TLoginModel::UpdateDates()
{
    TDateTime work = Today();
    if (FBudgetIndex >= 0 && FBudgets[FBudgetIndex].ID < 0)
        FBudgetIndex = -1; // the " " entry stands for no budget
    const TDateTime operDay = FBudgetIndex >= 0 ? FBudgets[FBudgetIndex].OperDay : 0;
    if (operDay > 0) {
        FOperDayText = DateTimeText(operDay);
        work = std::min(std::floor(operDay), work);
    } else {
        FOperDayText.clear();
    }
    FWorkDateText = DateText(work);
    FSession.BudgetName = FBudgetIndex >= 0 ? FBudgets[FBudgetIndex].Caption : QString();
}

void TLoginModel::ReadLoginParams()
{
    const TXMLNode root = Srvlink::ParseResult(Srvlink::ExecXML(CreateTask(QStringLiteral("PUBLIC"), QStringLiteral("login_params"))));
    const int count = root.Attribute(QStringLiteral("authentication.incorrect_password_count")).toString().toInt();
    FMaxAttempts = count == 0 ? 3 : count;
    FAttemptPeriod = root.Attribute(QStringLiteral("authentication.incorrect_password_period")).toString().toInt();
}

TDateTime TLoginModel::WorkDate() const
{
    const QDate date = QDate::fromString(FWorkDateText.trimmed(), QLatin1String(WorkDateFormat));
    return date.isValid() ? Platform::DateTimeFromQt(date.startOfDay()) : 0;
}

TLoginOutcome TLoginModel::LogIn(const QString& APassword)
{
    Platform::AssertMainThread();
    // Checked before the session context changes: a refused date leaves it as it was.
    const TDateTime work = WorkDate();
    if (work <= 0) {
        FView.FocusField(TLoginField::WorkDate);
        throw ENError(QStringLiteral("Введите рабочую дату"), -1);
    }
    const qint64 budget = BudgetID();
    TSessionContext& session = FSession;
    session.UserName = FUserName;
    session.FinYear = YearNumber(YearText());
    session.BudgetID = budget;
    session.CurDate = work;

    ++FAttempt;
    std::exception_ptr failure;
    bool passwordExpired = false;
    QString details;
    try {
        Srvlink::InitializeServer(FUserName, APassword, budget, work);
        if (budget == 0
            && ShowMessage(QStringLiteral("Не выбран рабочий бюджет. Многие функции системы не будут доступны. Продолжить ?"), 49)
                != IDOK) {
            FView.FocusField(TLoginField::Budget);
            throw EAbort();
        }
    } catch (const EAbort&) {
        // Not a failed attempt: the dialog stays open, nothing is stored.
        --FAttempt;
        return TLoginOutcome::Stay;
    } catch (const std::exception& e) {
        int code = 0;
        passwordExpired = KernelErrorCode(e, code) && code == PasswordChangeCode;
        details = passwordExpired ? BracedDetails(ErrorText(e)) : QString();
        failure = std::current_exception();
    }

    if (passwordExpired) {
        if (!FView.ChangePassword(FUserName, APassword, budget, work, details))
            return TLoginOutcome::Rejected;
    } else if (failure) {
        Platform::HandleApplicationException(failure);
        if (FAttempt > FMaxAttempts)
            return TLoginOutcome::Rejected;
        Srvlink::InitializeNoBodyServer();
        return TLoginOutcome::Stay;
    }
    FView.LoggedIn();
    try {
        StoreChoices();
    } catch (...) {
        Platform::HandleApplicationException(std::current_exception());
    }
    return TLoginOutcome::Accepted;
}

void TLoginModel::StoreChoices()
{
    TRegistry reg(TRegistry::KEY_ALL_ACCESS);
    if (!reg.OpenKey(RegRootKeyPath, true))
        throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(RegRootKeyPath));
    const TSessionContext& session = FSession;
    reg.WriteString(QStringLiteral("UserName"), session.UserName);
    reg.WriteString(QStringLiteral("BudgetName"), session.BudgetName);
    reg.WriteString(QStringLiteral("BudgetID"), QString::number(session.BudgetID));
    reg.WriteString(QStringLiteral("FinYear"), YearText());
}
