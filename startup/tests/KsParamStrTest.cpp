// The command-line switch list.
#include "startup/KsParamStr.h"
#include "common/DelimitedText.h"

#include <gtest/gtest.h>

namespace {

// The switch list outlives a single test, so tests that set it share this fixture for the cleanup.
class Params : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so no switches leak into the next test.
    void TearDown() override { SetParamList(QStringList()); }
};

} // namespace

TEST_F(Params, ExistsAndValue)
{
    SetParamList({"/prefix:Main\\A", "/UPDATEMODE", "/ROOTPROCESS:1234", "/INI:/home/u/a:b.ini", "/cache:", "/X:1:2"});
    const struct {
        const char* Switch;
        bool Exists;
        // The default comes back only for an absent switch: "/UPDATEMODE" and "/cache:" are
        // present without a value and give an empty string. "/UPDATE" must not match as a mere
        // prefix of "/UPDATEMODE".
        const char* Value; // with default "dflt"
    } cases[] = {
        {"/PREFIX", true, "Main\\A"},
        {"/updatemode", true, ""},
        {"/RootProcess", true, "1234"},
        {"/INI", true, "/home/u/a:b.ini"},   // the first ":" separates
        {"/CACHE", true, ""},
        {"/X:1:2", true, ""},                // whole item equal: exists, but no item is named so
        {"/INSTANCE", false, "dflt"},
        {"/UPDATE", false, "dflt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParamExists(QString::fromUtf8(c.Switch)), c.Exists) << c.Switch;
        EXPECT_EQ(GetParamValue(QString::fromUtf8(c.Switch), QStringLiteral("dflt")), QString::fromUtf8(c.Value)) << c.Switch;
    }
}

TEST_F(Params, SetFromArgv)
{
    char arg0[] = "updater", arg1[] = "/PREFIX:Тест", arg2[] = "/UPDATEMODE";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    // The program name in argv[0] is left out, so three arguments give two items.
    SetParamList(3, argv);
    EXPECT_EQ(ParamList(), QStringList({QStringLiteral("/PREFIX:Тест"), QStringLiteral("/UPDATEMODE")}));
}

TEST_F(Params, RemoveParamTakesTheFirstWholeItem)
{
    // The first item carries a value and so is not equal; the second matches despite its case and
    // goes; the later duplicate stays.
    SetParamList({"/UPDATEMODE:1", "/updatemode", "/A", "/UPDATEMODE"});
    RemoveParam(QStringLiteral("/UPDATEMODE"));
    EXPECT_EQ(ParamList(), QStringList({"/UPDATEMODE:1", "/A", "/UPDATEMODE"}));
}

TEST_F(Params, ParamsTextQuoting)
{
    const struct {
        QStringList Items;
        // A blank, tab or quote puts the whole item in quotes, with inner quotes doubled; Cyrillic
        // letters alone do not.
        const char* Text;
    } cases[] = {
        {{"/PREFIX:A", "/ROOTPROCESS:12"}, "/PREFIX:A /ROOTPROCESS:12"},
        {{"/INI:/home/u/My Client/Vkt2Clnt.ini", "/X"}, "\"/INI:/home/u/My Client/Vkt2Clnt.ini\" /X"},
        {{"/NAME:say \"hi\""}, "\"/NAME:say \"\"hi\"\"\""},
        {{"/Q:a\"b"}, "\"/Q:a\"\"b\""},
        {{"/T:a\tb"}, "\"/T:a\tb\""},
        {{"/PREFIX:Касса"}, "/PREFIX:Касса"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        SetParamList(c.Items);
        EXPECT_EQ(ParamsText(), QString::fromUtf8(c.Text));
        // Splitting must undo the quoting, and empty text must give no items rather than one empty
        // item.
        EXPECT_EQ(SplitDelimitedText(ParamsText(), QLatin1Char(' ')), c.Items) << c.Text;
    }
}
