// The registry store: one "Windows Registry Editor Version 5.00" text file per scope, read
// under a shared lock and replaced whole (TDurableFile) under an exclusive lock.
#include "platform/Registry.h"

#include "platform/DurableFile.h"
#include "platform/Exceptions.h"
#include "platform/RegistryText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Registry {

using namespace Platform::RegistryText;

namespace {


// Takes HOME from the environment first; only when it is unset or empty does the password entry of
// the effective user supply the folder. The result is empty when neither source has one.
QString HomeFolder()
{
    QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) {
        if (const struct passwd* pw = ::getpwuid(::geteuid()))
            home = pw->pw_dir;
    }
    return QFile::decodeName(home);
}

// Puts the store's file name and the system's error text into one EOSError. Callers copy errno
// before any close, since close may overwrite it.
[[noreturn]] void RaiseStoreError(int AError, const QString& AFileName)
{
    throw EOSError(AError, QStringLiteral("Registry store %1: %2").arg(AFileName, SysErrorMessage(AError)), AFileName);
}

// Holds a flock on a separate ".lock" file for the life of the object. The store itself cannot
// carry the lock: each save renames a new file into place, so a waiting process would end up with
// a lock on the replaced file. The lock file is left in place for the next user.
class TLock {
public:
    // Opens (creating when AExclusive) the lock file beside the store and locks it. A reader
    // that cannot open it (a system store in a folder it may not write) reads without it:
    // stores are replaced by rename, so a read never sees half a file anyway.
    TLock(const QString& AStoreFile, bool AExclusive)
    {
        const QByteArray name = QFile::encodeName(AStoreFile + QStringLiteral(".lock"));
        // Each TLock opens the file anew, and flock belongs to that open, so two threads of one
        // process exclude each other just as two processes do.
        FFd = ::open(name.constData(), (AExclusive ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0644);
        if (FFd < 0) {
            if (!AExclusive)
                return;
            RaiseStoreError(errno, AStoreFile);
        }
        while (::flock(FFd, AExclusive ? LOCK_EX : LOCK_SH) != 0) {
            // A signal interrupted the wait; the lock is not held yet, so ask again.
            if (errno == EINTR)
                continue;
            // The destructor does not run when a constructor throws, so the descriptor is closed
            // here, with errno saved first.
            int error = errno;
            ::close(FFd);
            RaiseStoreError(error, AStoreFile);
        }
    }
    ~TLock()
    {
        // Closing the descriptor drops the lock; -1 marks a reader that went on without one.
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
    // No real file has size -1, so a fresh entry matches nothing until Remember fills it.
    off_t Size = -1;
    struct timespec MTime = {0, 0};
    TStore Store;
};

// Guards Cache between threads. The file lock does not do that, because several readers can hold
// it shared at the same time.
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
            // Gives the empty store its root key, which users of a TStore rely on being there.
            EnsureKey(empty, QString());
            return empty;
        }
        RaiseStoreError(errno, AFileName);
    }
    struct stat st;
    // Asks the open descriptor, not the path, so the identity belongs to the very file that is
    // read below even if another one is renamed over the path meanwhile.
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        RaiseStoreError(error, AFileName);
    }
    {
        QMutexLocker locker(&CacheMutex);
        auto it = Cache.constFind(AFileName);
        if (it != Cache.constEnd() && SameFile(it.value(), st)) {
            // Copied while the mutex is held, because another thread may replace the entry as soon
            // as it is released. The caller can change its copy without touching the cache.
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
    // A partial read must not pass for a whole store: Modify would write the shortened content
    // back and lose the rest.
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
    // Mode for a store that does not exist yet: the user's store is readable by its owner alone,
    // the system store by everyone.
    options.NewMode = AScope == TRegScope::User ? 0600 : 0644;
    try {
        WriteFileDurably(AFileName, Serialize(AScope, AStore), options);
    } catch (const EOSError& e) {
        // Keeps the error code but names the store in the message, as the other failures here do.
        RaiseStoreError(e.ErrorCode(), AFileName);
    }
    struct stat st;
    // The store is already written at this point, so a failing stat only skips the caching and is
    // not reported. stat follows a symbolic link, as the open in Load does, so both see the same
    // file identity.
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

// Runs AFunc on a constant store while the shared lock is held and returns its result. Nothing is
// created on disk: without a folder or lock file AFunc sees an empty store. AFunc must not return
// pointers into the store, which dies with this call.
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
    // Must come before the lock, whose file lies in the same folder. Folder and lock file are
    // therefore created even when AFunc changes nothing.
    EnsureStoreFolder(fileName);
    TLock lock(fileName, true);
    // A store that cannot be read raises here, before anything is written, so it is not replaced
    // by an empty one.
    TStore store = Load(fileName);
    bool changed = false;
    // An exception from AFunc leaves the file as it was, since only the copy in memory was
    // changed. AFunc must not call Read or Modify for the same scope: the second lock would wait
    // for this one forever.
    auto result = AFunc(store, changed);
    if (changed)
        Save(AScope, fileName, store);
    return result;
}

// Looks a key up regardless of case and of extra separators. The pointer leads into AStore and is
// valid only while that store lives unchanged.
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
        // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask. With HOME=/home/u and no
        // such variable the result is /home/u/.config/ksclient/user.reg.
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
    CheckKeyName(AKey);
    Modify(AScope, [&](TStore& AStore, bool& AChanged) {
        const QString path = NormalizeKey(AKey);
        // Must be asked before EnsureKey, after which the key is there in any case. An existing
        // key thus causes no rewrite.
        AChanged = !AStore.contains(Fold(path));
        EnsureKey(AStore, path);
        // Modify keeps the result in a variable, so the function has to return something; the
        // value is not used.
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
        // Descendants returns a list of its own, so removing from the store does not disturb the
        // loop. It leaves out the key itself, which is removed after it.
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
        // Number of separators in the folded path of a direct child: 0 below the root, and for
        // "software\x" 1 + 1 = 2, so "software\x\y" is listed and "software\x\y\z" is not.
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

// A missing key and a missing value both give nullopt; an empty AName reads the default value.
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
    CheckKeyName(AKey);
    CheckValueName(AName);
    TStoredValue value;
    value.Name = AName;
    switch (AValue.Type) {
    case TRegDataType::String:
    case TRegDataType::ExpandString:
        value.Value = {AValue.Type, AValue.Data.toString()};
        break;
    case TRegDataType::Integer:
        // Keeps the low 32 bits as a signed number: 4294967295 is stored as -1.
        value.Value = {AValue.Type, static_cast<qint32>(AValue.Data.toLongLong())};
        break;
    case TRegDataType::Int64:
        value.Value = {AValue.Type, AValue.Data.toLongLong()};
        break;
    case TRegDataType::Binary:
        value.Value = {AValue.Type, AValue.Data.toByteArray()};
        break;
    case TRegDataType::None:
        // Raised before the lock is taken, so neither the folder nor the store is touched.
        throw EConvertError(QStringLiteral("A registry value needs a type"));
    }
    Modify(AScope, [&](TStore& AStore, bool& AChanged) {
        TStoredKey& key = EnsureKey(AStore, NormalizeKey(AKey));
        if (TStoredValue* existing = key.FindValue(AName)) {
            // Only the data is replaced; the name keeps the case it was created with.
            existing->Value = value.Value;
            // The new data has a type of its own, so the raw kind of the old value no longer
            // applies.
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
        // The key stays even when its last value goes. Without a match nothing is marked as
        // changed and the file is not rewritten.
        AChanged = it->Values.removeIf([&](const TStoredValue& v) { return v.Name.compare(AName, Qt::CaseInsensitive) == 0; }) > 0;
        return AChanged;
    });
}

// Merges the source with all keys below it into the target: values of the same name are
// overwritten, other values and keys already in the target stay.
void CopyKey(TRegScope AScope, const QString& AFromKey, const QString& AToKey)
{
    CheckKeyName(AToKey);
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
        // Cuts the source's path off each key. Copying "A\B" to "C", the length is 3, so "A\B\D"
        // leaves "\D", then "D", and goes to "C\D"; the source itself leaves "" and goes to "C".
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
                    // The raw kind travels with the data, so a value of a type not modelled here
                    // keeps its kind in the copy.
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
