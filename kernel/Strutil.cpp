// Parameter lists of client objects.
#include "kernel/Strutil.h"

#include "common/DelimitedText.h"

namespace Strutil {
namespace {

// Splits comma-delimited parameter lists into items, matches them by the text before the first
// "=", ignoring case, and leaves quoting to the shared split and join helpers.
QString ItemName(const QString& AItem)
{
    const qsizetype eq = AItem.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : AItem.left(eq);
}

} // namespace

QString MergeParams(const QString& AParams, const QString& AOverrides)
{
    QStringList items = SplitDelimitedText(AParams, QLatin1Char(','));
    for (const QString& item : SplitDelimitedText(AOverrides, QLatin1Char(','))) {
        const QString name = ItemName(item);
        qsizetype at = -1;
        for (qsizetype i = 0; i < items.size() && at < 0; ++i) {
            // An item without "=" has an empty name, so it is compared whole; by name alone, two
            // different flags would match and one would replace the other.
            if (name.isEmpty() ? items[i].compare(item, Qt::CaseInsensitive) == 0
                               : ItemName(items[i]).compare(name, Qt::CaseInsensitive) == 0)
                at = i;
        }
        if (at < 0)
            items.append(item);
        else
            items[at] = item;
    }
    return JoinDelimitedText(items, QLatin1Char(','));
}

QString ParamValue(const QString& AParams, const QString& AName)
{
    // The first match wins; for "PROVIDER", "provider=BANKS" drops 8 + 1 characters, leaving
    // "BANKS".
    for (const QString& item : SplitDelimitedText(AParams, QLatin1Char(',')))
        if (ItemName(item).compare(AName, Qt::CaseInsensitive) == 0)
            return item.mid(AName.size() + 1);
    return QString();
}

} // namespace Strutil
