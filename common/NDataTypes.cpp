// The text form of date-time values inside XML documents.
#include "common/NDataTypes.h"

#include "common/IntText.h"
#include "platform/Exceptions.h"

#include <QDate>
#include <cmath>

namespace {

// Converts date-time values to XML text and back, counting days from 1899-12-30 with the time of
// day as a fraction. Writing rounds to whole milliseconds, splits off the date and leaves out
// whichever half is zero. Reading picks the form by text length, cuts fields at fixed positions,
// and range-checks them in the encode helpers before the halves are joined.
constexpr qint64 MSecsPerDay = 86400000;

qint64 ZeroDateJulianDay() { return QDate(1899, 12, 30).toJulianDay(); }

TDateTime EncodeDate(int AYear, int AMonth, int ADay)
{
    const QDate date(AYear, AMonth, ADay);
    if (AYear < 1 || AYear > 9999 || !date.isValid())
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return TDateTime(date.toJulianDay() - ZeroDateJulianDay());
}

TDateTime EncodeTime(int AHour, int AMinute, int ASecond, int AMSec)
{
    if (AHour < 0 || AHour > 23 || AMinute < 0 || AMinute > 59 || ASecond < 0 || ASecond > 59 || AMSec < 0 || AMSec > 999)
        throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    // The conversion comes before the division, which would otherwise be an integer one and give
    // 0. For 18:00 the count is 64800000, and 64800000 / 86400000 = 0.75.
    return TDateTime((((AHour * 60 + AMinute) * 60 + ASecond) * 1000 + AMSec)) / MSecsPerDay;
}

// Before the zero date the value is negative and the time of day is its fraction's magnitude,
// so the time is subtracted there.
TDateTime ComposeDateTime(TDateTime ADate, TDateTime ATime) { return ADate < 0 ? ADate - ATime : ADate + ATime; }

// The fields of a date-time text: decimal digits with nothing around them.
int FieldToInt(const QString& AText)
{
    return StrToInt(AText, TIntForm::Decimal);
}

TDateTime ReadDate(const QString& AText)
{
    return EncodeDate(FieldToInt(AText.mid(0, 4)), FieldToInt(AText.mid(5, 2)), FieldToInt(AText.mid(8, 2)));
}

} // namespace

QString DateTimeToXMLStr(TDateTime AValue)
{
    // Rounding the whole value first lets a time just short of midnight carry into the next day
    // instead of producing an hour of 24.
    const qint64 total = std::llround(AValue * double(MSecsPerDay));
    const qint64 days = total / MSecsPerDay;
    // Division truncates toward zero and the time uses the magnitude, matching ComposeDateTime:
    // -1.25 gives day -1 and 06:00, written as 1899-12-29T06:00:00.000.
    qint64 ms = std::llabs(total) % MSecsPerDay;
    const QDate d = QDate::fromJulianDay(ZeroDateJulianDay() + days);
    const QString date = QString::asprintf("%04d-%02d-%02d", d.year(), d.month(), d.day());
    const int msec = int(ms % 1000);
    ms /= 1000;
    const QString time = QString::asprintf("%02d:%02d:%02d.%03d", int(ms / 3600), int(ms / 60 % 60), int(ms % 60), msec);

    const bool zeroDate = date == QLatin1String("1899-12-30");
    const bool zeroTime = time == QLatin1String("00:00:00.000");
    if (!zeroDate && !zeroTime)
        return date + QLatin1Char('T') + time;
    if (!zeroDate)
        return date;
    if (!zeroTime)
        return time;
    return QString();
}

TDateTime XMLStrToDateTime(const QString& AText)
{
    QString text = AText;
    const qsizetype len = text.size();
    if (len == 0)
        return 0;
    if (len == 10)
        return ReadDate(text);
    if (len == 12)
        return EncodeTime(FieldToInt(text.mid(0, 2)), FieldToInt(text.mid(3, 2)), FieldToInt(text.mid(6, 2)), FieldToInt(text.mid(9)));
    if (len >= 21 && len <= 29) {
        // Keeps exactly three digits after the point, so the last field read below holds no zone
        // characters.
        if (len > 23)
            text.truncate(23);
        return ComposeDateTime(ReadDate(text),
            EncodeTime(FieldToInt(text.mid(11, 2)), FieldToInt(text.mid(14, 2)), FieldToInt(text.mid(17, 2)), FieldToInt(text.mid(20))));
    }
    throw Exception(QStringLiteral("Can not convert string to TDateTime: %1").arg(AText));
}
