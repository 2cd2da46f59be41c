// TDateTime: days since 1899-12-30 in local time, the fraction being the time of day.
#pragma once

#include <QDateTime>

using TDateTime = double;

namespace Platform {

// Local QDateTime <-> TDateTime, exact to the millisecond.
TDateTime DateTimeFromQt(const QDateTime& AValue);
QDateTime DateTimeToQt(TDateTime AValue);
// The current local date and time.
TDateTime Now();
// Builds a value from its parts (local time); false when a part is out of range.
bool TryEncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond, int AMSec, TDateTime& AResult);

} // namespace Platform
