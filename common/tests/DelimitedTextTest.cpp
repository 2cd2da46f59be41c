// The delimited-text rule of string lists.
#include "common/DelimitedText.h"

#include <gtest/gtest.h>

TEST(DelimitedText, SplitFollowsTheRuntimeRule)
{
    const struct {
        const char* Text;
        char Delimiter;
        QStringList Items;
    } cases[] = {
        {"", ';', {}},
        {"   \t ", ';', {}},
        {"a;b;c", ';', {"a", "b", "c"}},
        {"  a ; b  ", ';', {"a", "b"}},
        {"a b;c", ';', {"a", "b", "c"}},                  // a blank also separates
        {"a\tb", ';', {"a", "b"}},                        // so does a control character
        {"a;;b", ';', {"a", "", "b"}},                    // two delimiters: an empty item
        {";a", ';', {"", "a"}},
        {"a;", ';', {"a", ""}},                           // a final delimiter: a trailing empty item
        {"a; ", ';', {"a"}},                              // ... but not when blanks follow it
        {";", ';', {"", ""}},
        {"\"my libs\\*.so\";x.so", ';', {"my libs\\*.so", "x.so"}},
        {"\"say \"\"hi\"\"\"", ';', {"say \"hi\""}},      // a doubled quote is one quote
        {"\"\"", ';', {""}},
        {"\"\";a", ';', {"", "a"}},
        {"\"ab\"cd;e", ';', {"ab", "cd", "e"}},           // text after the closing quote: a new item
        {"a\"b c\"", ';', {"a\"b", "c\""}},               // a quote inside an item is a character
        {"\"open ended", ';', {"open ended"}},            // no closing quote: to the end
        {"\"a\"\"b", ';', {"a\"b"}},
        {"\"", ';', {""}},
        {"BUDGET_ID=12, FINYEAR=2024", ',', {"BUDGET_ID=12", "FINYEAR=2024"}},
        {"a\\b\\\"c d\"", '\\', {"a", "b", "c d"}},
        {"Кириллица;ещё", ';', {"Кириллица", "ещё"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitDelimitedText(QString::fromUtf8(c.Text), QLatin1Char(c.Delimiter)), c.Items) << "text: " << c.Text;

    // A NUL ends the text, as it ends a C string.
    EXPECT_EQ(SplitDelimitedText(QStringLiteral("a;b") + QChar(0) + QStringLiteral(";c"), QLatin1Char(';')),
              QStringList({QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(DelimitedText, JoinQuotesWhatSplitWouldBreak)
{
    const struct {
        QStringList Items;
        const char* Text;
    } cases[] = {
        {{"/PREFIX:A", "/UPDATEMODE"}, "/PREFIX:A /UPDATEMODE"},
        {{"/INI:/home/u/my client/Vkt2Clnt.ini"}, "\"/INI:/home/u/my client/Vkt2Clnt.ini\""},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"a\"b"}, "\"a\"\"b\""},
        {{"tab\there"}, "\"tab\there\""},
        {{"", "x"}, "\"\" x"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        const QString text = JoinDelimitedText(c.Items, QLatin1Char(' '));
        EXPECT_EQ(text, QString::fromUtf8(c.Text));
        EXPECT_EQ(SplitDelimitedText(text, QLatin1Char(' ')), c.Items) << "round trip of " << c.Text;
    }
}
