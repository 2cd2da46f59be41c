// The process-wide formats and the date, time and number formatting built on them.
#include "platform/FormatSettings.h"

#include <QDateTime>
#include <cmath>

namespace Platform {

// Holds the one settings object and turns dates, times and doubles into text with it. The object
// is created on the first call and handed out by reference, so a change made through that
// reference shows in later formatting. The date and time functions convert their value to a
// QDateTime and run it through one pattern scanner, which picks up the separators from the
// settings; numbers take only the decimal separator from there.
TFormatSettings& FormatSettings()
{
    static TFormatSettings settings;
    return settings;
}

namespace {

// Formats by the system's pattern letters: d dd, m mm (minutes after h), yy yyyy, h hh,
// n nn, s ss, z zzz; "/" and ":" stand for the separators; text in quotes is copied as is.
QString FormatPattern(const QString& APattern, const QDateTime& AValue)
{
    const TFormatSettings& fs = FormatSettings();
    const QDate date = AValue.date();
    const QTime time = AValue.time();
    QString out;
    // Set by an hour run and cleared by the next "m" run, so only the first one after the hour
    // means minutes: "hh:mm dd/mm" gives "16:05 14.12". Letters in between, such as seconds, do
    // not clear it.
    bool afterHour = false;
    auto pad = [](int AValue, int AWidth) { return QString::number(AValue).rightJustified(AWidth, QLatin1Char('0')); };
    for (qsizetype i = 0; i < APattern.size();) {
        const QChar c = APattern[i];
        const QChar lc = c.toLower();
        qsizetype run = 1;
        // A run ignores case, so "Dd" counts as two letters.
        while (i + run < APattern.size() && APattern[i + run].toLower() == lc)
            ++run;
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            qsizetype end = APattern.indexOf(c, i + 1);
            // Without a closing quote the rest of the pattern is literal, and i then lands past
            // the end, which stops the loop.
            if (end < 0)
                end = APattern.size();
            out += APattern.mid(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        switch (lc.unicode()) {
        case 'd':
            out += run >= 2 ? pad(date.day(), 2) : QString::number(date.day());
            break;
        case 'm':
            if (afterHour)
                out += run >= 2 ? pad(time.minute(), 2) : QString::number(time.minute());
            else
                out += run >= 2 ? pad(date.month(), 2) : QString::number(date.month());
            afterHour = false;
            break;
        case 'y':
            // One or two letters give two digits (2026 becomes "26"), three or more give four.
            out += run >= 3 ? pad(date.year(), 4) : pad(date.year() % 100, 2);
            break;
        case 'h':
            out += run >= 2 ? pad(time.hour(), 2) : QString::number(time.hour());
            afterHour = true;
            break;
        case 'n':
            out += run >= 2 ? pad(time.minute(), 2) : QString::number(time.minute());
            break;
        case 's':
            out += run >= 2 ? pad(time.second(), 2) : QString::number(time.second());
            break;
        case 'z':
            out += run >= 3 ? pad(time.msec(), 3) : QString::number(time.msec());
            break;
        case '/':
            out += QString(fs.DateSeparator).repeated(run);
            break;
        case ':':
            out += QString(fs.TimeSeparator).repeated(run);
            break;
        default:
            // Copies from the pattern rather than from lc, so other characters keep their case.
            out += APattern.mid(i, run);
            break;
        }
        i += run;
    }
    return out;
}

} // namespace

QString FormatDate(TDateTime AValue) { return FormatPattern(FormatSettings().ShortDateFormat, DateTimeToQt(AValue)); }

QString FormatTime(TDateTime AValue) { return FormatPattern(FormatSettings().LongTimeFormat, DateTimeToQt(AValue)); }

QString FormatDateTime(TDateTime AValue)
{
    const QDateTime value = DateTimeToQt(AValue);
    const TFormatSettings& fs = FormatSettings();
    return FormatPattern(fs.ShortDateFormat, value) + QLatin1Char(' ') + FormatPattern(fs.LongTimeFormat, value);
}

QString FloatToStr(double AValue)
{
    if (std::isnan(AValue))
        return QStringLiteral("NAN");
    if (std::isinf(AValue))
        return AValue > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // 15 significant digits, so that 0.1 + 0.2 gives "0.3" as the system's runtime does.
    QString text = QString::number(AValue, 'g', 15);
    qsizetype e = text.indexOf(QLatin1Char('e'));
    if (e >= 0) {
        // "1e+20" -> "1E20", "1e-05" -> "1E-5".
        QString mantissa = text.left(e);
        // toInt accepts the sign and leading zeros: "+20" becomes 20, "-05" becomes -5.
        int exponent = text.mid(e + 1).toInt();
        text = mantissa + QLatin1Char('E') + QString::number(exponent);
    }
    // QString::number writes "." whatever the locale, so this is the only place where the process
    // separator enters: with a comma, 1.5 becomes "1,5".
    text.replace(QLatin1Char('.'), FormatSettings().DecimalSeparator);
    return text;
}

} // namespace Platform
