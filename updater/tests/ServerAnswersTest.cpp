// The texts of the server's compare and chunk answers the engine reads: the CRC and size of a
// copy entry, the Boolean "finished", and a chunk read as a download reads it.
#include "updater/engines/ChunkWriter.h"
#include "updater/engines/ServerAnswers.h"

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

// A chunk answer: its bytes must match part_size and never exceed what was asked for.
TEST(ServerAnswers, ChunkIsCheckedAgainstPartSizeAndTheSizeAsked)
{
    struct TCase {
        const char* Answer;
        const char* Error; // start of the error's message; nullptr: accepted
        const char* Bytes;
    };
    const TCase cases[] = {
        {"<R part_size=\"5\" finished=\"1\" time=\"2024-01-02\"><FILE>aGVsbG8=</FILE></R>", nullptr, "hello"},
        {"<R part_size=\"0\" finished=\"0\"><FILE/></R>", nullptr, ""},
        {"<R part_size=\"4\" finished=\"1\"><FILE>aGVsbG8=</FILE></R>", "Assertion failure", nullptr},
        {"<R part_size=\"12\" finished=\"1\"><FILE>aGVsbG8gd29ybGQh</FILE></R>", "Assertion failure", nullptr}, // 12 > 8 asked
        {"<R part_size=\"5\" finished=\"1\"><FILE>a$GVsbG8=</FILE></R>", "Сервер передал искаженные данные файла: f", nullptr},
        {"<R part_size=\"5\" finished=\"1\"/>", "Сервер не передал данные файла: f", nullptr},
        {"<R part_size=\"five\" finished=\"1\"><FILE>aGVsbG8=</FILE></R>", "'five' is not a valid integer value", nullptr},
        // The chunk's own faults come before the answer's.
        {"<R part_size=\"5\" finished=\"maybe\"><FILE>a$GVsbG8=</FILE></R>", "Сервер передал искаженные данные файла: f", nullptr},
        {"<R part_size=\"4\" finished=\"maybe\"><FILE>aGVsbG8=</FILE></R>", "Assertion failure", nullptr},
        {"<R part_size=\"five\" finished=\"maybe\"><FILE>aGVsbG8=</FILE></R>", "'five' is not a valid integer value", nullptr},
        {"<R part_size=\"5\" finished=\"maybe\"><FILE>aGVsbG8=</FILE></R>", "'maybe' is not a valid boolean value", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Answer);
        try {
            const TFileChunk chunk = ReadFileChunk(LoadXMLRoot(QString::fromUtf8(c.Answer)), QStringLiteral("f"), 8);
            EXPECT_EQ(c.Error, nullptr);
            EXPECT_EQ(chunk.Bytes, QByteArray(c.Bytes ? c.Bytes : ""));
        } catch (const Exception& e) {
            ASSERT_NE(c.Error, nullptr) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8(c.Error))) << e.Message().toStdString();
        }
    }
}

// A chunk's base64 text decodes to the bytes it encodes however the server lays it out (lines,
// blanks anywhere, CDATA pieces), and text outside the alphabet or with padding inside is garbled.
TEST(ServerAnswers, ChunkTextDecodesInAnyLayout)
{
    const auto layouts = {
        +[](const QByteArray& A) { return A; },
        +[](const QByteArray& A) { // lines of 76 characters
            QByteArray t;
            for (qsizetype i = 0; i < A.size(); i += 76)
                t += A.mid(i, 76) + "\r\n";
            return t;
        },
        +[](const QByteArray& A) { // a blank after every third character
            QByteArray t;
            for (qsizetype i = 0; i < A.size(); ++i)
                t += i % 3 == 2 ? A.mid(i, 1) + " \t" : A.mid(i, 1);
            return t;
        },
        +[](const QByteArray& A) { // split into CDATA pieces at odd places
            return "<![CDATA[" + A.left(A.size() / 3) + "]]>" + A.mid(A.size() / 3, 5) + "<![CDATA[" + A.mid(A.size() / 3 + 5) + "]]>";
        },
    };
    for (const qsizetype size : {0, 1, 2, 3, 4, 5, 57, 1000, 100000}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char((i * 131 + 7) ^ (i >> 3));
        int layout = 0;
        for (const auto& lay : layouts) {
            SCOPED_TRACE(testing::Message() << size << " bytes, layout " << layout++);
            const QString answer = QStringLiteral("<R part_size=\"%1\" finished=\"1\"><FILE>%2</FILE></R>")
                                       .arg(size)
                                       .arg(QString::fromLatin1(lay(bytes.toBase64())));
            EXPECT_EQ(ReadFileChunk(LoadXMLRoot(answer), QStringLiteral("f"), 100000).Bytes, bytes);
        }
    }
    for (const char* text : {"aGVsbG8=aGVs", "aGV$sbG8=", "aGVsbG8===", "aGVs-bG8="}) {
        const QString answer = QStringLiteral("<R part_size=\"5\" finished=\"1\"><FILE>%1</FILE></R>").arg(QLatin1String(text));
        EXPECT_THROW(ReadFileChunk(LoadXMLRoot(answer), QStringLiteral("f"), 100000), Exception) << text;
    }
}
