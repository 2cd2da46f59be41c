// TDateTime <-> QDateTime in local time, rounded to the millisecond.
#include "platform/DateTime.h"

#include <cmath>

namespace Platform {

namespace {

constexpr qint64 MSecsPerDay = 86400000;

QDate BaseDate() { return QDate(1899, 12, 30); }

// Days and time of day of a TDateTime. Negative values keep the time of day as a positive
// fraction ("-1.25" is 1899-12-29 06:00), as the system's date arithmetic does.
void Split(TDateTime AValue, qint64& ADays, qint64& AMSecs)
{
    double days = std::trunc(AValue);
    AMSecs = std::llround(std::fabs(AValue - days) * MSecsPerDay);
    ADays = static_cast<qint64>(days);
    if (AMSecs >= MSecsPerDay) {
        AMSecs -= MSecsPerDay;
        ADays += AValue < 0 ? -1 : 1;
    }
}

TDateTime Combine(qint64 ADays, qint64 AMSecs)
{
    double fraction = static_cast<double>(AMSecs) / MSecsPerDay;
    return ADays < 0 ? ADays - fraction : ADays + fraction;
}

} // namespace

TDateTime DateTimeFromQt(const QDateTime& AValue)
{
    if (!AValue.isValid())
        return 0;
    QDateTime local = AValue.toLocalTime();
    return Combine(BaseDate().daysTo(local.date()), local.time().msecsSinceStartOfDay());
}

QDateTime DateTimeToQt(TDateTime AValue)
{
    qint64 days = 0;
    qint64 msecs = 0;
    Split(AValue, days, msecs);
    return QDateTime(BaseDate().addDays(days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)), Qt::LocalTime);
}

TDateTime Now() { return DateTimeFromQt(QDateTime::currentDateTime()); }

bool TryEncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond, int AMSec, TDateTime& AResult)
{
    if (AYear < 1 || AYear > 9999 || !QDate::isValid(AYear, AMonth, ADay))
        return false;
    if (AHour < 0 || AHour > 23 || AMinute < 0 || AMinute > 59 || ASecond < 0 || ASecond > 59 || AMSec < 0 || AMSec > 999)
        return false;
    qint64 msecs = ((AHour * 60LL + AMinute) * 60 + ASecond) * 1000 + AMSec;
    AResult = Combine(BaseDate().daysTo(QDate(AYear, AMonth, ADay)), msecs);
    return true;
}

} // namespace Platform
