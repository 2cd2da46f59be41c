// The table of harnesses by name, for the regression tests that run kept inputs.
#include "fuzz/FuzzTarget.h"

#include <QHash>

namespace {

QHash<QString, TFuzzTarget>& Targets()
{
    static QHash<QString, TFuzzTarget> targets;
    return targets;
}

} // namespace

bool RegisterFuzzTarget(const char* AName, TFuzzTarget ATarget)
{
    Targets().insert(QString::fromLatin1(AName), ATarget);
    return true;
}

TFuzzTarget FindFuzzTarget(const QString& AName)
{
    return Targets().value(AName);
}
