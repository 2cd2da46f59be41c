// String and value helpers.
#include "common/KsUtils.h"
#include "platform/tests/TestSupport.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

// The split happens at the first separator and both halves are trimmed: "  a  =  b = c " gives "a"
// and "b = c", with the second sign left in place. Without a separator the whole trimmed text goes
// to the left.
TEST(KsUtils, SplitAt)
{
    const struct {
        const char* Text;
        char Sep;
        const char* Left;
        const char* Right;
    } cases[] = {
        {"error: data", ':', "error", "data"},
        {"  a  =  b = c ", '=', "a", "b = c"},
        {"  no separator  ", ':', "no separator", ""},
        {":", ':', "", ""},
        {"", ':', "", ""},
    };
    for (const auto& c : cases) {
        // Both outputs start with stale text, so a case that should give an empty string fails if
        // the function leaves an argument untouched.
        QString left = QStringLiteral("old"), right = QStringLiteral("old");
        SplitAt(QString::fromUtf8(c.Text), QLatin1Char(c.Sep), left, right);
        EXPECT_EQ(left, QString::fromUtf8(c.Left)) << c.Text;
        EXPECT_EQ(right, QString::fromUtf8(c.Right)) << c.Text;
    }
}

// The separator goes in only between two non-empty texts, so a list can be built up from nothing
// without a leading or trailing comma.
TEST(KsUtils, AppendWithSeparator)
{
    const struct {
        const char* Text;
        const char* Part;
        const char* Result;
    } cases[] = {
        {"", "a", "a"},
        {"a", "", "a"},
        {"", "", ""},
        {"a", "b", "a, b"},
    };
    for (const auto& c : cases) {
        QString text = QString::fromUtf8(c.Text);
        AppendWithSeparator(text, QString::fromUtf8(c.Part), QStringLiteral(", "));
        EXPECT_EQ(text, QString::fromUtf8(c.Result)) << c.Text << " + " << c.Part;
    }
}

TEST(KsUtils, LeftCut100)
{
    // 100 characters is the longest text that stays whole; 101 is the first that gets cut.
    EXPECT_EQ(LeftCut100(QString(100, QLatin1Char('x'))).size(), 100);
    EXPECT_EQ(LeftCut100(QString(101, QLatin1Char('x'))).size(), 100);
    EXPECT_EQ(LeftCut100(QStringLiteral("short")), QStringLiteral("short"));
}

TEST(KsUtils, VarToIntDef)
{
    // The default of 42 stands for a missing value, either unset or null. True gives -1, as in OLE
    // variants. Strings are parsed as numbers: "$1F" is hexadecimal, 16 + 15 = 31, and "2.5" is
    // rounded to the even neighbour 2.
    const struct {
        QVariant Value;
        int Expected;
    } cases[] = {
        {QVariant(), 42},
        {QVariant::fromValue(nullptr), 42},
        {QVariant(7), 7},
        {QVariant(qlonglong(-5)), -5},
        {QVariant(2.5), 2},  // half to even
        {QVariant(3.5), 4},
        {QVariant(true), -1},
        {QVariant(false), 0},
        {QVariant(QStringLiteral(" 123")), 123},
        {QVariant(QStringLiteral("$1F")), 31},
        {QVariant(QStringLiteral("-8")), -8},
        {QVariant(QStringLiteral("2.5")), 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VarToIntDef(c.Value, 42), c.Expected) << c.Value.toString().toStdString();

    // A value that is present but unusable throws instead of falling back to the default. An empty
    // string counts as present, and 2^40 and 1e12 do not fit a 32-bit int.
    const QVariant bad[] = {QVariant(QStringLiteral("abc")), QVariant(QString()), QVariant(qlonglong(1) << 40), QVariant(1e12)};
    for (const QVariant& v : bad)
        EXPECT_THROW(VarToIntDef(v, 0), EConvertError) << v.toString().toStdString();
}

TEST(KsUtils, NormalizeLineBreaks)
{
    // A line feed gets a carriage return unless it already has one, so text that is already normal
    // stays the same. In "a\r\n\nb\n" the first pair is kept and the other two feeds are
    // completed. A lone carriage return is not treated as a line break.
    const struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"a\nb", "a\r\nb"},
        {"a\r\nb", "a\r\nb"},
        {"\n", "\r\n"},
        {"a\r\n\nb\n", "a\r\n\r\nb\r\n"},
        {"a\rb", "a\rb"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeLineBreaks(QString::fromUtf8(c.In)), QString::fromUtf8(c.Out)) << c.In;
}

TEST(KsUtils, IsDeveloper)
{
    // Nothing but the exact text "1" switches the mode on; a trailing space or the word "true"
    // does not.
    const struct {
        const char* Value; // null: unset
        bool Expected;
    } cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"1 ", false}, {"true", false}};
    for (const auto& c : cases) {
        // The guard lives for one pass of the loop, so each case starts from the environment the
        // test was launched with. The third argument asks for the variable to be unset, since a
        // null value cannot be set.
        TScopedEnv developer("developer", c.Value, c.Value == nullptr);
        EXPECT_EQ(IsDeveloper(), c.Expected) << (c.Value ? c.Value : "(unset)");
    }
}
