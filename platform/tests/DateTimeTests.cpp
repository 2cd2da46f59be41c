// TDateTime conversion and the process formats.
#include "platform/DateTime.h"
#include "platform/FormatSettings.h"

#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

using namespace Platform;

namespace {

// A row is checked in both directions: Local to Value within a tolerance, and Value back to Local
// exactly.
struct TDateCase {
    const char* Label;
    QDateTime Local;
    TDateTime Value;
};

TEST(DateTime, ConvertsBothWaysExactToTheMillisecond)
{
    // Whole days count from 30 December 1899. The time of day is added to the size of the number,
    // not to its signed value: 29 December 06:00 is day -1 with fraction 0.25, written -1.25, not
    // -0.75.
    const TDateCase cases[] = {
        {"base day", QDateTime(QDate(1899, 12, 30), QTime(0, 0)), 0.0},
        {"noon", QDateTime(QDate(1899, 12, 31), QTime(12, 0)), 1.5},
        {"before base keeps a positive time", QDateTime(QDate(1899, 12, 29), QTime(6, 0)), -1.25},
        {"modern", QDateTime(QDate(2026, 12, 14), QTime(16, 5, 9, 123)), 46370 + (16 * 3600 + 5 * 60 + 9.123) / 86400},
        {"last millisecond of a day", QDateTime(QDate(2000, 1, 1), QTime(23, 59, 59, 999)), 36526 + 86399.999 / 86400},
    };
    for (const TDateCase& c : cases) {
        // 1e-9 of a day is about 0.09 ms, so the tolerance absorbs floating-point noise but cannot
        // hide an error of one millisecond.
        EXPECT_NEAR(DateTimeFromQt(c.Local), c.Value, 1e-9) << c.Label;
        EXPECT_EQ(DateTimeToQt(c.Value), c.Local) << c.Label;
        EXPECT_EQ(DateTimeToQt(DateTimeFromQt(c.Local)).time().msec(), c.Local.time().msec()) << c.Label;
    }
    // A UTC value is converted to local time first.
    const QDateTime utc = QDateTime(QDate(2026, 6, 1), QTime(10, 0, 0, 5), Qt::UTC);
    // The result carries local time, so the two are compared as instants, which are equal whatever
    // zone the test runs in.
    EXPECT_EQ(DateTimeToQt(DateTimeFromQt(utc)).toMSecsSinceEpoch(), utc.toMSecsSinceEpoch());

    TDateTime value = 0;
    EXPECT_TRUE(TryEncodeDateTime(2024, 2, 29, 23, 59, 59, 999, value));
    EXPECT_EQ(DateTimeToQt(value), QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999)));
    // Parts out of range are refused, not carried over: 29 February 2023 does not become 1 March,
    // nor do 1000 ms become a second.
    EXPECT_FALSE(TryEncodeDateTime(2023, 2, 29, 0, 0, 0, 0, value));
    EXPECT_FALSE(TryEncodeDateTime(2023, 1, 1, 24, 0, 0, 0, value));
    EXPECT_FALSE(TryEncodeDateTime(2023, 1, 1, 0, 0, 0, 1000, value));
    EXPECT_NEAR(Now(), DateTimeFromQt(QDateTime::currentDateTime()), 1.0 / 86400);
}

TEST(FormatSettings, FormatsWithTheProcessSeparators)
{
    TDateTime value = 0;
    // Day, hour, minute, second and millisecond have one digit here, so padding, or its absence,
    // shows in the texts below.
    ASSERT_TRUE(TryEncodeDateTime(2026, 12, 4, 6, 5, 9, 7, value));
    EXPECT_EQ(FormatDateTime(value), QStringLiteral("04.12.2026 06:05:09"));
    EXPECT_EQ(FormatDate(value), QStringLiteral("04.12.2026"));
    EXPECT_EQ(FormatTime(value), QStringLiteral("06:05:09"));

    // FormatSettings() gives access to state shared by the process, so a copy is kept and put back
    // before the number checks, which expect a point as the decimal separator.
    const TFormatSettings saved = FormatSettings();
    FormatSettings().DateSeparator = QLatin1Char('-');
    // The slash stands for DateSeparator, so it comes out as a hyphen here. "mm" pads to two
    // digits and "d" does not.
    FormatSettings().ShortDateFormat = QStringLiteral("yyyy/mm/d");
    FormatSettings().LongTimeFormat = QStringLiteral("h:nn:ss.zzz");
    FormatSettings().DecimalSeparator = QLatin1Char(',');
    EXPECT_EQ(FormatDateTime(value), QStringLiteral("2026-12-4 6:05:09.007"));
    EXPECT_EQ(FloatToStr(2.5), QStringLiteral("2,5"));
    FormatSettings() = saved;

    const struct {
        // 0.1 + 0.2 is slightly more than 0.3 as a double, so the expected "0.3" requires rounding
        // below full precision.
        double Value;
        const char* Text;
    } numbers[] = {{0, "0"}, {2.5, "2.5"}, {-100, "-100"}, {0.1 + 0.2, "0.3"}, {1234567.125, "1234567.125"}, {1e20, "1E20"}, {1.5e-7, "1.5E-7"}};
    for (const auto& n : numbers)
        EXPECT_EQ(FloatToStr(n.Value), QString::fromLatin1(n.Text)) << n.Text;
}

} // namespace
