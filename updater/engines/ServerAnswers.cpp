// The application server's answers to the update engine, read: compare entries and chunk answers.
#include "updater/engines/ServerAnswers.h"

#include "common/IntText.h"
#include "common/NError.h"
#include "common/XMLPr.h"

#include <QVarLengthArray>

#include <array>
#include <string_view>

QString AnswerAttr(const TXMLNode& ANode, const QString& AName)
{
    QString value;
    TryGetAttributeStr(ANode, AName, value);
    return value;
}

quint32 ServerCRC(const TXMLNode& AEntry)
{
    QString text;
    if (!TryGetAttributeStr(AEntry, QStringLiteral("CRC"), text))
        return 0;
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (ok)
        return quint32(quint64(value) & 0xFFFFFFFFu);
    const qulonglong unsignedValue = text.trimmed().toULongLong(&ok);
    return ok ? quint32(unsignedValue & 0xFFFFFFFFu) : 0;
}

qint64 ServerSize(const TXMLNode& AEntry)
{
    QString text;
    if (!TryGetAttributeStr(AEntry, QStringLiteral("SIZE"), text))
        return -1;
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok && value >= 0 ? value : -1;
}

bool StrToBoolText(const QString& AText)
{
    const QString text = AText.trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok || text.isEmpty())
        throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(AText));
    return number != 0;
}

QList<TXMLNode> FileElements(const TXMLNode& ARoot)
{
    QList<TXMLNode> result;
    for (pugi::xml_node n = ARoot.Handle().first_child(); n;) {
        if (n.type() == pugi::node_element && QString::fromUtf8(n.name()) == QLatin1String("FILE"))
            result << TXMLNode(ARoot.Document(), n);
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && !n.next_sibling() && n != ARoot.Handle())
            n = n.parent();
        if (!n || n == ARoot.Handle())
            break;
        n = n.next_sibling();
    }
    return result;
}

namespace {

// The values of the text and CDATA nodes below ANode, in document order (the parts of its Text).
void TextPieces(const TXMLNode& ANode, QVarLengthArray<std::string_view, 4>& APieces)
{
    ANode.ForEachTextValue([&](const char* AValue) { APieces.append(std::string_view(AValue)); });
}

bool IsAsciiBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// True when the element's text holds anything but blanks. Looks at the first characters only,
// unless the text begins with other than ASCII.
bool HasBase64Text(const TXMLNode& AData)
{
    QVarLengthArray<std::string_view, 4> pieces;
    TextPieces(AData, pieces);
    for (std::string_view piece : pieces)
        for (char c : piece) {
            if (IsAsciiBlank(c))
                continue;
            if (uchar(c) >= 0x80)
                return !AData.Text().simplified().remove(u' ').isEmpty();
            return true;
        }
    return false;
}

// Decodes base64 text given in pieces into AOut, skipping ASCII blanks, in one pass and without
// a copy of the text; AOut keeps its capacity from call to call. Takes the plain form only (the
// alphabet, blanks, and one or two "=" that complete the last group, with no stray bits): false
// for anything else, which the general decoder then judges.
bool DecodePlainBase64(const QVarLengthArray<std::string_view, 4>& APieces, QByteArray& AOut)
{
    enum : quint8 { Blank = 64, Pad = 65, Bad = 255 };
    static const std::array<quint8, 256> table = [] {
        std::array<quint8, 256> t{};
        t.fill(Bad);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[uchar(alphabet[i])] = quint8(i);
        for (char c : {' ', '\t', '\n', '\r', '\v', '\f'})
            t[uchar(c)] = Blank;
        t[uchar('=')] = Pad;
        return t;
    }();
    qsizetype total = 0;
    for (std::string_view piece : APieces)
        total += qsizetype(piece.size());
    AOut.resize(total / 4 * 3 + 3);
    uchar* out = reinterpret_cast<uchar*>(AOut.data());
    quint32 group = 0;
    int count = 0, pads = 0;
    for (std::string_view piece : APieces) {
        const auto* in = reinterpret_cast<const uchar*>(piece.data());
        const auto* end = in + piece.size();
        while (in != end) {
            // Whole groups of four alphabet characters, the bulk of the text, four at a time.
            if (count == 0 && !pads) {
                while (end - in >= 4) {
                    const quint32 a = table[in[0]], b = table[in[1]], c = table[in[2]], d = table[in[3]];
                    if ((a | b | c | d) >= 64)
                        break;
                    const quint32 bits = a << 18 | b << 12 | c << 6 | d;
                    out[0] = uchar(bits >> 16);
                    out[1] = uchar(bits >> 8);
                    out[2] = uchar(bits);
                    out += 3;
                    in += 4;
                }
                if (in == end)
                    break;
            }
            const quint8 v = table[*in++];
            if (v < 64) {
                if (pads)
                    return false;
                group = group << 6 | v;
                if (++count == 4) {
                    out[0] = uchar(group >> 16);
                    out[1] = uchar(group >> 8);
                    out[2] = uchar(group);
                    out += 3;
                    count = 0;
                    group = 0;
                }
            } else if (v == Pad) {
                if (++pads > 2)
                    return false;
            } else if (v != Blank) {
                return false;
            }
        }
    }
    if (pads) {
        if (count + pads != 4)
            return false;
        if (count == 2) {
            if (group & 0xF)
                return false;
            *out++ = uchar(group >> 4);
        } else {
            if (group & 0x3)
                return false;
            *out++ = uchar(group >> 10);
            *out++ = uchar(group >> 2);
        }
    } else if (count != 0) {
        return false;
    }
    AOut.resize(reinterpret_cast<char*>(out) - AOut.data());
    return true;
}

// Decodes the base64 text of the element AData into ABytes (reused); false when it is no base64.
bool DecodeChunk(const TXMLNode& AData, QByteArray& ABytes)
{
    QVarLengthArray<std::string_view, 4> pieces;
    TextPieces(AData, pieces);
    if (DecodePlainBase64(pieces, ABytes))
        return true;
    const QString base64 = AData.Text().simplified().remove(u' ');
    auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    ABytes = *decoded;
    return true;
}

} // namespace

TChunkAnswer::TChunkAnswer(const TXMLNode& ARoot, const QString& AName) : FName(AName)
{
    const QList<TXMLNode> fileElements = FileElements(ARoot);
    if (fileElements.isEmpty())
        RaiseLogged(QStringLiteral("Сервер не передал данные файла: ") + AName);
    FData = fileElements.first();
    FHasData = HasBase64Text(FData);
    if (FHasData) {
        FPartSize = AnswerAttr(ARoot, QStringLiteral("part_size"));
        int size = 0;
        FSizeValid = TryStrToInt(FPartSize, size, TIntForm::Trimmed);
        FSize = size;
    }
    FFinishedText = AnswerAttr(ARoot, QStringLiteral("finished"));
    try {
        FFinished = StrToBoolText(FFinishedText);
    } catch (const EConvertError&) {
        FFinishedValid = false;
    }
    FTime = AnswerAttr(ARoot, QStringLiteral("time"));
}

void TChunkAnswer::CheckFields() const
{
    if (!FSizeValid)
        (void)StrToInt(FPartSize, TIntForm::Trimmed);
    if (!FFinishedValid)
        (void)StrToBoolText(FFinishedText);
}

bool TChunkAnswer::Decode(QByteArray& ABytes, qint64 AMaxSize) const
{
    if (!DecodeChunk(FData, ABytes))
        return false;
    // A chunk must have the length its part_size gives and never more than was asked for,
    // whatever the server claims.
    const qint64 partSize = StrToInt(FPartSize, TIntForm::Trimmed);
    if (partSize != ABytes.size() || ABytes.size() > AMaxSize)
        throw Exception(QStringLiteral("Assertion failure: the chunk of %1 has %2 bytes, part_size %3, at most %4 asked")
                            .arg(FName)
                            .arg(ABytes.size())
                            .arg(partSize)
                            .arg(AMaxSize));
    return true;
}
