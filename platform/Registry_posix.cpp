// The registry store: one "Windows Registry Editor Version 5.00" text file per scope, read
// under a shared lock and replaced whole (TDurableFile) under an exclusive lock.
#include "platform/Registry.h"

#include "platform/DurableFile.h"
#include "platform/Exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QStringDecoder>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Registry {

namespace {

struct TStoredValue {
    QString Name;          // case as created; empty = the default value ("@")
    TRegValue Value;
    int RawKind = -1;      // hex(n) kind of a value type we do not model, kept as is
};

struct TStoredKey {
    QString Path;          // case as created, "\" separated, "" = the scope's root
    QList<TStoredValue> Values;

    TStoredValue* FindValue(const QString& AName)
    {
        for (TStoredValue& v : Values)
            if (v.Name.compare(AName, Qt::CaseInsensitive) == 0)
                return &v;
        return nullptr;
    }
};

// All keys of a store by folded path; parents sort before their children.
using TStore = QMap<QString, TStoredKey>;

QString Fold(const QString& APath) { return APath.toCaseFolded(); }

// "\Software\\X\" -> "Software\X".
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

// The key with its parents, created where missing; existing keys keep their case.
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

// Keys strictly below APath (folded), in order.
QList<QString> Descendants(const TStore& AStore, const QString& AFolded)
{
    QList<QString> result;
    const QString prefix = AFolded.isEmpty() ? QString() : AFolded + QLatin1Char('\\');
    for (auto it = AStore.lowerBound(prefix); it != AStore.end() && it.key().startsWith(prefix); ++it)
        if (!it.key().isEmpty())
            result.append(it.key());
    return result;
}

QString RootName(TRegScope AScope)
{
    return AScope == TRegScope::User ? QStringLiteral("HKEY_CURRENT_USER") : QStringLiteral("HKEY_LOCAL_MACHINE");
}

// ---- the text format ----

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

QString DecodeStoreText(const QByteArray& ABytes)
{
    if (ABytes.startsWith("\xFF\xFE")) { // exported by the system's own editor
        QStringDecoder decoder(QStringDecoder::Utf16LE);
        return decoder.decode(ABytes.mid(2));
    }
    if (ABytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(ABytes.mid(3));
    return QString::fromUtf8(ABytes);
}

// Parses a store leniently: blank lines, ";" comments, CRLF, "\" line continuations, a
// missing header and the import forms "[-key]" and "name"=- are accepted; lines that make no
// sense are skipped.
TStore Parse(const QByteArray& ABytes)
{
    TStore store;
    EnsureKey(store, QString());
    const QStringList rawLines = DecodeStoreText(ABytes).split(QLatin1Char('\n'));
    TStoredKey* current = nullptr;
    QString pending;
    for (qsizetype i = 0; i < rawLines.size(); ++i) {
        QString line = rawLines[i].trimmed();
        if (!pending.isEmpty()) {
            line = pending + line;
            pending.clear();
        }
        if (line.endsWith(QLatin1Char('\\')) && !line.startsWith(QLatin1Char('['))) {
            pending = line.chopped(1);
            if (i + 1 < rawLines.size())
                continue;
            line = pending;
            pending.clear();
        }
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            qsizetype close = line.lastIndexOf(QLatin1Char(']'));
            if (close < 0) {
                current = nullptr;
                continue;
            }
            QString path = line.mid(1, close - 1).trimmed();
            const bool remove = path.startsWith(QLatin1Char('-'));
            if (remove)
                path = path.mid(1);
            // The first part names the root (HKEY_CURRENT_USER...); the store is one root.
            qsizetype slash = path.indexOf(QLatin1Char('\\'));
            path = NormalizeKey(slash < 0 ? QString() : path.mid(slash + 1));
            if (remove) {
                const QString folded = Fold(path);
                for (const QString& k : Descendants(store, folded))
                    store.remove(k);
                if (!folded.isEmpty())
                    store.remove(folded);
                current = nullptr;
            } else {
                current = &EnsureKey(store, path);
            }
            continue;
        }
        if (!current)
            continue; // header line, or values of a key we could not read
        TStoredValue value;
        qsizetype pos = 0;
        if (line.startsWith(QLatin1Char('@'))) {
            pos = 1;
        } else if (!ParseQuoted(line, pos, value.Name)) {
            continue;
        }
        while (pos < line.size() && line[pos].isSpace())
            ++pos;
        if (pos >= line.size() || line[pos] != QLatin1Char('='))
            continue;
        bool remove = false;
        if (!ParseData(line.mid(pos + 1), value, remove))
            continue;
        TStoredValue* existing = current->FindValue(value.Name);
        if (remove) {
            if (existing)
                current->Values.removeIf([&](const TStoredValue& v) { return &v == existing; });
        } else if (existing) {
            existing->Value = value.Value;
            existing->RawKind = value.RawKind;
        } else {
            current->Values.append(value);
        }
    }
    return store;
}

// ---- the store file ----

QString HomeFolder()
{
    QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) {
        if (const struct passwd* pw = ::getpwuid(::geteuid()))
            home = pw->pw_dir;
    }
    return QFile::decodeName(home);
}

[[noreturn]] void RaiseStoreError(int AError, const QString& AFileName)
{
    throw EOSError(AError, QStringLiteral("Registry store %1: %2").arg(AFileName, SysErrorMessage(AError)));
}

class TLock {
public:
    // Opens (creating when AExclusive) the lock file beside the store and locks it. A reader
    // that cannot open it (a system store in a folder it may not write) reads without it:
    // stores are replaced by rename, so a read never sees half a file anyway.
    TLock(const QString& AStoreFile, bool AExclusive)
    {
        const QByteArray name = QFile::encodeName(AStoreFile + QStringLiteral(".lock"));
        FFd = ::open(name.constData(), (AExclusive ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0644);
        if (FFd < 0) {
            if (!AExclusive)
                return;
            RaiseStoreError(errno, AStoreFile);
        }
        while (::flock(FFd, AExclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::close(FFd);
            RaiseStoreError(error, AStoreFile);
        }
    }
    ~TLock()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

private:
    int FFd = -1;
};

// The last store read or written per file, reused while the file is the same one (inode,
// size and modification time in nanoseconds: every change renames a new file into place).
struct TCacheEntry {
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t Size = -1;
    struct timespec MTime = {0, 0};
    TStore Store;
};

QMutex CacheMutex;
QMap<QString, TCacheEntry> Cache;

bool SameFile(const TCacheEntry& AEntry, const struct stat& ASt)
{
    return AEntry.Dev == ASt.st_dev && AEntry.Ino == ASt.st_ino && AEntry.Size == ASt.st_size
        && AEntry.MTime.tv_sec == ASt.st_mtim.tv_sec && AEntry.MTime.tv_nsec == ASt.st_mtim.tv_nsec;
}

void Remember(const QString& AFileName, const struct stat& ASt, const TStore& AStore)
{
    QMutexLocker locker(&CacheMutex);
    TCacheEntry& entry = Cache[AFileName];
    entry.Dev = ASt.st_dev;
    entry.Ino = ASt.st_ino;
    entry.Size = ASt.st_size;
    entry.MTime = ASt.st_mtim;
    entry.Store = AStore;
}

// Reads the store under the lock the caller holds; an absent file is an empty store.
TStore Load(const QString& AFileName)
{
    const QByteArray name = QFile::encodeName(AFileName);
    int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            TStore empty;
            EnsureKey(empty, QString());
            return empty;
        }
        RaiseStoreError(errno, AFileName);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        RaiseStoreError(error, AFileName);
    }
    {
        QMutexLocker locker(&CacheMutex);
        auto it = Cache.constFind(AFileName);
        if (it != Cache.constEnd() && SameFile(it.value(), st)) {
            TStore store = it->Store;
            ::close(fd);
            return store;
        }
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        RaiseStoreError(EIO, AFileName);
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        RaiseStoreError(EIO, AFileName);
    file.close();
    TStore store = Parse(bytes);
    Remember(AFileName, st, store);
    return store;
}

// Writes the store durably (beside, flushed, renamed, folder flushed), keeping the mode of the
// file it replaces; a store that is a symbolic link (a managed profile) is written through to the
// link's target. Called under the exclusive lock.
void Save(TRegScope AScope, const QString& AFileName, const TStore& AStore)
{
    TDurableOptions options;
    options.NewMode = AScope == TRegScope::User ? 0600 : 0644;
    try {
        WriteFileDurably(AFileName, Serialize(AScope, AStore), options);
    } catch (const EOSError& e) {
        RaiseStoreError(e.ErrorCode(), AFileName);
    }
    struct stat st;
    if (::stat(QFile::encodeName(AFileName).constData(), &st) == 0)
        Remember(AFileName, st, AStore);
}

void EnsureStoreFolder(const QString& AFileName)
{
    const QString folder = QFileInfo(AFileName).absolutePath();
    const QByteArray path = QFile::encodeName(folder);
    struct stat st;
    if (::stat(path.constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            RaiseStoreError(ENOTDIR, AFileName);
        return;
    }
    if (!QDir().mkpath(folder))
        RaiseStoreError(errno ? errno : EACCES, AFileName);
}

template <typename F>
auto Read(TRegScope AScope, F AFunc)
{
    const QString fileName = StoreFileName(AScope);
    TLock lock(fileName, false);
    const TStore store = Load(fileName);
    return AFunc(store);
}

// Read-modify-write under the exclusive lock, so that concurrent writers lose no change.
// AFunc returns whether it changed the store; the file is rewritten only then.
template <typename F>
auto Modify(TRegScope AScope, F AFunc)
{
    const QString fileName = StoreFileName(AScope);
    EnsureStoreFolder(fileName);
    TLock lock(fileName, true);
    TStore store = Load(fileName);
    bool changed = false;
    auto result = AFunc(store, changed);
    if (changed)
        Save(AScope, fileName, store);
    return result;
}

const TStoredKey* FindKey(const TStore& AStore, const QString& AKey)
{
    auto it = AStore.constFind(Fold(NormalizeKey(AKey)));
    return it == AStore.constEnd() ? nullptr : &it.value();
}

} // namespace

QString StoreFileName(TRegScope AScope)
{
    if (AScope == TRegScope::User) {
        QString config = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
        if (config.isEmpty() || !config.startsWith(QLatin1Char('/')))
            config = HomeFolder() + QStringLiteral("/.config");
        return config + QStringLiteral("/ksclient/user.reg");
    }
    QString folder = QFile::decodeName(qgetenv("KS_SYSTEM_REGISTRY_DIR"));
    if (folder.isEmpty())
        folder = QStringLiteral("/etc/ksclient");
    return folder + QStringLiteral("/system.reg");
}

bool KeyExists(TRegScope AScope, const QString& AKey)
{
    return Read(AScope, [&](const TStore& AStore) { return FindKey(AStore, AKey) != nullptr; });
}

void CreateKey(TRegScope AScope, const QString& AKey)
{
    Modify(AScope, [&](TStore& AStore, bool& AChanged) {
        const QString path = NormalizeKey(AKey);
        AChanged = !AStore.contains(Fold(path));
        EnsureKey(AStore, path);
        return 0;
    });
}

bool DeleteKey(TRegScope AScope, const QString& AKey)
{
    const QString path = NormalizeKey(AKey);
    if (path.isEmpty())
        throw EOSError(EPERM, QStringLiteral("The root of the registry store cannot be deleted"));
    return Modify(AScope, [&](TStore& AStore, bool& AChanged) {
        const QString folded = Fold(path);
        if (!AStore.contains(folded))
            return false;
        for (const QString& k : Descendants(AStore, folded))
            AStore.remove(k);
        AStore.remove(folded);
        AChanged = true;
        return true;
    });
}

QStringList GetKeyNames(TRegScope AScope, const QString& AKey)
{
    return Read(AScope, [&](const TStore& AStore) {
        QStringList names;
        const QString folded = Fold(NormalizeKey(AKey));
        if (!AStore.contains(folded))
            return names;
        const qsizetype depth = folded.isEmpty() ? 0 : folded.count(QLatin1Char('\\')) + 1;
        for (const QString& k : Descendants(AStore, folded))
            if (k.count(QLatin1Char('\\')) == depth)
                names.append(LastPart(AStore.value(k).Path));
        return names;
    });
}

QStringList GetValueNames(TRegScope AScope, const QString& AKey)
{
    return Read(AScope, [&](const TStore& AStore) {
        QStringList names;
        if (const TStoredKey* key = FindKey(AStore, AKey))
            for (const TStoredValue& v : key->Values)
                names.append(v.Name);
        return names;
    });
}

std::optional<TRegValue> ReadValue(TRegScope AScope, const QString& AKey, const QString& AName)
{
    return Read(AScope, [&](const TStore& AStore) -> std::optional<TRegValue> {
        const TStoredKey* key = FindKey(AStore, AKey);
        if (!key)
            return std::nullopt;
        for (const TStoredValue& v : key->Values)
            if (v.Name.compare(AName, Qt::CaseInsensitive) == 0)
                return v.Value;
        return std::nullopt;
    });
}

void WriteValue(TRegScope AScope, const QString& AKey, const QString& AName, const TRegValue& AValue)
{
    TStoredValue value;
    value.Name = AName;
    switch (AValue.Type) {
    case TRegDataType::String:
    case TRegDataType::ExpandString:
        value.Value = {AValue.Type, AValue.Data.toString()};
        break;
    case TRegDataType::Integer:
        value.Value = {AValue.Type, static_cast<qint32>(AValue.Data.toLongLong())};
        break;
    case TRegDataType::Int64:
        value.Value = {AValue.Type, AValue.Data.toLongLong()};
        break;
    case TRegDataType::Binary:
        value.Value = {AValue.Type, AValue.Data.toByteArray()};
        break;
    case TRegDataType::None:
        throw EConvertError(QStringLiteral("A registry value needs a type"));
    }
    Modify(AScope, [&](TStore& AStore, bool& AChanged) {
        TStoredKey& key = EnsureKey(AStore, NormalizeKey(AKey));
        if (TStoredValue* existing = key.FindValue(AName)) {
            existing->Value = value.Value;
            existing->RawKind = -1;
        } else {
            key.Values.append(value);
        }
        AChanged = true;
        return 0;
    });
}

bool DeleteValue(TRegScope AScope, const QString& AKey, const QString& AName)
{
    return Modify(AScope, [&](TStore& AStore, bool& AChanged) {
        auto it = AStore.find(Fold(NormalizeKey(AKey)));
        if (it == AStore.end())
            return false;
        AChanged = it->Values.removeIf([&](const TStoredValue& v) { return v.Name.compare(AName, Qt::CaseInsensitive) == 0; }) > 0;
        return AChanged;
    });
}

void CopyKey(TRegScope AScope, const QString& AFromKey, const QString& AToKey)
{
    const QString from = NormalizeKey(AFromKey);
    const QString to = NormalizeKey(AToKey);
    Modify(AScope, [&](TStore& AStore, bool& AChanged) {
        const QString folded = Fold(from);
        if (!AStore.contains(folded))
            throw EOSError(ENOENT, QStringLiteral("Registry key not found: %1").arg(AFromKey));
        // A snapshot first: the target may lie below the source.
        QList<TStoredKey> source;
        source.append(AStore.value(folded));
        for (const QString& k : Descendants(AStore, folded))
            source.append(AStore.value(k));
        const qsizetype prefixLength = source.first().Path.size();
        for (const TStoredKey& key : source) {
            QString relative = key.Path.mid(prefixLength);
            if (relative.startsWith(QLatin1Char('\\')))
                relative = relative.mid(1);
            const QString target = to.isEmpty() ? relative : relative.isEmpty() ? to : to + QLatin1Char('\\') + relative;
            TStoredKey& copy = EnsureKey(AStore, target);
            for (const TStoredValue& v : key.Values) {
                if (TStoredValue* existing = copy.FindValue(v.Name)) {
                    existing->Value = v.Value;
                    existing->RawKind = v.RawKind;
                } else {
                    copy.Values.append(v);
                }
            }
        }
        AChanged = true;
        return 0;
    });
}

} // namespace Platform::Registry
