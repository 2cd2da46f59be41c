// The session context of the bridge: the budget, date, financial year, user and budget name the
// shell started the kernel with, changed by the re-login dialog; the hidden main form's caption and
// the data modules read it. One per run of the kernel (the bridge's run owns it; the process
// object points to it while the run lasts): the budget and year are kept nowhere else.
#pragma once

#include "platform/DateTime.h"

#include <QString>

struct TSessionContext {
    qint64 BudgetID = 0;
    TDateTime CurDate = 0;
    int FinYear = 0;
    QString UserName;
    QString BudgetName;
};
