// Test helpers: readable QString output in failures, and an environment variable set (or unset)
// for the life of a scope.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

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
