// The fetch of a file over either back end: what both share.
#include "server/http/HTTPFetch.h"

// The name is matched without regard to case, and an empty or unknown one is no error: it gets the
// libcurl fetch.
std::unique_ptr<IfxHttpFetch> CreateHttpFetch(const QString& AHttpLib)
{
    if (AHttpLib.compare(QLatin1String("WINHTTP"), Qt::CaseInsensitive) == 0)
        return CreateHttpFetchWinHttp();
    return CreateHttpFetchIndy();
}

// AStart and ATotal are written only on success; after false they hold what the caller put there.
bool ParseContentRange(const QString& AValue, qint64& AStart, qint64& ATotal)
{
    // "bytes A-B/T" or "bytes A-B/*"
    const QString value = AValue.trimmed();
    if (!value.startsWith(QLatin1String("bytes "), Qt::CaseInsensitive))
        return false;
    const QString rest = value.mid(6).trimmed();
    const qsizetype dash = rest.indexOf(u'-'), slash = rest.indexOf(u'/');
    if (dash <= 0 || slash <= dash)
        return false;
    bool okStart = false, okEnd = false, okTotal = true;
    const qint64 start = rest.left(dash).toLongLong(&okStart);
    const qint64 end = rest.mid(dash + 1, slash - dash - 1).toLongLong(&okEnd);
    const QString totalText = rest.mid(slash + 1);
    const qint64 total = totalText == QLatin1String("*") ? -1 : totalText.toLongLong(&okTotal);
    // The end is inclusive: with a total of 500 the last one accepted is 499.
    if (!okStart || !okEnd || !okTotal || start < 0 || end < start || (total >= 0 && end >= total))
        return false;
    AStart = start;
    ATotal = total;
    return true;
}
