// Payload compression ("gzipv2" framing) and the list and grid encodings of fetch tasks.
#include "server/compression/CompressionUtils.h"

#include <QBuffer>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Steps through the alphabet by 7 ("a", "h", "o", "v", "c"), which meets all 26 letters before it
// repeats. A shorter pattern is the start of a longer one, which the tests of ResponseStart build
// on, and it has no trailing blank that decompression would trim.
QByteArray Pattern(int ASize)
{
    QByteArray data(ASize, '\0');
    for (int i = 0; i < ASize; ++i)
        data[i] = char('a' + (i * 7) % 26);
    return data;
}

// Runs a tool with AInput on stdin; returns its stdout.
QByteArray Pipe(const QString& AProgram, const QStringList& AArgs, const QByteArray& AInput)
{
    QProcess p;
    p.start(AProgram, AArgs);
    EXPECT_TRUE(p.waitForStarted(10000)) << AProgram.toStdString();
    p.write(AInput);
    // The tools read stdin to its end; without closing the channel they would wait for more input
    // and waitForFinished would time out.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    return p.readAllStandardOutput();
}

} // namespace

// The limit is inclusive: 8192 bytes are left alone and 8193 are the first to be packed, although
// this pattern would shrink well at either length.
TEST(CompressionUtils, ThresholdIsOnUncompressedLength)
{
    QByteArray exact = Pattern(8192);
    CompressRequest(exact);
    EXPECT_EQ(exact, Pattern(8192)) << "8192 bytes stay plain";

    QByteArray above = Pattern(8193);
    CompressRequest(above);
    // Fatal, because the next check reads behind the marker: the marker has six bytes, so the
    // ten-byte gzip header starts at offset 6.
    ASSERT_TRUE(above.startsWith("gzipv2"));
    // Empty gzip header: 1F 8B 08, no flags, time 0, XFL 0, OS 0.
    EXPECT_EQ(above.mid(6, 10), QByteArray::fromHex("1f8b0800000000000000"));
    DecompressBytes(above);
    EXPECT_EQ(above, Pattern(8193));
}

// The length alone decides; the packed size is not weighed against the plain one. 9000 bytes of
// noise are above the threshold, and the result is larger by the marker, the gzip header and
// trailer and the block overhead.
TEST(CompressionUtils, IncompressibleDataIsStillSentCompressed)
{
    QByteArray noise(9000, '\0');
    quint32 x = 12345;
    for (char& c : noise) {
        // A fixed seed gives the same noise on each run, and the unsigned product wraps by
        // definition. The top byte is used because the low bits of such a generator repeat after
        // short periods.
        x = x * 1103515245 + 12345;
        c = char(x >> 24);
    }
    QByteArray data = noise;
    CompressRequest(data);
    EXPECT_TRUE(data.startsWith("gzipv2"));
    EXPECT_GT(data.size(), noise.size());
}

TEST(CompressionUtils, MarkerTestIsExactAndCaseSensitive)
{
    // CompressPayload packs five bytes as well; the threshold belongs to CompressRequest.
    const QByteArray packed = CompressPayload("hello");
    struct Case { const char* Name; QByteArray Data; QByteArray Expected; };
    // Apart from the first row nothing here carries the exact six-byte marker, so the data has to
    // come back byte for byte. That includes trailing blanks, which are trimmed on the compressed
    // path only.
    const Case cases[] = {
        {"marker", packed, "hello"},
        {"one letter differs", "gzipv3" + packed.mid(6), "gzipv3" + packed.mid(6)},
        {"letter case differs", "GZIPv2" + packed.mid(6), "GZIPv2" + packed.mid(6)},
        {"shorter than marker", "gzip", "gzip"},
        {"plain keeps trailing blanks", "<R/>\r\n  ", "<R/>\r\n  "},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        // DecompressBytes replaces its argument, so it works on a copy of the constant row.
        QByteArray data = c.Data;
        DecompressBytes(data);
        EXPECT_EQ(data, c.Expected) << c.Name;
    }
}

TEST(CompressionUtils, TrailingControlsAndSpacesAreTrimmedAfterDecompression)
{
    // The zero byte is appended as a char because it would end a string literal. Seven bytes
    // follow the markup: CR, LF, space, tab, 0, 31 and space, and all of them must go.
    QByteArray data = CompressPayload(QByteArray("<R a=\"1\"/>\r\n \t") + char(0) + char(31) + ' ');
    DecompressBytes(data);
    EXPECT_EQ(data, "<R a=\"1\"/>");

    // With nothing but blanks the trimming runs back to the start and has to stop at an empty
    // result.
    QByteArray blank = CompressPayload(" \r\n\t ");
    DecompressBytes(blank);
    EXPECT_TRUE(blank.isEmpty());

    // A byte above 32 ends the trimming; leading blanks stay.
    QByteArray inner = CompressPayload("  x!\n");
    // "!" is 33, the lowest value that stops the trimming, so only the line feed is removed.
    DecompressBytes(inner);
    EXPECT_EQ(inner, "  x!");
}

TEST(CompressionUtils, ReadResponseReadsFromTheStartOfTheStream)
{
    QByteArray body = CompressPayload(Pattern(20000) + "\r\n");
    QBuffer stream(&body);
    stream.open(QIODevice::ReadOnly);
    // At the end of the buffer there is nothing left to read, so the content can only come from a
    // ReadResponse that goes back to the start itself.
    stream.seek(body.size());
    QByteArray data;
    ReadResponse(stream, data);
    EXPECT_EQ(data, Pattern(20000));

    QByteArray plain("plain \r\n");
    QBuffer plainStream(&plain);
    plainStream.open(QIODevice::ReadOnly);
    // The variable still holds the previous answer; the result must replace it, not be added to
    // it.
    ReadResponse(plainStream, data);
    EXPECT_EQ(data, "plain \r\n");
}

// The start of an answer, read without reading or moving past the rest: plain or compressed, and
// whatever can be read of a damaged compressed one, never an exception.
TEST(CompressionUtils, ResponseStartIsTheDecodedStartAndLeavesTheStream)
{
    QByteArray damaged = CompressPayload(Pattern(100000));
    // Damaged past its start: the start reads, the whole answer does not.
    for (qsizetype i = damaged.size() / 2; i < damaged.size() / 2 + 8; ++i)
        damaged[i] = char(damaged[i] ^ 0x55);
    struct Case {
        const char* Name;
        QByteArray Body;
        QByteArray Start;
    };
    // The calls below ask for at most 64 bytes, so longer bodies expect Pattern(64) and shorter
    // ones come back whole. A bare marker has an empty start and raises nothing.
    const Case cases[] = {
        {"plain", QByteArray("error:<ERROR/>"), QByteArray("error:<ERROR/>")},
        {"plain, longer", Pattern(1000), Pattern(64)},
        {"compressed, large", CompressPayload(Pattern(300000)), Pattern(64)},
        {"compressed, short", CompressPayload("job started: 5"), QByteArray("job started: 5")},
        {"empty", QByteArray(), QByteArray()},
        {"marker only", QByteArray("gzipv2"), QByteArray()},
    };
    for (const Case& c : cases) {
        QByteArray body = c.Body;
        QBuffer stream(&body);
        stream.open(QIODevice::ReadOnly);
        // The middle is neither the start nor the end, so a result taken from the current position
        // would differ for the bodies with content.
        stream.seek(body.size() / 2);
        EXPECT_EQ(ResponseStart(stream, 64), c.Start) << c.Name;
        QByteArray whole;
        // A marker with no gzip member behind it is not asked for its whole answer.
        if (body != "gzipv2") {
            ReadResponse(stream, whole);
            EXPECT_TRUE(whole.startsWith(c.Start)) << c.Name << ": the whole answer is still read";
        }
    }
    QBuffer stream(&damaged);
    stream.open(QIODevice::ReadOnly);
    // The first 64 bytes decode before the damaged middle is reached. Reading the same stream in
    // full then has to raise, so a good start says nothing about the rest of an answer.
    EXPECT_EQ(ResponseStart(stream, 64), Pattern(64));
    QByteArray whole;
    EXPECT_THROW(ReadResponse(stream, whole), EZDecompressionError);
}

// Damage inside the data, a missing end and a missing gzip header must all raise the same
// exception type, so callers need one handler. Offset 20 is four bytes into the compressed data,
// after six bytes of marker and ten of header.
TEST(CompressionUtils, CorruptMemberRaises)
{
    QByteArray packed = CompressPayload(Pattern(5000));
    QByteArray corrupt = packed;
    corrupt[20] = char(corrupt[20] ^ 0x55);
    corrupt[21] = char(corrupt[21] ^ 0x55);
    EXPECT_THROW(DecompressBytes(corrupt), EZDecompressionError);
    QByteArray truncated = packed.left(packed.size() / 2);
    EXPECT_THROW(DecompressBytes(truncated), EZDecompressionError);
    QByteArray notGzip("gzipv2this is no gzip");
    EXPECT_THROW(DecompressBytes(notGzip), EZDecompressionError);
}

// The bound on expansion has a floor: up to GzipMinLimit bytes are accepted at any ratio, while
// one byte more is refused when the packed data is as small as it is here. A refusal must come
// before the caller's array is changed.
TEST(CompressionUtils, MemberThatExpandsTooFarRaisesAndKeepsNothing)
{
    // Zeros compress about a thousand to one: far beyond what an answer may expand.
    const struct {
        qint64 Size;
        bool Accepted;
    } cases[] = {
        {GzipMinLimit, true},         // within the floor whatever the ratio
        {GzipMinLimit + 1, false},    // a bomb of a few kilobytes
        {GzipMaxSize + 65536, false}, // beyond every bound
    };
    for (const auto& c : cases) {
        // One repeated byte packs close to the best ratio deflate can reach. "x" is above 32, so
        // no trimming shortens the result and the accepted size can be compared exactly.
        const QByteArray packed = CompressPayload(QByteArray(c.Size, 'x'));
        QByteArray data = packed;
        if (c.Accepted) {
            EXPECT_NO_THROW(DecompressBytes(data)) << c.Size;
            EXPECT_EQ(data.size(), c.Size);
            continue;
        }
        // Written out instead of EXPECT_THROW because both the message and the untouched data are
        // checked after the exception.
        try {
            DecompressBytes(data);
            ADD_FAILURE() << c.Size << " bytes were accepted from " << packed.size();
        } catch (const EZDecompressionError& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("compressed data expands beyond"))) << e.Message().toStdString();
            EXPECT_EQ(data, packed) << "the payload is left as it came";
        }
    }
    // Data that compresses at an ordinary ratio passes above the floor.
    QByteArray big = Pattern(int(GzipMinLimit) + 4096);
    // Replacing every third letter with a hashed value breaks up the repeats, so the data packs at
    // a far lower ratio while its size is 4096 bytes above the floor.
    for (int i = 0; i < big.size(); i += 3)
        big[i] = char(qHash(i) & 0x7f);
    QByteArray data = CompressPayload(big);
    ASSERT_NO_THROW(DecompressBytes(data));
    EXPECT_EQ(data.size(), big.size());
}

TEST(CompressionUtils, InteropWithPythonGzipAndGzipTool)
{
    // The CR LF at the end shows which side trims: reading gives back the bare pattern, while gzip
    // -d on our own member returns the content with its line end.
    const QByteArray content = Pattern(30000) + "\r\n";
    // Python's gzip module writes a name-less member with a time stamp and flags of its own.
    const QByteArray python = Pipe(QStringLiteral("python3"),
        {QStringLiteral("-c"), QStringLiteral("import gzip,sys; sys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read()))")},
        content);
    QByteArray data = "gzipv2" + python;
    DecompressBytes(data);
    EXPECT_EQ(data, Pattern(30000));

    // gzip -N stores the file name (FNAME): the optional header fields are skipped.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("payload.xml"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    // Closing flushes the buffered bytes; gzip opens the file by its path next.
    f.close();
    // The tool gets a path and not stdin, since only a file has a name to store.
    const QByteArray named = Pipe(QStringLiteral("gzip"), {QStringLiteral("-N"), QStringLiteral("-c"), file}, QByteArray());
    ASSERT_EQ(named.at(3) & 0x08, 0x08) << "FNAME flag set";
    data = "gzipv2" + named;
    DecompressBytes(data);
    EXPECT_EQ(data, Pattern(30000));

    // Ours, without the marker, is a gzip member that gzip -d reads.
    const QByteArray ours = CompressPayload(content);
    EXPECT_EQ(Pipe(QStringLiteral("gzip"), {QStringLiteral("-d"), QStringLiteral("-c")}, ours.mid(6)), content);
}

// Items are joined with ";", and a backslash goes before each ";", backslash or line feed inside
// an item, so a reader can tell content from separators. A value with no items, or one that is no
// list, becomes the word "emptyArray" and not an empty string.
TEST(CompressionUtils, ListEncoding)
{
    struct Case { const char* Name; QVariant Value; QString Expected; };
    const Case cases[] = {
        {"escapes ; and \\", QVariantList{QStringLiteral("a;b\\c")}, QStringLiteral("a\\;b\\\\c")},
        {"joined without trailing separator", QVariantList{QStringLiteral("x"), 12, QStringLiteral("Пр")},
         QStringLiteral("x;12;Пр")},
        {"line feed escaped", QVariantList{QStringLiteral("a\nb")}, QStringLiteral("a\\\nb")},
        {"string list", QStringList{QStringLiteral("p"), QStringLiteral("q")}, QStringLiteral("p;q")},
        {"empty array", QVariantList{}, QStringLiteral("emptyArray")},
        {"null", QVariant(), QStringLiteral("emptyArray")},
        {"not an array", QVariant(QStringLiteral("abc")), QStringLiteral("emptyArray")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VarArrayToStr(c.Value), c.Expected) << c.Name;
}

TEST(CompressionUtils, ListDecoding)
{
    // The second argument fixes the size of the result: this text holds four items, so the fifth
    // position exists but has no value. The backslash keeps "a;b" together as the first item.
    const QVariantList list = StrToVarList(QStringLiteral("a\\;b;\r\nc;;d"), 5);
    ASSERT_EQ(list.size(), 5);
    EXPECT_EQ(list[0].toString(), QStringLiteral("a;b"));
    EXPECT_EQ(list[1].toString(), QStringLiteral("\nc")) << "CR dropped, LF kept in a list";
    EXPECT_EQ(list[2].toString(), QString());
    // An empty item between two separators is a valid empty string, which differs from a position
    // that no item reached.
    EXPECT_TRUE(list[2].isValid());
    EXPECT_EQ(list[3].toString(), QStringLiteral("d"));
    EXPECT_FALSE(list[4].isValid()) << "unfilled positions stay unassigned";

    // Round trip of the list encoding.
    const QVariantList values{QStringLiteral("a;b\\c"), QStringLiteral("x")};
    const QVariantList back = StrToVarList(VarArrayToStr(values), 2);
    EXPECT_EQ(back[0].toString(), QStringLiteral("a;b\\c"));
    EXPECT_EQ(back[1].toString(), QStringLiteral("x"));
}

TEST(CompressionUtils, GridDecoding)
{
    // Two rows of two cells, each ended by LF; a CR anywhere is ignored; "\;" is a literal ";".
    const QVariantList grid = StrToVarGrid(QStringLiteral("a;b\r\nc\\;d;e\n"), 2, 2);
    ASSERT_EQ(grid.size(), 2);
    // The outer list runs over the columns and the inner one over the rows, so "b", second in the
    // first line, is cell(1, 0) and not cell(0, 1).
    auto cell = [&](int f, int r) { return grid[f].toList()[r]; };
    EXPECT_EQ(cell(0, 0).toString(), QStringLiteral("a"));
    EXPECT_EQ(cell(1, 0).toString(), QStringLiteral("b"));
    EXPECT_EQ(cell(0, 1).toString(), QStringLiteral("c;d"));
    EXPECT_EQ(cell(1, 1).toString(), QStringLiteral("e"));

    // Short rows leave cells unassigned; cells beyond the bounds are ignored.
    const QVariantList ragged = StrToVarGrid(QStringLiteral("x\ny;z;extra\nlast;row;beyond\n"), 2, 2);
    auto rcell = [&](int f, int r) { return ragged[f].toList()[r]; };
    EXPECT_EQ(rcell(0, 0).toString(), QStringLiteral("x"));
    EXPECT_FALSE(rcell(1, 0).isValid());
    EXPECT_EQ(rcell(0, 1).toString(), QStringLiteral("y"));
    EXPECT_EQ(rcell(1, 1).toString(), QStringLiteral("z"));
    EXPECT_EQ(ragged[0].toList().size(), 2);

    // No rows still gives the three columns, each an empty list.
    const QVariantList empty = StrToVarGrid(QString(), 3, 0);
    ASSERT_EQ(empty.size(), 3);
    EXPECT_TRUE(empty[0].toList().isEmpty());
}
