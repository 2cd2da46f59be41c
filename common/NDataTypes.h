// Value kinds of server data and the text form of date-time values inside XML documents.
#pragma once

#include "platform/DateTime.h"

#include <QString>

enum class TNDataType { dtString, dtDateTime, dtLong, dtCurrency, dtBCD, dtBinary };

// Currency and the fixed-point identifiers of client objects: the value times this, in a 64-bit
// integer (four decimals).
inline constexpr qint64 CurrencyScale = 10000;

// "YYYY-MM-DDTHH:MM:SS.ZZZ"; the date alone when the time is midnight, the time alone on the
// zero date (1899-12-30), the empty string for 0.
QString DateTimeToXMLStr(TDateTime AValue);
// Reads the forms DateTimeToXMLStr writes, chosen by length (10: date, 12: time, 21 to 23: both,
// 24 to 29: both with a suffix such as a zone that is ignored; empty: 0). The digits after the
// point are milliseconds as an integer (".5" is 5 ms). Raises Exception "Can not convert string
// to TDateTime: ..." for other lengths, EConvertError for non-digits and invalid fields.
TDateTime XMLStrToDateTime(const QString& AText);

