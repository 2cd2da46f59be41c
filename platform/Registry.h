// The registry store: a typed key/value tree per scope, kept in the registry's own export
// format ("Windows Registry Editor Version 5.00") so an administrator can read and edit it.
//
// The user scope lives in $XDG_CONFIG_HOME/ksclient/user.reg (~/.config when unset); the system
// scope in the folder named by $KS_SYSTEM_REGISTRY_DIR (default /etc/ksclient), file system.reg.
// Key paths use "\" ("Software\ZEV\VKT2\2.3"), a leading "\" is ignored; keys and value names
// compare without regard to case and keep the case they were created with. Every read takes a
// shared lock on the lock file beside the store ("user.reg.lock"); every change reads, changes and
// rewrites the whole store beside it, flushes and renames it under an exclusive lock on that file,
// so neither a crash nor another process sees half a store and concurrent writers lose nothing.
// A missing store file is an empty store. Lines an editor left that make no sense are skipped (a
// damaged key line with the values under it; a last line cut off without its line end); text
// that is not UTF-8 is read in the client code page (the older "REGEDIT4" export); value types
// the store does not model (hex(7)...) read as Binary and are written back unchanged. A store
// that is a symbolic link is written through to the file it names.
// The default value of a key has the empty name.
// Functions are safe to call from any thread. Failures of the store file raise EOSError; a key
// or value name with a line break or NUL (it could not be read back) raises EConvertError.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace Platform {

enum class TRegScope { User, System };

enum class TRegDataType {
    None,         // absent
    String,       // REG_SZ: QString
    ExpandString, // REG_EXPAND_SZ: QString
    Integer,      // REG_DWORD: qint32 (stored as dword)
    Int64,        // REG_QWORD: qint64
    Binary,       // REG_BINARY: QByteArray
};

struct TRegValue {
    TRegDataType Type = TRegDataType::None;
    QVariant Data;
};

namespace Registry {

// The store file of a scope (for messages and tests).
QString StoreFileName(TRegScope AScope);

bool KeyExists(TRegScope AScope, const QString& AKey);
// Creates the key and its parents; nothing when it exists.
void CreateKey(TRegScope AScope, const QString& AKey);
// Deletes the key with everything below it; false when it did not exist.
bool DeleteKey(TRegScope AScope, const QString& AKey);
// Immediate sub-key names and value names, in the case they were created with.
QStringList GetKeyNames(TRegScope AScope, const QString& AKey);
QStringList GetValueNames(TRegScope AScope, const QString& AKey);

// The value, or nullopt when the key or the value is absent.
std::optional<TRegValue> ReadValue(TRegScope AScope, const QString& AKey, const QString& AName);
// Writes the value, creating the key when needed.
void WriteValue(TRegScope AScope, const QString& AKey, const QString& AName, const TRegValue& AValue);
bool DeleteValue(TRegScope AScope, const QString& AKey, const QString& AName);

// Copies a key with all its values and sub-keys to another path (created or merged into).
// Raises EOSError when the source key does not exist.
void CopyKey(TRegScope AScope, const QString& AFromKey, const QString& AToKey);

} // namespace Registry
} // namespace Platform
