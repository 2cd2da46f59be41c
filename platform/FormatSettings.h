// The process's date, time and number formats: fixed at start-up, used by all our formatting.
#pragma once

#include "platform/DateTime.h"
#include <QString>

namespace Platform {

struct TFormatSettings {
    QChar DateSeparator = QLatin1Char('.');
    QString ShortDateFormat = QStringLiteral("dd/mm/yyyy"); // "/" stands for DateSeparator
    QChar TimeSeparator = QLatin1Char(':');
    QString LongTimeFormat = QStringLiteral("hh:mm:ss");     // ":" stands for TimeSeparator
    QChar DecimalSeparator = QLatin1Char('.');
    QChar ThousandSeparator = QLatin1Char(' ');
};

// The process-wide settings. Main thread writes them once at start-up; readers only read.
TFormatSettings& FormatSettings();

// Date by ShortDateFormat, time by LongTimeFormat, "date time" (e.g. 14.12.2026 16:05:09).
QString FormatDate(TDateTime AValue);
QString FormatTime(TDateTime AValue);
QString FormatDateTime(TDateTime AValue);
// A floating value with the process decimal separator and no thousands grouping: at most 15
// significant digits, no trailing zeros, exponent as "1E20" / "1E-5" for very large or small values.
QString FloatToStr(double AValue);

} // namespace Platform
