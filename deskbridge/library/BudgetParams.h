// The budget and year the shell starts the kernel with.
#pragma once

#include <QString>

// getBudgetParams' comma-delimited "name=value" pairs (blanks also separate, double quotes group;
// names in any case). Without "BUDGET_ID" the budget is 0, without "FINYEAR" the year is
// ADefaultYear; a name given twice counts with its first value. Raises EConvertError for a value
// taken that is no whole number.
struct TBudgetParams {
    qint64 BudgetID = 0;
    int FinYear = 0;
};
TBudgetParams ParseBudgetParams(const QString& AText, int ADefaultYear);
