// Test helpers shared by every test binary: readable QString output in failures, an environment
// variable set (or unset) for the life of a scope, and waiting on a condition with a deadline.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <ostream>

inline void PrintTo(const QString& AText, std::ostream* AOut) { *AOut << '"' << AText.toStdString() << '"'; }
inline void PrintTo(const QStringList& AList, std::ostream* AOut)
{
    *AOut << '{';
    for (const QString& s : AList)
        *AOut << ' ' << '"' << s.toStdString() << '"';
    *AOut << " }";
}

class TScopedEnv {
public:
    TScopedEnv(const char* AName, const QByteArray& AValue, bool AUnset = false)
        : FName(AName), FHad(qEnvironmentVariableIsSet(AName)), FOld(qgetenv(AName))
    {
        if (AUnset)
            qunsetenv(AName);
        else
            qputenv(AName, AValue);
    }
    ~TScopedEnv()
    {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    const char* FName;
    bool FHad;
    QByteArray FOld;
};

// Processes events until the condition holds; false when it still does not after ATimeoutMs.
inline bool WaitFor(const std::function<bool()>& ACondition, int ATimeoutMs = 10000)
{
    QDeadlineTimer deadline(ATimeoutMs);
    while (!ACondition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}
