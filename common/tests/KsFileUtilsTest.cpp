// Path normalisation and file checksums.
#include "common/KsFileUtils.h"
#include "platform/Exceptions.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The expected results follow from three steps: slashes become backslashes, pairs collapse to one
// in a single pass, then trailing ones are cut. So "C:/a//b/" loses its doubled and its last
// separator. A leading pair survives as the start of a network path, and a path made of separators
// alone keeps one.
TEST(KsFileUtils, NormalizeFileName)
{
    const struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"", ""},
        {"C:/a//b/", "C:\\a\\b"},
        {"\\\\server\\share\\", "\\\\server\\share"},
        {"//server/share/dir//", "\\\\server\\share\\dir"},
        {"\\", "\\"},
        {"/", "\\"},
        {"a\\\\\\b", "a\\\\b"},       // three in a row become two
        {"a\\\\\\\\b", "a\\\\b"},     // four become two
        {"dir\\\\\\", "dir"},         // trailing ones go after collapsing
        {"\\\\\\", "\\"},
        {"plain.txt", "plain.txt"},
        {"C:\\Мои файлы\\", "C:\\Мои файлы"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeFileName(QString::fromUtf8(c.In)), QString::fromUtf8(c.Out)) << "input: " << c.In;
}

// An empty path stays empty; adding a separator would turn "no folder" into the root.
TEST(KsFileUtils, IncludeBackslash)
{
    EXPECT_EQ(IncludeBackslash(QString()), QString());
    EXPECT_EQ(IncludeBackslash(QStringLiteral("C:\\a")), QStringLiteral("C:\\a\\"));
    EXPECT_EQ(IncludeBackslash(QStringLiteral("C:\\a\\")), QStringLiteral("C:\\a\\"));
    EXPECT_EQ(IncludeBackslash(QStringLiteral("/a/")), QStringLiteral("/a/\\")); // only "\" counts
}

TEST(KsFileUtils, StreamCRC32ReadsWholeStreamAndKeepsPosition)
{
    // Expected values from Python's zlib.crc32.
    QByteArray big;
    // The pattern repeats every 251 bytes, which does not divide 4096, so the blocks differ and a
    // skipped or repeated one changes the sum. 10000 bytes make blocks of 4096, 4096 and 1808.
    for (int i = 0; i < 10000; ++i)
        big.append(static_cast<char>((i * 7) % 251));
    const struct {
        QByteArray Data;
        qint64 Position;
        quint32 Crc;
    } cases[] = {
        {QByteArray("123456789"), 4, 0xCBF43926u},
        {big, 5000, 0x5FDC1B6Cu}, // spans three 4096-byte blocks, starts mid-stream
        {QByteArray(), 0, 0u},
    };
    for (const auto& c : cases) {
        QBuffer buffer;
        buffer.setData(c.Data);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        // Starting at 4 would leave just "56789" to read, yet the expected sum covers all nine
        // digits. The function therefore has to rewind first and restore the position afterwards.
        buffer.seek(c.Position);
        EXPECT_EQ(StreamCRC32(&buffer), c.Crc) << "size " << c.Data.size();
        EXPECT_EQ(buffer.pos(), c.Position);
    }
    // No stream gives the same 0 as an empty one.
    EXPECT_EQ(StreamCRC32(nullptr), 0u);
}

TEST(KsFileUtils, FileCRC32)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("data.bin"));
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("123456789");
    // QFile buffers its writes, so the bytes are certain to be in the file only after closing.
    file.close();
    EXPECT_EQ(FileCRC32(name), 0xCBF43926u);

    // The file stays open for writing elsewhere while we read it.
    QFile writer(name);
    // ReadWrite keeps the contents, whereas WriteOnly alone would truncate the file and change the
    // sum.
    ASSERT_TRUE(writer.open(QIODevice::ReadWrite));
    EXPECT_EQ(FileCRC32(name), 0xCBF43926u);
    writer.close();

    const QString empty = dir.filePath(QStringLiteral("empty.bin"));
    QFile emptyFile(empty);
    ASSERT_TRUE(emptyFile.open(QIODevice::WriteOnly));
    emptyFile.close();
    EXPECT_EQ(FileCRC32(empty), 0u);

    // A file that cannot be opened throws, so a result of 0, as for the empty file above, is not
    // an error mark.
    EXPECT_THROW(FileCRC32(dir.filePath(QStringLiteral("missing.bin"))), EFOpenError);
}
