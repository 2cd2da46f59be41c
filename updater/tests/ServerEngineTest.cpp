// The texts of the server's compare and chunk answers the engine reads: the CRC and size of a
// copy entry and the Boolean "finished".
#include "updater/engines/ClientUpdateUtils.h"

#include "common/XMLPr.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

TEST(ServerAnswers, CrcOfACopyEntryIsItsLow32BitsOrZero)
{
    struct TCase {
        const char* Entry;
        quint32 CRC;
    };
    const TCase cases[] = {
        {R"(<FILE action="copy" NAME="a"/>)", 0},
        {R"(<FILE CRC="123"/>)", 123},
        {R"(<FILE CRC="4294967295"/>)", 0xFFFFFFFFu},
        {R"(<FILE CRC="-1"/>)", 0xFFFFFFFFu},
        {R"(<FILE CRC="4294967297"/>)", 1},
        {R"(<FILE CRC="12ab"/>)", 0},
        {R"(<FILE CRC=""/>)", 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ServerCRC(LoadXMLRoot(QString::fromUtf8(c.Entry))), c.CRC) << c.Entry;
}

// SIZE is optional: only the progress of a download uses it, and a bad one is as good as none.
TEST(ServerAnswers, SizeOfACopyEntryOrUnknown)
{
    struct TCase {
        const char* Entry;
        qint64 Size;
    };
    const TCase cases[] = {
        {R"(<FILE action="copy" NAME="a"/>)", -1}, {R"(<FILE SIZE="0"/>)", 0},
        {R"(<FILE SIZE="5368709120"/>)", 5368709120LL}, {R"(<FILE SIZE="-5"/>)", -1},
        {R"(<FILE SIZE="12ab"/>)", -1},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ServerSize(LoadXMLRoot(QString::fromUtf8(c.Entry))), c.Size) << c.Entry;
}

TEST(ServerAnswers, FinishedReadsBooleanTextsAndNumbers)
{
    struct TCase {
        const char* Text;
        bool Value;
    };
    const TCase cases[] = {{"1", true}, {"0", false}, {"true", true}, {"FALSE", false}, {"True", true}, {"2", true}, {"-1", true}, {"0.0", false}};
    for (const TCase& c : cases)
        EXPECT_EQ(StrToBoolText(QString::fromUtf8(c.Text)), c.Value) << c.Text;
    for (const char* bad : {"", "yes", "finished"})
        EXPECT_THROW(StrToBoolText(QString::fromUtf8(bad)), EConvertError) << bad;
}
