// Code page conversions and the decoding of local text.
#include "platform/CodePage.h"

#include "platform/Exceptions.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

using namespace Platform;

namespace {

// Checks conversion between QString and the client code page, and how the encoding of local text
// is recognised. Each test first sets up KS_CODEPAGE through a TScopedEnv, because the expected
// bytes depend on the code page in force.
TEST(CodePage, CyrillicRoundTripsThroughWindows1251)
{
    TScopedEnv env("KS_CODEPAGE", QByteArray(), true);
    EXPECT_EQ(ClientCodePage(), QByteArray("WINDOWS-1251"));
    const QString text = QStringLiteral("Привет, Мир! Ёё № 100");
    const QByteArray bytes = ToCodePage(text);
    // Equal sizes show one byte per character, including the letters and the sign outside the main
    // Cyrillic range.
    EXPECT_EQ(bytes.size(), text.size());
    EXPECT_EQ(bytes.left(2), QByteArray("\xCF\xF0"));
    EXPECT_EQ(FromCodePage(bytes), text);
    // The emoji is two UTF-16 units in the QString but must give a single question mark.
    EXPECT_EQ(ToCodePage(QStringLiteral("a中b😀c")), QByteArray("a?b?c"));
    EXPECT_EQ(FromCodePage(QByteArray("a\x98z")), QStringLiteral("a\uFFFDz")); // 0x98 is unassigned
    EXPECT_EQ(ToCodePage(QString()), QByteArray());
}

TEST(CodePage, SettingChoosesAnotherCodePage)
{
    TScopedEnv env("KS_CODEPAGE", "koi8-r");
    EXPECT_EQ(ClientCodePage(), QByteArray("KOI8-R"));
    EXPECT_EQ(ToCodePage(QStringLiteral("Я")), QByteArray("\xF1"));
    EXPECT_EQ(FromCodePage(QByteArray("\xF1")), QStringLiteral("Я"));
    EXPECT_THROW(ToCodePage(QStringLiteral("x"), "NO-SUCH-CODEPAGE"), EOSError);
}

struct TDecodeCase {
    const char* Label;
    QByteArray Bytes;
    QString Text;
};

TEST(CodePage, DecodeLocalTextByMarkThenUtf8ThenCodePage)
{
    TScopedEnv env("KS_CODEPAGE", QByteArray(), true);
    // The UTF-16 rows state their length because they contain a zero byte that would otherwise end
    // the literal early. In the last row the final D0 starts a two-byte character that never
    // finishes, so the text is not valid UTF-8 and all three bytes are read as Windows-1251.
    const TDecodeCase cases[] = {
        {"utf-8 mark", QByteArray("\xEF\xBB\xBF\xD0\xAF"), QStringLiteral("Я")},
        {"utf-16le mark", QByteArray("\xFF\xFE\x2F\x04\x41\x00", 6), QStringLiteral("ЯA")},
        {"utf-16be mark", QByteArray("\xFE\xFF\x04\x2F\x00\x41", 6), QStringLiteral("ЯA")},
        {"valid utf-8", QByteArray("\xD0\x9F\xD1\x80\xD0\xB8"), QStringLiteral("При")},
        {"ascii", QByteArray("plain"), QStringLiteral("plain")},
        {"empty", QByteArray(), QString()},
        {"windows-1251", QByteArray("\xCF\xF0\xE8"), QStringLiteral("При")},
        {"utf-8 cut in a character", QByteArray("\xD0\x9F\xD0"), QStringLiteral("РџР")},
    };
    for (const TDecodeCase& c : cases)
        EXPECT_EQ(DecodeLocalText(c.Bytes), c.Text) << c.Label;
}

} // namespace
