// The registry store's text format: parse and write.
#include "platform/RegistryText.h"

#include "platform/CodePage.h"
#include "platform/Exceptions.h"

#include <QStringList>
#include <QtEndian>

namespace Platform::RegistryText {

TStoredValue* TStoredKey::FindValue(const QString& AName)
{
    for (TStoredValue& v : Values)
        if (v.Name.compare(AName, Qt::CaseInsensitive) == 0)
            return &v;
    return nullptr;
}

QString Fold(const QString& APath) { return APath.toCaseFolded(); }

QString NormalizeKey(const QString& AKey)
{
    QStringList parts = AKey.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('\\'));
}

QString ParentOf(const QString& APath)
{
    qsizetype slash = APath.lastIndexOf(QLatin1Char('\\'));
    return slash < 0 ? QString() : APath.left(slash);
}

QString LastPart(const QString& APath) { return APath.mid(APath.lastIndexOf(QLatin1Char('\\')) + 1); }

TStoredKey& EnsureKey(TStore& AStore, const QString& APath)
{
    const QString folded = Fold(APath);
    auto it = AStore.find(folded);
    if (it != AStore.end())
        return it.value();
    QString path = APath;
    if (!APath.isEmpty()) {
        const QString parent = ParentOf(APath);
        TStoredKey& parentKey = EnsureKey(AStore, parent);
        path = parentKey.Path.isEmpty() ? LastPart(APath) : parentKey.Path + QLatin1Char('\\') + LastPart(APath);
    }
    TStoredKey& key = AStore[folded];
    key.Path = path;
    return key;
}

QList<QString> Descendants(const TStore& AStore, const QString& AFolded)
{
    QList<QString> result;
    const QString prefix = AFolded.isEmpty() ? QString() : AFolded + QLatin1Char('\\');
    for (auto it = AStore.lowerBound(prefix); it != AStore.end() && it.key().startsWith(prefix); ++it)
        if (!it.key().isEmpty())
            result.append(it.key());
    return result;
}

namespace {

// A name holding a line break or NUL cannot stand on one line of the text.
bool BreaksLine(const QString& AName)
{
    return AName.contains(QLatin1Char('\n')) || AName.contains(QLatin1Char('\r')) || AName.contains(QChar(0));
}

QString RootName(TRegScope AScope)
{
    return AScope == TRegScope::User ? QStringLiteral("HKEY_CURRENT_USER") : QStringLiteral("HKEY_LOCAL_MACHINE");
}

QString EscapeString(const QString& AText)
{
    QString out = AText;
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QString HexBytes(const QByteArray& ABytes)
{
    QString out;
    out.reserve(ABytes.size() * 3);
    for (qsizetype i = 0; i < ABytes.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        out += QString::asprintf("%02x", static_cast<unsigned char>(ABytes[i]));
    }
    return out;
}

QByteArray Utf16Bytes(const QString& AText)
{
    QByteArray out;
    out.reserve((AText.size() + 1) * 2);
    for (QChar c : AText) {
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    out.append('\0');
    out.append('\0');
    return out;
}

QString FromUtf16Bytes(const QByteArray& ABytes)
{
    QString text;
    for (qsizetype i = 0; i + 1 < ABytes.size(); i += 2) {
        char16_t c = static_cast<char16_t>(static_cast<unsigned char>(ABytes[i]) | (static_cast<unsigned char>(ABytes[i + 1]) << 8));
        if (c == 0)
            break;
        text.append(QChar(c));
    }
    return text;
}

QString FormatData(const TStoredValue& AValue)
{
    const QVariant& data = AValue.Value.Data;
    if (AValue.RawKind >= 0)
        return QStringLiteral("hex(%1):").arg(AValue.RawKind, 0, 16) + HexBytes(data.toByteArray());
    switch (AValue.Value.Type) {
    case TRegDataType::String: {
        const QString text = data.toString();
        // Line breaks and NULs cannot stand in a quoted line: such a string is written in its
        // binary form (hex(1), UTF-16LE), which the format defines for the same type.
        if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QChar(0)))
            return QStringLiteral("hex(1):") + HexBytes(Utf16Bytes(text));
        return EscapeString(text);
    }
    case TRegDataType::ExpandString:
        return QStringLiteral("hex(2):") + HexBytes(Utf16Bytes(data.toString()));
    case TRegDataType::Integer:
        return QStringLiteral("dword:") + QString::asprintf("%08x", static_cast<quint32>(data.toInt()));
    case TRegDataType::Int64: {
        QByteArray bytes(8, '\0');
        qToLittleEndian<qint64>(data.toLongLong(), bytes.data());
        return QStringLiteral("hex(b):") + HexBytes(bytes);
    }
    case TRegDataType::Binary:
        return QStringLiteral("hex:") + HexBytes(data.toByteArray());
    case TRegDataType::None:
        break;
    }
    return QStringLiteral("hex(0):");
}


// Reads a quoted string starting at APos (at the opening quote); APos ends after the closing one.
bool ParseQuoted(const QString& ALine, qsizetype& APos, QString& AResult)
{
    if (APos >= ALine.size() || ALine[APos] != QLatin1Char('"'))
        return false;
    AResult.clear();
    for (qsizetype i = APos + 1; i < ALine.size(); ++i) {
        QChar c = ALine[i];
        if (c == QLatin1Char('\\') && i + 1 < ALine.size() && (ALine[i + 1] == QLatin1Char('\\') || ALine[i + 1] == QLatin1Char('"'))) {
            AResult += ALine[++i];
        } else if (c == QLatin1Char('"')) {
            APos = i + 1;
            return true;
        } else {
            AResult += c;
        }
    }
    return false;
}

bool ParseHex(const QString& AText, QByteArray& AResult)
{
    AResult.clear();
    const QString trimmed = AText.trimmed();
    if (trimmed.isEmpty())
        return true;
    for (const QString& part : trimmed.split(QLatin1Char(','))) {
        bool ok = false;
        const QString byte = part.trimmed();
        if (byte.isEmpty() || byte.size() > 2)
            return false;
        uint value = byte.toUInt(&ok, 16);
        if (!ok)
            return false;
        AResult.append(static_cast<char>(value));
    }
    return true;
}

// Parses the data after "=": true when understood; ADelete for "-".
bool ParseData(const QString& AText, TStoredValue& AValue, bool& ADelete)
{
    ADelete = false;
    const QString text = AText.trimmed();
    if (text == QLatin1String("-")) {
        ADelete = true;
        return true;
    }
    if (text.startsWith(QLatin1Char('"'))) {
        qsizetype pos = 0;
        QString value;
        if (!ParseQuoted(text, pos, value) || !text.mid(pos).trimmed().isEmpty())
            return false;
        AValue.Value = {TRegDataType::String, value};
        return true;
    }
    if (text.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        bool ok = false;
        const QString digits = text.mid(6).trimmed();
        quint32 value = digits.toUInt(&ok, 16);
        if (!ok || digits.size() > 8)
            return false;
        AValue.Value = {TRegDataType::Integer, static_cast<qint32>(value)};
        return true;
    }
    int kind = 3; // "hex:" is REG_BINARY
    qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    const QString head = text.left(colon).trimmed().toLower();
    if (head.startsWith(QLatin1String("hex(")) && head.endsWith(QLatin1Char(')'))) {
        bool ok = false;
        kind = head.mid(4, head.size() - 5).toInt(&ok, 16);
        if (!ok)
            return false;
    } else if (head != QLatin1String("hex")) {
        return false;
    }
    QByteArray bytes;
    if (!ParseHex(text.mid(colon + 1), bytes))
        return false;
    switch (kind) {
    case 1:
        AValue.Value = {TRegDataType::String, FromUtf16Bytes(bytes)};
        break;
    case 2:
        AValue.Value = {TRegDataType::ExpandString, FromUtf16Bytes(bytes)};
        break;
    case 3:
        AValue.Value = {TRegDataType::Binary, bytes};
        break;
    case 4:
        if (bytes.size() != 4)
            return false;
        AValue.Value = {TRegDataType::Integer, qFromLittleEndian<qint32>(bytes.constData())};
        break;
    case 0xb:
        if (bytes.size() != 8)
            return false;
        AValue.Value = {TRegDataType::Int64, qFromLittleEndian<qint64>(bytes.constData())};
        break;
    default:
        // Types we do not model (multi-strings, big-endian dwords...) read as binary and are
        // written back as they came.
        AValue.Value = {TRegDataType::Binary, bytes};
        AValue.RawKind = kind;
        break;
    }
    return true;
}

} // namespace

QByteArray Serialize(TRegScope AScope, const TStore& AStore)
{
    QString text = QStringLiteral("Windows Registry Editor Version 5.00\n");
    for (const TStoredKey& key : AStore) {
        if (key.Path.isEmpty() && key.Values.isEmpty())
            continue;
        text += QLatin1String("\n[") + RootName(AScope);
        if (!key.Path.isEmpty())
            text += QLatin1Char('\\') + key.Path;
        text += QLatin1String("]\n");
        for (const TStoredValue& value : key.Values) {
            text += value.Name.isEmpty() ? QStringLiteral("@") : EscapeString(value.Name);
            text += QLatin1Char('=') + FormatData(value) + QLatin1Char('\n');
        }
    }
    return text.toUtf8();
}

void CheckKeyName(const QString& APath)
{
    if (BreaksLine(APath))
        throw EConvertError(QStringLiteral("A registry key name cannot hold a line break or NUL: %1").arg(APath));
}

void CheckValueName(const QString& AName)
{
    if (BreaksLine(AName))
        throw EConvertError(QStringLiteral("A registry value name cannot hold a line break or NUL: %1").arg(AName));
}

namespace {

// The text's complete lines. Whatever follows the last line end was cut off while being written:
// a value read from it would be a shortened one ("dword:00", half a hex list) that the next write
// would keep. The cut is dropped before the text is decoded: a cut inside a multi-byte character
// would make the whole store invalid UTF-8 and have every earlier line read in the client code page.
QStringList CompleteLines(const QByteArray& ABytes)
{
    QByteArray whole = ABytes;
    const bool utf16 = ABytes.startsWith("\xFF\xFE") || ABytes.startsWith("\xFE\xFF");
    if (!utf16)
        whole.truncate(ABytes.lastIndexOf('\n') + 1);
    const QString text = DecodeLocalText(whole);
    QStringList rawLines = text.split(QLatin1Char('\n'));
    rawLines.removeLast();
    return rawLines;
}

// The lines trimmed, with a line that ends in "\" (not a key line) joined to the next one.
QStringList JoinContinuations(const QStringList& ARawLines)
{
    QStringList lines;
    QString pending;
    for (qsizetype i = 0; i < ARawLines.size(); ++i) {
        QString line = ARawLines[i].trimmed();
        if (!pending.isEmpty()) {
            line = pending + line;
            pending.clear();
        }
        if (line.endsWith(QLatin1Char('\\')) && !line.startsWith(QLatin1Char('['))) {
            pending = line.chopped(1);
            if (i + 1 < ARawLines.size())
                continue;
            line = pending;
            pending.clear();
        }
        lines.append(line);
    }
    return lines;
}

// A key line ("[root\path]" or "[-root\path]"): the key made current, or a removed (or
// unreadable) one, which takes no values: null then.
TStoredKey* ApplyKeyLine(TStore& AStore, const QString& ALine)
{
    qsizetype close = ALine.lastIndexOf(QLatin1Char(']'));
    if (close < 0)
        return nullptr;
    QString path = ALine.mid(1, close - 1).trimmed();
    const bool remove = path.startsWith(QLatin1Char('-'));
    if (remove)
        path = path.mid(1);
    // The first part names the root (HKEY_CURRENT_USER...); the store is one root.
    qsizetype slash = path.indexOf(QLatin1Char('\\'));
    path = NormalizeKey(slash < 0 ? QString() : path.mid(slash + 1));
    if (!remove)
        return &EnsureKey(AStore, path);
    const QString folded = Fold(path);
    for (const QString& k : Descendants(AStore, folded))
        AStore.remove(k);
    if (!folded.isEmpty())
        AStore.remove(folded);
    return nullptr;
}

// A line that is no value line but ends like a key line: a key line damaged in front (a stray
// character, NUL bytes, the "[" lost).
bool IsDamagedKeyLine(const QString& ALine)
{
    QString end = ALine;
    while (end.endsWith(QChar(0)))
        end.chop(1);
    return end.endsWith(QLatin1Char(']'));
}

// A value line ("name"=data, @=data, "name"=-) applied to AKey; a line that cannot be read is skipped.
void ApplyValueLine(TStoredKey& AKey, const QString& ALine)
{
    TStoredValue value;
    qsizetype pos = 0;
    if (ALine.startsWith(QLatin1Char('@'))) {
        pos = 1;
    } else if (!ParseQuoted(ALine, pos, value.Name)) {
        return;
    }
    while (pos < ALine.size() && ALine[pos].isSpace())
        ++pos;
    if (pos >= ALine.size() || ALine[pos] != QLatin1Char('='))
        return;
    bool remove = false;
    if (!ParseData(ALine.mid(pos + 1), value, remove))
        return;
    TStoredValue* existing = AKey.FindValue(value.Name);
    if (remove) {
        if (existing)
            AKey.Values.removeIf([&](const TStoredValue& v) { return &v == existing; });
    } else if (existing) {
        existing->Value = value.Value;
        existing->RawKind = value.RawKind;
    } else {
        AKey.Values.append(value);
    }
}

} // namespace

TStore Parse(const QByteArray& ABytes)
{
    TStore store;
    EnsureKey(store, QString());
    TStoredKey* current = nullptr;
    for (const QString& line : JoinContinuations(CompleteLines(ABytes))) {
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            current = ApplyKeyLine(store, line);
            continue;
        }
        if (!line.startsWith(QLatin1Char('"')) && !line.startsWith(QLatin1Char('@'))) {
            // Not a value line: the header ("Windows Registry Editor Version 5.00", "REGEDIT4"),
            // noise, or a damaged key line, whose values belong to that key, not to the one
            // above, so they are skipped with it.
            if (IsDamagedKeyLine(line))
                current = nullptr;
            continue;
        }
        if (current) // else values of a key we could not read
            ApplyValueLine(*current, line);
    }
    return store;
}

} // namespace Platform::RegistryText
