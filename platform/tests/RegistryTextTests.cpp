// The registry store's text without a disk: damaged key lines, a store cut inside its last line,
// the older ANSI export, names that cannot stand on one line.
#include "platform/RegistryText.h"

#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

using namespace Platform;
using namespace Platform::RegistryText;

namespace {

// The value's data, or "<none>" when the key or the value is absent.
QString Data(const TStore& AStore, const QString& AKey, const QString& AName)
{
    // The store's keys are folded and stand without the root, so "A" finds what was read under
    // [HKEY_CURRENT_USER\A].
    auto it = AStore.constFind(Fold(AKey));
    if (it == AStore.constEnd())
        return QStringLiteral("<none>");
    // Values are compared by name without regard to case, and the first match answers. Binary data
    // comes back as lower-case hex ("010203") and everything else through QVariant's text, so a
    // dword reads as a decimal number: dword:00000010 gives "16".
    for (const TStoredValue& v : it->Values)
        if (v.Name.compare(AName, Qt::CaseInsensitive) == 0)
            return v.Value.Type == TRegDataType::Binary ? QString::fromLatin1(v.Value.Data.toByteArray().toHex())
                                                        : v.Value.Data.toString();
    return QStringLiteral("<none>");
}

// Each damaged line stands between the whole keys A and C and is followed by a value of its own.
// That value has to vanish, while A keeps what it had and C is read as usual.
TEST(RegistryText, ADamagedKeyLineTakesItsValuesWithItInsteadOfGivingThemToTheKeyAbove)
{
    // The cases with NUL bytes give their length, because a QByteArray made from a plain literal
    // would end at the first NUL. The key line itself has 21 characters, so two NULs in front make
    // 23 and three around it make 24.
    const struct {
        const char* Label;
        QByteArray Line;
    } cases[] = {
        {"stray character", "x[HKEY_CURRENT_USER\\B]"},
        {"NUL bytes", QByteArray("\0\0[HKEY_CURRENT_USER\\B]", 23)},
        {"NUL bytes around", QByteArray("\0[HKEY_CURRENT_USER\\B]\0\0", 24)},
        {"missing [", "HKEY_CURRENT_USER\\B]"},
        {"missing ]", "[HKEY_CURRENT_USER\\B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        // The numbers 1, 2 and 3 tell the three values apart, so a value that landed in the wrong
        // key would show at once.
        const QByteArray text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\"Keep\"=dword:00000001\r\n\r\n"
            + c.Line + "\r\n\"Moved\"=dword:00000002\r\n\r\n[HKEY_CURRENT_USER\\C]\r\n\"After\"=dword:00000003\r\n";
        const TStore store = Parse(text);
        EXPECT_EQ(Data(store, QStringLiteral("A"), QStringLiteral("Keep")), QStringLiteral("1"));
        // A parser that merely skipped the damaged line would still have A as its current key and
        // would put "Moved" there.
        EXPECT_EQ(Data(store, QStringLiteral("A"), QStringLiteral("Moved")), QStringLiteral("<none>"));
        EXPECT_EQ(Data(store, QStringLiteral("C"), QStringLiteral("After")), QStringLiteral("3"));
        // Data is asked only about keys A and C. Searching the written text catches "Moved" under
        // any other key, such as one named from the damaged line.
        EXPECT_FALSE(Serialize(TRegScope::User, store).contains("Moved"));
    }
    // Noise that is not a key line leaves the key as it is.
    const TStore store = Parse("[HKEY_CURRENT_USER\\A]\n\"One\"=dword:00000001\nnoise\n\"Two\"=dword:00000002\n");
    // The line "noise" holds neither a bracket nor a root name, so it does not end the key and
    // "Two" still belongs to A.
    EXPECT_EQ(Data(store, QStringLiteral("A"), QStringLiteral("Two")), QStringLiteral("2"));
}

TEST(RegistryText, AValueLineCutOffAtTheEndIsSkipped)
{
    // The head ends with a line feed, so each tail starts on a line of its own and only that line
    // is in doubt.
    const QByteArray head = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"Before\"=dword:00000001\n";
    // The three cut tails end inside a number and have no line end: two of the eight dword digits,
    // or half a hex byte. The whole ones end with a line feed and also show that a backslash joins
    // the next line under both kinds of line end. 0x10 is expected as "16".
    const struct {
        const char* Label;
        QByteArray Tail;
        const char* Expected; // data of "V"
    } cases[] = {
        {"dword cut", "\"V\"=dword:00", "<none>"},
        {"hex cut", "\"V\"=hex:01,02,0", "<none>"},
        {"hex cut after a continuation", "\"V\"=hex:01,02,\\\n  03,0", "<none>"},
        {"whole dword", "\"V\"=dword:00000010\n", "16"},
        {"whole, CRLF", "\"V\"=hex:01,02,\\\r\n  03\r\n", "010203"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        const TStore store = Parse(head + c.Tail);
        EXPECT_EQ(Data(store, QStringLiteral("A"), QStringLiteral("V")), QString::fromUtf8(c.Expected));
        // The damage must stay within the last line, so the value before it is checked in every
        // case.
        EXPECT_EQ(Data(store, QStringLiteral("A"), QStringLiteral("Before")), QStringLiteral("1"));
    }
}

TEST(RegistryText, AStoreCutInsideACyrillicCharacterKeepsItsEarlierValues)
{
    // A cut inside a letter leaves bytes that are not valid UTF-8. With an 8-bit Cyrillic code
    // page set, the text before the cut must still be read as UTF-8, or the key and its value
    // would come out as other letters and not be found.
    TScopedEnv codePage("KS_CODEPAGE", "WINDOWS-1251");
    const QByteArray head = QStringLiteral("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Клиент]\n"
                                           "\"Путь\"=\"Сервер приложений\"\n").toUtf8();
    // In UTF-8 this line has 28 bytes: 6 for the name, 16 for the data, and 6 for the quotes, the
    // equals sign and the line feed. The cuts therefore run from 1 to 27.
    const QByteArray last = QStringLiteral("\"Имя\"=\"Значение\"\n").toUtf8();
    // Every cut inside the last line, each byte of a two-byte letter included.
    for (qsizetype cut = 1; cut < last.size(); ++cut) {
        SCOPED_TRACE(cut);
        const TStore store = Parse(head + last.left(cut));
        EXPECT_EQ(Data(store, QStringLiteral("Клиент"), QStringLiteral("Путь")), QStringLiteral("Сервер приложений"));
        // This holds for the longest cut too, where only the line feed is missing: a last line
        // without its end is not taken, even when it looks complete.
        EXPECT_EQ(Data(store, QStringLiteral("Клиент"), QStringLiteral("Имя")), QStringLiteral("<none>"));
        // The earlier value must also survive being written back, since a store is read, changed
        // and saved as a whole.
        EXPECT_TRUE(Serialize(TRegScope::User, store).contains(QStringLiteral("\"Путь\"=\"Сервер приложений\"").toUtf8()));
    }
}

TEST(RegistryText, TheOlderAnsiExportKeepsItsCyrillicText)
{
    // Set before the fixture is made, so that ToCodePage and Parse work under the same setting.
    TScopedEnv codePage("KS_CODEPAGE", "WINDOWS-1251");
    const QByteArray ansi = ToCodePage(QStringLiteral("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Клиент]\r\n\"Имя\"=\"Значение\"\r\n"));
    // The literal searched for is UTF-8. Were it found, the fixture would not be in the code page
    // and the rest of the test would prove nothing.
    ASSERT_FALSE(ansi.contains("Имя")) << "the fixture is not UTF-8";
    const TStore store = Parse(ansi);
    EXPECT_EQ(Data(store, QStringLiteral("Software\\Клиент"), QStringLiteral("Имя")), QStringLiteral("Значение"));
    // Written back as UTF-8, and read again the same.
    const QByteArray written = Serialize(TRegScope::User, store);
    // The input had CRLF line ends and the REGEDIT4 header; the output is expected with plain line
    // feeds and UTF-8 letters.
    EXPECT_TRUE(written.contains("[HKEY_CURRENT_USER\\Software\\Клиент]\n\"Имя\"=\"Значение\"\n")) << written.constData();
    // The code page is still set here, so this also shows that UTF-8 text is recognised as such in
    // spite of it.
    EXPECT_EQ(Data(Parse(written), QStringLiteral("Software\\Клиент"), QStringLiteral("Имя")), QStringLiteral("Значение"));
}

TEST(RegistryText, NamesThatCannotStandOnOneLineAreRefused)
{
    // The three names have a line feed inside, a carriage return at the end and a NUL at the end.
    for (const QString& name : {QStringLiteral("a\nb"), QStringLiteral("a\r"), QStringLiteral("a") + QChar(0)}) {
        EXPECT_THROW(CheckValueName(name), EConvertError);
        // The prefix puts the bad character into a later part of the path, so the whole key name
        // has to be checked and not just its first part.
        EXPECT_THROW(CheckKeyName(QStringLiteral("Software\\") + name), EConvertError);
    }
    // Quotes and brackets belong to the syntax of the text, yet they fit on one line, so they are
    // accepted.
    EXPECT_NO_THROW(CheckValueName(QStringLiteral("Путь \"x\" [1]")));
    EXPECT_NO_THROW(CheckKeyName(QStringLiteral("Software\\ZEV [old]")));
}

} // namespace
