// The budget and year the shell starts the kernel with: parsed from the shell's text, and read
// from the shell by the start.
#include "deskbridge/library/BudgetParams.h"
#include "deskbridge/library/DeskBridgeRun.h"

#include "common/DelimitedText.h"
#include "common/NError.h"
#include "deskbridge/jni/JNIEnvWrapper.h"
#include "deskbridge/jni/ShellClasses.h"

#include <QDate>

TBudgetParams ParseBudgetParams(const QString& AText, int ADefaultYear)
{
    TBudgetParams params;
    params.FinYear = ADefaultYear;
    // A name given twice counts with its first value, as the shell's name-value lists read.
    bool budgetSeen = false, yearSeen = false;
    for (const QString& item : SplitDelimitedText(AText, QLatin1Char(','))) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString name = item.left(eq);
        const QString value = item.mid(eq + 1);
        bool ok = true;
        if (!budgetSeen && name.compare(QLatin1String("BUDGET_ID"), Qt::CaseInsensitive) == 0) {
            params.BudgetID = value.trimmed().toLongLong(&ok);
            budgetSeen = true;
        } else if (!yearSeen && name.compare(QLatin1String("FINYEAR"), Qt::CaseInsensitive) == 0) {
            params.FinYear = value.trimmed().toInt(&ok);
            yearSeen = true;
        }
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(value));
    }
    return params;
}

TBudgetParams TDeskBridge::ReadBudgetParams(JNIEnv* AEnv)
{
    TJNIEnv env(AEnv);
    const jclass cls = AppImplClass();
    const jmethodID method = cls ? env.GetStaticMethodID(cls, "getBudgetParams", "()Ljava/lang/String;") : nullptr;
    if (!method) {
        env.ExceptionClear();
        throw EJNIError(QStringLiteral("Can't find method: getBudgetParams"));
    }
    TLocal text(AEnv, env.CallStaticObjectMethodA(cls, method, nullptr));
    env.CheckJavaException();
    return ParseBudgetParams(env.ReadUtfText(text.Get<jstring>()), QDate::currentDate().year());
}
