// Payload compression with zlib and the list/grid text encodings of fetch tasks.
#include "server/compression/CompressionUtils.h"

#include <zlib.h>
#include <cstring>

namespace {

// Counts the marker's characters without the terminating NUL that the GzipMarker array also holds.
constexpr int MarkerLength = 6;

// The size test comes first so that memcmp never reads past short data. Data of exactly six bytes
// passes, and Gunzip then fails on it for lack of input.
bool HasMarker(const QByteArray& AData)
{
    return AData.size() >= MarkerLength && std::memcmp(AData.constData(), GzipMarker, MarkerLength) == 0;
}

QString ZMessage(const z_stream& AStream, int ACode)
{
    // zlib sets msg only for some failures; the others get the general text for the code.
    if (AStream.msg)
        return QString::fromLatin1(AStream.msg);
    return QString::fromLatin1(zError(ACode));
}

// How far a member of ACompressed bytes may expand.
qint64 GunzipLimit(qint64 ACompressed)
{
    // For example, 1,000 bytes give 100,000, raised to 16 MiB; 300,000 bytes give 30,000,000;
    // 1,000,000 bytes give 100,000,000, cut to 64 MiB.
    return qMin(GzipMaxSize, qMax(GzipMinLimit, ACompressed * GzipMaxRatio));
}

// Inflates the gzip member that starts at AOffset; bytes after the member are ignored. The output
// is inflated in place into one buffer, sized first by the length the member's trailer gives
// (when the member ends the data, as it does in an answer), and grown by half when that was short.
QByteArray Gunzip(const QByteArray& AData, int AOffset)
{
    const qint64 limit = GunzipLimit(AData.size() - AOffset);
    z_stream s{};
    // 15 + 16 accepts a 32 KiB window and a gzip wrapper only.
    int rc = inflateInit2(&s, 15 + 16);
    if (rc != Z_OK)
        throw EZDecompressionError(ZMessage(s, rc));
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.constData() + AOffset));
    s.avail_in = uInt(AData.size() - AOffset);
    qint64 capacity = 65536;
    // A gzip member has at least a 10-byte header and an 8-byte trailer, whose last four bytes
    // hold the content length, low byte first.
    if (AData.size() - AOffset >= 18) {
        const auto* trailer = reinterpret_cast<const unsigned char*>(AData.constData() + AData.size() - 4);
        const qint64 stated = qint64(trailer[0]) | qint64(trailer[1]) << 8 | qint64(trailer[2]) << 16 | qint64(trailer[3]) << 24;
        // The stated length is only a hint, so it is bounded before anything is allocated. The
        // extra byte on the limit lets the output pass it by one, which is how an oversized member
        // is detected.
        capacity = qBound<qint64>(1, stated + 1, limit + 1);
    }
    QByteArray out(capacity, Qt::Uninitialized);
    qint64 produced = 0;
    do {
        if (produced == out.size()) {
            if (produced > limit) {
                inflateEnd(&s);
                throw EZDecompressionError(QStringLiteral("compressed data expands beyond %1 bytes").arg(limit));
            }
            // Adds at least 64 KiB: 65,536 bytes grow to 131,072, and 200,000 to 300,000. Since
            // produced is at most limit here, the new size is always larger.
            out.resize(qMin(limit + 1, produced + qMax<qint64>(65536, produced / 2)));
        }
        const qint64 room = qMin<qint64>(out.size() - produced, 1 << 30);
        // Taken anew on each pass, because resize may have moved the buffer.
        s.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        s.avail_out = uInt(room);
        rc = inflate(&s, Z_NO_FLUSH);
        produced += room - s.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END) {
            // There is always output room at this point, so Z_BUF_ERROR means that the input ran
            // out. The text must be built before inflateEnd releases the stream state.
            QString msg = rc == Z_BUF_ERROR ? QStringLiteral("unexpected end of compressed data") : ZMessage(s, rc);
            inflateEnd(&s);
            throw EZDecompressionError(msg);
        }
    } while (rc != Z_STREAM_END);
    inflateEnd(&s);
    // The member may end in the very call that fills the last byte, which leaves the loop before
    // the check at its top.
    if (produced > limit)
        throw EZDecompressionError(QStringLiteral("compressed data expands beyond %1 bytes").arg(limit));
    out.truncate(produced);
    return out;
}

void TrimTrailingBlanks(QByteArray& AData)
{
    qsizetype n = AData.size();
    // The cast keeps bytes above 127, such as those of UTF-8 text, from comparing as negative and
    // being trimmed.
    while (n > 0 && static_cast<unsigned char>(AData.at(n - 1)) <= 32)
        --n;
    AData.truncate(n);
}

} // namespace

QByteArray CompressPayload(const QByteArray& AData)
{
    z_stream s{};
    // Window 15 bits plus 16: a gzip wrapper with an empty header (no name, time 0).
    int rc = deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK)
        throw EZCompressionError(ZMessage(s, rc));
    gz_header header{};
    header.os = 0;
    // zlib keeps the pointer, so header must live until deflate has written it, and it must be set
    // before the first deflate call.
    deflateSetHeader(&s, &header);
    QByteArray out(GzipMarker, MarkerLength);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.constData()));
    s.avail_in = uInt(AData.size());
    char buf[65536];
    do {
        s.next_out = reinterpret_cast<Bytef*>(buf);
        s.avail_out = sizeof buf;
        // All input is supplied at once, so each call asks to finish; a full buf just means
        // another pass.
        rc = deflate(&s, Z_FINISH);
        if (rc == Z_STREAM_ERROR) {
            deflateEnd(&s);
            throw EZCompressionError(ZMessage(s, rc));
        }
        out.append(buf, int(sizeof buf - s.avail_out));
    } while (rc != Z_STREAM_END);
    deflateEnd(&s);
    return out;
}

void CompressRequest(QByteArray& AData)
{
    if (AData.size() > CompressThreshold)
        AData = CompressPayload(AData);
}

void DecompressBytes(QByteArray& AData)
{
    if (!HasMarker(AData))
        return;
    // Inflating into a separate array leaves AData as it was when Gunzip throws.
    QByteArray content = Gunzip(AData, MarkerLength);
    TrimTrailingBlanks(content);
    AData = content;
}

void ReadResponse(QIODevice& AStream, QByteArray& AData)
{
    // A sequential device cannot seek and is read from where it stands; ResponseStart only peeks,
    // so it may run before this.
    if (!AStream.isSequential())
        AStream.seek(0);
    AData = AStream.readAll();
    DecompressBytes(AData);
}

QByteArray ResponseStart(QIODevice& AStream, qsizetype ACount)
{
    if (!AStream.isSequential())
        AStream.seek(0);
    // A deflate stream's first block header takes at most a few hundred bytes; 4 KiB of input
    // give the first characters of any answer.
    const QByteArray head = AStream.peek(4096);
    if (!HasMarker(head))
        return head.left(ACount);
    z_stream s{};
    if (inflateInit2(&s, 15 + 16) != Z_OK)
        return QByteArray();
    QByteArray out(ACount, Qt::Uninitialized);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(head.constData() + MarkerLength));
    s.avail_in = uInt(head.size() - MarkerLength);
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(ACount);
    int rc = Z_OK;
    // Stops at enough output, the end of the peeked input, the end of the member or an error, and
    // keeps what was produced so far.
    while (rc == Z_OK && s.avail_out > 0 && s.avail_in > 0)
        rc = inflate(&s, Z_NO_FLUSH);
    out.truncate(ACount - qsizetype(s.avail_out));
    inflateEnd(&s);
    return out;
}

QString VarArrayToStr(const QVariant& AValue)
{
    const int type = AValue.typeId();
    if (type != QMetaType::QVariantList && type != QMetaType::QStringList)
        return QStringLiteral("emptyArray");
    const QVariantList items = AValue.toList();
    if (items.isEmpty())
        return QStringLiteral("emptyArray");
    QString result;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            result += QLatin1Char(';');
        // An invalid element becomes an empty text: "a;b", invalid, "c" are written as a\;b;;c.
        const QString text = items.at(i).toString();
        for (QChar c : text) {
            if (c == QLatin1Char('\n') || c == QLatin1Char(';') || c == QLatin1Char('\\'))
                result += QLatin1Char('\\');
            result += c;
        }
    }
    return result;
}

namespace {

// Walks a list or grid text; ACellDone(text, endsRow) is called for each finished cell.
template <typename F>
void WalkCells(const QString& AText, bool AGrid, F ACellDone)
{
    QString cell;
    bool started = false;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        QChar c = AText.at(i);
        if (c == QLatin1Char('\r'))
            continue;
        if (c == QLatin1Char('\\')) {
            // The next character is literal (a CR after it is still dropped).
            ++i;
            while (i < AText.size() && AText.at(i) == QLatin1Char('\r'))
                ++i;
            if (i < AText.size())
                cell += AText.at(i);
            // Marks the cell as begun even if the backslash was the last character, so an empty
            // last cell is still reported.
            started = true;
            continue;
        }
        if (c == QLatin1Char(';') || (AGrid && c == QLatin1Char('\n'))) {
            ACellDone(cell, c == QLatin1Char('\n'));
            cell.clear();
            started = false;
            continue;
        }
        cell += c;
        started = true;
    }
    // A text that ends with a separator reports no further cell: "a;" gives one cell, "a;b" two.
    if (started)
        ACellDone(cell, false);
}

} // namespace

QVariantList StrToVarList(const QString& AText, int ACount)
{
    if (ACount < 0)
        throw EConvertError(QStringLiteral("Invalid list size %1").arg(ACount));
    QVariantList result;
    for (int i = 0; i < ACount; ++i)
        result.append(QVariant());
    int index = 0;
    WalkCells(AText, false, [&](const QString& ACell, bool) {
        // Surplus cells are dropped. With ACount 4, "a;;c" gives "a", an empty string, "c" and an
        // invalid QVariant.
        if (index < ACount)
            result[index] = ACell;
        ++index;
    });
    return result;
}

QVariantList StrToVarGrid(const QString& AText, int AFieldCount, int ARowCount)
{
    if (AFieldCount < 0 || ARowCount < 0)
        throw EConvertError(QStringLiteral("Invalid grid size %1 x %2").arg(AFieldCount).arg(ARowCount));
    QVariantList column;
    for (int r = 0; r < ARowCount; ++r)
        column.append(QVariant());
    QVariantList result;
    for (int f = 0; f < AFieldCount; ++f)
        result.append(QVariant(column));
    // Cells are collected in typed columns, which can be assigned in place, and put into the
    // QVariants at the end.
    QList<QVariantList> cols(AFieldCount, column);
    int field = 0, row = 0;
    WalkCells(AText, true, [&](const QString& ACell, bool AEndsRow) {
        // Cells outside the grid are skipped but still counted, so an overlong row does not shift
        // the next one. With two fields and two rows, "a;b", LF, "c" gives the columns ["a", "c"]
        // and ["b", invalid].
        if (field < AFieldCount && row < ARowCount)
            cols[field][row] = ACell;
        if (AEndsRow) {
            field = 0;
            ++row;
        } else {
            ++field;
        }
    });
    for (int f = 0; f < AFieldCount; ++f)
        result[f] = cols[f];
    return result;
}
