// This platform's file names: programs have no suffix, libraries end in ".so".
#include "platform/Names.h"

namespace Platform {

QString PlatformFileName(const QString& ASystemName)
{
    const qsizetype dot = ASystemName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return ASystemName;
    const QString stem = ASystemName.left(dot);
    const QString suffix = ASystemName.mid(dot + 1);
    if (suffix.compare(QLatin1String("exe"), Qt::CaseInsensitive) == 0)
        return stem;
    if (suffix.compare(QLatin1String("dll"), Qt::CaseInsensitive) == 0) {
        const bool upper = suffix == suffix.toUpper();
        return stem + (upper ? LibrarySuffix.toUpper() : LibrarySuffix);
    }
    return ASystemName;
}

} // namespace Platform
