// Whole numbers from text: what each form takes and refuses, ranges, and the error's text.
#include "common/IntText.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>

// Runs each text through the three forms of the integer parser and checks both the variant that
// reports failure and the one that throws. Decimal takes an optional sign and digits, Trimmed also
// blanks around them, and Runtime also hexadecimal after $ or 0x, with the sign before the prefix:
// "-$10" is -16, "$-10" is refused.
TEST(IntText, EachFormTakesItsTextAndRefusesTheRest)
{
    // The minimum itself cannot mark a refusal, because one row expects it as a valid result.
    constexpr qint64 Bad = std::numeric_limits<qint64>::min() + 7; // "refused"
    const struct {
        const char* Text;
        qint64 Decimal, Trimmed, Runtime;
    } cases[] = {
        {"12", 12, 12, 12},
        {"-3", -3, -3, -3},
        {"+4", 4, 4, 4},
        {" 12", Bad, 12, 12},
        {"12 ", Bad, 12, 12},
        {"\t12\r\n", Bad, 12, 12},
        {"$1F", Bad, Bad, 31},
        {"0x1f", Bad, Bad, 31},
        {"-$10", Bad, Bad, -16},
        {"$-10", Bad, Bad, Bad},
        {"--1", Bad, Bad, Bad},
        {"1 2", Bad, Bad, Bad},
        {"", Bad, Bad, Bad},
        {"  ", Bad, Bad, Bad},
        {"-", Bad, Bad, Bad},
        {"$", Bad, Bad, Bad},
        {"1.5", Bad, Bad, Bad},
        {"abc", Bad, Bad, Bad},
        {"9223372036854775807", 9223372036854775807LL, 9223372036854775807LL, 9223372036854775807LL},
        {"-9223372036854775808", std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::min(),
         std::numeric_limits<qint64>::min()},
        {"9223372036854775808", Bad, Bad, Bad},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.Text);
        for (const auto& [form, expected] :
             {std::pair{TIntForm::Decimal, c.Decimal}, std::pair{TIntForm::Trimmed, c.Trimmed}, std::pair{TIntForm::Runtime, c.Runtime}}) {
            SCOPED_TRACE(std::string("'") + c.Text + "' form " + std::to_string(int(form)));
            // No row expects 99, so finding it afterwards proves that a refused text leaves the
            // variable untouched.
            qint64 value = 99;
            EXPECT_EQ(TryStrToInt64(text, value, form), expected != Bad);
            EXPECT_EQ(value, expected != Bad ? expected : 99);
            if (expected == Bad)
                EXPECT_THROW(StrToInt64(text, form), EConvertError);
            else
                EXPECT_EQ(StrToInt64(text, form), expected);
        }
    }
}

TEST(IntText, IntRefusesValuesOutsideItsRangeAndNamesTheText)
{
    EXPECT_EQ(StrToInt(QStringLiteral("2147483647"), TIntForm::Decimal), 2147483647);
    EXPECT_EQ(StrToInt(QStringLiteral("-2147483648"), TIntForm::Decimal), std::numeric_limits<int>::min());
    // One above the largest int: it fits qint64 but not int, so the default comes back.
    EXPECT_EQ(StrToIntDef(QStringLiteral("2147483648"), -1, TIntForm::Trimmed), -1);
    EXPECT_EQ(StrToIntDef(QStringLiteral("$7FFFFFFF"), -1, TIntForm::Runtime), 2147483647);
    EXPECT_EQ(StrToIntDef(QStringLiteral(" 8 "), -1, TIntForm::Trimmed), 8);
    // Caught by hand because the message is checked too: it quotes the text with its leading
    // blank, although this form trims before parsing.
    try {
        StrToInt(QStringLiteral(" x1"), TIntForm::Trimmed);
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("' x1' is not a valid integer value"));
    }
}
