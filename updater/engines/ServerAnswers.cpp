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

// The value of each character in base64 text: 0..63 for the alphabet, Blank for an ASCII blank,
// Pad for "=", Bad for anything else.
enum : quint8 { Blank = 64, Pad = 65, Bad = 255 };
const std::array<quint8, 256>& Base64Values()
{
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
    return table;
}

// Decodes the plain form of base64 text, piece after piece, into bytes written from AOut on
// (room for every byte the text can give): the alphabet, blanks skipped, and one or two "=" that
// complete the last group, with no stray bits.
class TBase64Decoder {
public:
    explicit TBase64Decoder(uchar* AOut) : FOut(AOut) {}

    // False for a character outside the plain form or a pad out of place.
    bool Add(std::string_view APiece)
    {
        const auto* in = reinterpret_cast<const uchar*>(APiece.data());
        const auto* end = in + APiece.size();
        while (in != end) {
            if (FCount == 0 && !FPads) {
                in = AddWholeGroups(in, end);
                if (in == end)
                    break;
            }
            if (!AddOne(*in++))
                return false;
        }
        return true;
    }
    // Writes the bytes of the group the pads end; false when the text does not end a group
    // exactly or leaves stray bits.
    bool Finish()
    {
        if (!FPads)
            return FCount == 0;
        if (FCount + FPads != 4)
            return false;
        if (FCount == 2) {
            if (FGroup & 0xF)
                return false;
            *FOut++ = uchar(FGroup >> 4);
        } else {
            if (FGroup & 0x3)
                return false;
            *FOut++ = uchar(FGroup >> 10);
            *FOut++ = uchar(FGroup >> 2);
        }
        return true;
    }
    // Past the last byte written.
    uchar* End() const { return FOut; }

private:
    // Whole groups of four alphabet characters, the bulk of the text, four at a time; returns
    // where they end.
    const uchar* AddWholeGroups(const uchar* AIn, const uchar* AEnd)
    {
        const std::array<quint8, 256>& table = Base64Values();
        while (AEnd - AIn >= 4) {
            const quint32 a = table[AIn[0]], b = table[AIn[1]], c = table[AIn[2]], d = table[AIn[3]];
            if ((a | b | c | d) >= 64)
                break;
            const quint32 bits = a << 18 | b << 12 | c << 6 | d;
            FOut[0] = uchar(bits >> 16);
            FOut[1] = uchar(bits >> 8);
            FOut[2] = uchar(bits);
            FOut += 3;
            AIn += 4;
        }
        return AIn;
    }
    // One character at a time, where groups are broken by blanks or end in pads.
    bool AddOne(uchar AChar)
    {
        const quint8 v = Base64Values()[AChar];
        if (v < 64) {
            if (FPads)
                return false;
            FGroup = FGroup << 6 | v;
            if (++FCount == 4) {
                FOut[0] = uchar(FGroup >> 16);
                FOut[1] = uchar(FGroup >> 8);
                FOut[2] = uchar(FGroup);
                FOut += 3;
                FCount = 0;
                FGroup = 0;
            }
        } else if (v == Pad) {
            if (++FPads > 2)
                return false;
        } else if (v != Blank) {
            return false;
        }
        return true;
    }

    uchar* FOut;
    quint32 FGroup = 0;
    int FCount = 0;
    int FPads = 0;
};

// Decodes base64 text given in pieces into AOut, skipping ASCII blanks, in one pass and without
// a copy of the text; AOut keeps its capacity from call to call. Takes the plain form only
// (TBase64Decoder): false for anything else, which the general decoder then judges.
bool DecodePlainBase64(const QVarLengthArray<std::string_view, 4>& APieces, QByteArray& AOut)
{
    qsizetype total = 0;
    for (std::string_view piece : APieces)
        total += qsizetype(piece.size());
    AOut.resize(total / 4 * 3 + 3);
    TBase64Decoder decoder(reinterpret_cast<uchar*>(AOut.data()));
    for (std::string_view piece : APieces)
        if (!decoder.Add(piece))
            return false;
    if (!decoder.Finish())
        return false;
    AOut.resize(reinterpret_cast<char*>(decoder.End()) - AOut.data());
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
