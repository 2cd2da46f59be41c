// The login dialog's PUBLIC tasks of the reference server.
#include "tools/appserver/LoginTasks.h"

#include <QDate>
#include <sstream>
#include <stdexcept>

namespace {

// Answers the tasks a client can run before login: the financial years, the budgets of one year
// and the password limits. The data is a login table, either built in by DefaultLoginTable or read
// from an XML file by LoadLoginTable. RegisterLoginTasks copies the table into its handlers, so
// the caller's table may go away afterwards and later changes to it have no effect.
std::string Xml(const pugi::xml_node& ANode)
{
    std::ostringstream out;
    ANode.print(out, "", pugi::format_raw);
    return out.str();
}

// Counts from the local date at the time of the call: on 2026-03-02 an offset of -3 gives
// 2026-02-27.
std::string DayText(int AOffset)
{
    return QDate::currentDate().addDays(AOffset).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

// "today", "today+N", "today-N" or the text as it is.
std::string ResolveDate(const std::string& AText)
{
    if (AText.rfind("today", 0) != 0)
        return AText;
    // Skips the five letters of "today": "today+10" leaves "+10", which atoi reads as 10. A tail
    // that is not a number counts as 0.
    const std::string rest = AText.substr(5);
    return DayText(rest.empty() ? 0 : std::atoi(rest.c_str()));
}

} // namespace

TLoginTable DefaultLoginTable()
{
    TLoginTable table;
    const int year = QDate::currentDate().year();
    // Last year and this year get the same four budget ids, so a budget is identified by year and
    // id together.
    for (int y : {year - 1, year}) {
        const std::string text = std::to_string(y);
        table.Years.push_back(text);
        // Children first: the client has to add a parent before the child that names it.
        table.Budgets.push_back({text, "4", "Бюджет сельского поселения", "3", ""});
        table.Budgets.push_back({text, "3", "Районный бюджет", "2", DayText(10)});
        table.Budgets.push_back({text, "2", "Бюджеты муниципальных районов", "1", ""});
        table.Budgets.push_back({text, "1", "Областной бюджет", "", DayText(-3)});
    }
    return table;
}

TLoginTable LoadLoginTable(const std::string& AFile)
{
    pugi::xml_document doc;
    if (!doc.load_file(AFile.c_str()))
        throw std::runtime_error("cannot read the login table " + AFile);
    const pugi::xml_node root = doc.child("LOGINTABLE");
    if (!root)
        throw std::runtime_error("no LOGINTABLE element in " + AFile);
    TLoginTable table;
    table.PasswordCount = root.attribute("password_count").as_int(0);
    table.PasswordPeriod = root.attribute("password_period").as_int(30);
    for (const pugi::xml_node year : root.children("FINYEAR"))
        table.Years.push_back(year.attribute("YEAR").as_string());
    // Keeps the order of the file, so parents and children reach the client as they are written
    // there. Relative dates are resolved now and do not move on while the server runs.
    for (const pugi::xml_node b : root.children("BUDGET"))
        table.Budgets.push_back({b.attribute("FINYEAR").as_string(), b.attribute("ID").as_string(),
                                 b.attribute("CAPTION").as_string(), b.attribute("PARENT_ID").as_string(),
                                 ResolveDate(b.attribute("CURDATE").as_string())});
    return table;
}

// On a match AIndex is left on the file name, so the caller's loop goes on with the argument after
// it. If the option comes last without a value, the result is false and nothing changes.
bool ParseLoginArgument(int AArgc, char** AArgs, int& AIndex, std::string& AFile)
{
    if (std::string(AArgs[AIndex]) != "--login-table" || AIndex + 1 >= AArgc)
        return false;
    AFile = AArgs[++AIndex];
    return true;
}

void RegisterLoginTasks(TTaskTable& ATable, const TLoginTable& ALogin)
{
    ATable.Register("PUBLIC", "get_finyears", [ALogin](const TTaskContext&) {
        pugi::xml_document doc;
        auto root = doc.append_child("PUBLIC");
        for (const std::string& year : ALogin.Years)
            root.append_child("FINYEAR").append_attribute("YEAR") = year.c_str();
        return Xml(root);
    });
    ATable.Register("PUBLIC", "budgetlist", [ALogin](const TTaskContext& C) {
        const std::string year = C.Task.attribute("FINYEAR").as_string();
        pugi::xml_document doc;
        auto root = doc.append_child("PUBLIC");
        for (const TLoginBudget& b : ALogin.Budgets) {
            // A budget without a year is listed for any year; one for 2026 is skipped when 2025 is
            // asked for.
            if (!b.Year.empty() && b.Year != year)
                continue;
            auto node = root.append_child("BUDGET");
            node.append_attribute("ID") = b.ID.c_str();
            node.append_attribute("CAPTION") = b.Caption.c_str();
            // A top-level budget gets no PARENT_ID attribute at all, rather than an empty one.
            if (!b.ParentID.empty())
                node.append_attribute("PARENT_ID") = b.ParentID.c_str();
            if (!b.CurDate.empty())
                node.append_attribute("CURDATE") = b.CurDate.c_str();
        }
        return Xml(root);
    });
    ATable.Register("PUBLIC", "login_params", [ALogin](const TTaskContext&) {
        pugi::xml_document doc;
        auto root = doc.append_child("PUBLIC");
        root.append_attribute("authentication.incorrect_password_count") = ALogin.PasswordCount;
        root.append_attribute("authentication.incorrect_password_period") = ALogin.PasswordPeriod;
        return Xml(root);
    });
}
