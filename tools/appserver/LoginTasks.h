// The PUBLIC tasks the client's login dialog runs before anyone has logged in: the financial
// years, the budgets of a year and the log-in parameters, answered from a small table.
#pragma once

#include "tools/appserver/AppTasks.h"

#include <string>
#include <vector>

struct TLoginBudget {
    std::string Year;     // the financial year it belongs to; empty: every year
    std::string ID;
    std::string Caption;
    std::string ParentID; // empty: a top budget
    std::string CurDate;  // operational date as the server writes it ("YYYY-MM-DD"); empty: none
};

struct TLoginTable {
    std::vector<std::string> Years;
    std::vector<TLoginBudget> Budgets; // answered in this order
    int PasswordCount = 0;             // authentication.incorrect_password_count
    int PasswordPeriod = 30;           // authentication.incorrect_password_period
};

// The built-in table: last year and this year; for each, four budgets whose parents come after
// their children, operational dates three days ago, ten days ahead and none; password count 0.
TLoginTable DefaultLoginTable();

// Reads a table file:
//   <LOGINTABLE password_count="0" password_period="30">
//     <FINYEAR YEAR="2026"/>
//     <BUDGET FINYEAR="2026" ID="3" CAPTION="..." PARENT_ID="2" CURDATE="today+10"/>
//   </LOGINTABLE>
// CURDATE is "YYYY-MM-DD" or relative to the day the server starts: "today", "today+N",
// "today-N". Raises std::runtime_error when the file cannot be read or is not such a table.
TLoginTable LoadLoginTable(const std::string& AFile);

// "--login-table FILE": takes the argument (and its value) at AIndex; false when it is not this
// option.
bool ParseLoginArgument(int AArgc, char** AArgs, int& AIndex, std::string& AFile);

// Registers PUBLIC get_finyears, budgetlist and login_params answered from ATable.
void RegisterLoginTasks(TTaskTable& ATable, const TLoginTable& ALogin);
