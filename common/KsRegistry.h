// Registry access: TRegistry, a key-at-a-time reader and writer on the registry store, and
// TKsRegistry, which opens its root section plus section and reads or writes typed values there.
#pragma once

#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Registry.h"

#include <QString>

// A registry value that is missing, of another type, or cannot be written.
class ERegistryException : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("ERegistryException"); }
};

// A key or value that could not be opened or written because the store file could not be read
// or written (a full or read-only home folder): with the store's error number and file.
class ERegistryStoreError : public ERegistryException {
public:
    ERegistryStoreError(const QString& AMessage, const Platform::TFileFailure& AFailure)
        : ERegistryException(AMessage), FFailure(AFailure)
    {
    }
    const Platform::TFileFailure& Failure() const { return FFailure; }

private:
    Platform::TFileFailure FFailure;
};

// One open key of a scope at a time, with the registry's value formats: Boolean as integer 0/1,
// floats, currency and date-times as 8-byte binary values. Reads of a missing value or a value of
// another type raise ERegistryException ("Failed to get data for '%s'", "Invalid data type for
// '%s'"); failed writes raise "Failed to set data for '%s'". Not shared between threads.
class TRegistry {
public:
    static constexpr quint32 KEY_QUERY_VALUE = 0x0001;
    static constexpr quint32 KEY_SET_VALUE = 0x0002;
    static constexpr quint32 KEY_READ = 0x20019;
    static constexpr quint32 KEY_WRITE = 0x20006;
    static constexpr quint32 KEY_ALL_ACCESS = 0xF003F;

    explicit TRegistry(quint32 AAccess = KEY_ALL_ACCESS) : FAccess(AAccess) {}

    Platform::TRegScope RootKey() const { return FRootKey; }
    // Switching the root closes the open key.
    void SetRootKey(Platform::TRegScope ARootKey);
    // "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
    QString RootKeyName() const;
    quint32 Access() const { return FAccess; }
    void SetAccess(quint32 AAccess) { FAccess = AAccess; }

    // The open key's path without leading "\"; empty when none is open.
    const QString& CurrentPath() const { return FCurrentPath; }
    bool HasCurrentKey() const { return FOpen; }

    // Opens AKey (from the root when it starts with "\" or no key is open, else below the open
    // key), creating it when ACanCreate. False when it is missing or cannot be created or read.
    bool OpenKey(const QString& AKey, bool ACanCreate);
    // Why the last OpenKey or write failed at the store file (Error 0: it did not, or not there).
    const Platform::TFileFailure& StoreFailure() const { return FStoreFailure; }
    void CloseKey();
    bool KeyExists(const QString& AKey) const;
    // Deletes the key with everything below it; false when it did not exist.
    bool DeleteKey(const QString& AKey);

    // Values of the open key; false when no key is open.
    bool ValueExists(const QString& AName) const;
    bool DeleteValue(const QString& AName);
    Platform::TRegDataType GetDataType(const QString& AName) const;

    int ReadInteger(const QString& AName) const;
    bool ReadBool(const QString& AName) const;
    double ReadFloat(const QString& AName) const;
    // Currency as the integer scaled by 10000.
    qint64 ReadCurrency(const QString& AName) const;
    TDateTime ReadDate(const QString& AName) const;
    TDateTime ReadTime(const QString& AName) const;
    TDateTime ReadDateTime(const QString& AName) const;
    // String or expandable string.
    QString ReadString(const QString& AName) const;
    // Copies the binary value into ABuffer; returns its size. Raises when it is larger than ABufSize.
    int ReadBinaryData(const QString& AName, void* ABuffer, int ABufSize) const;

    void WriteInteger(const QString& AName, int AValue);
    void WriteBool(const QString& AName, bool AValue);
    void WriteFloat(const QString& AName, double AValue);
    void WriteCurrency(const QString& AName, qint64 AValue);
    void WriteDate(const QString& AName, TDateTime AValue);
    void WriteTime(const QString& AName, TDateTime AValue);
    void WriteDateTime(const QString& AName, TDateTime AValue);
    void WriteString(const QString& AName, const QString& AValue);
    void WriteExpandString(const QString& AName, const QString& AValue);
    void WriteBinaryData(const QString& AName, const void* ABuffer, int ABufSize);

private:
    QString FullKey(const QString& AKey) const;
    Platform::TRegValue GetData(const QString& AName) const;
    double ReadDouble(const QString& AName) const;
    void PutData(const QString& AName, const Platform::TRegValue& AValue);

    Platform::TRegScope FRootKey = Platform::TRegScope::User;
    quint32 FAccess;
    QString FCurrentPath;
    bool FOpen = false;
    Platform::TFileFailure FStoreFailure;
};

enum TTypeSection { tHKEY_LOCAL_MACHINE, tHKEY_CURRENT_USER };
enum TTypeAccess { tKEY_ALL_ACCESS, tKEY_READ, tKEY_WRITE };

// The key RootSection + Section of the user (or machine) scope, with typed values. Readers open
// the key and leave it open; a key that does not exist yet is not created by reading, it reads as
// having no values. Writers open the key, creating it, and close it again even when the write
// fails. Failures raise Exception with the texts below; the store's own errors propagate.
class TKsRegistry {
public:
    TKsRegistry() = default;
    static TKsRegistry CreateSection(const QString& ASection);

    const QString& RootSection() const { return FRootSection; }
    // Appends "\" to a non-empty value that lacks it.
    void SetRootSection(const QString& AValue);
    const QString& Section() const { return FSection; }
    void SetSection(const QString& AValue) { FSection = AValue; }
    TTypeSection TypeSection() const { return FTypeSection; }
    void SetTypeSection(TTypeSection AValue);
    TTypeAccess TypeAccess() const { return FTypeAccess; }
    void SetTypeAccess(TTypeAccess AValue);
    TRegistry& Reg() { return FReg; }

    // Opens (creating) the key; raises "Impossible to open section in the registry, the path:  "
    // followed by the root key's name, the root section and the section (ERegistryStoreError
    // when the store file could not be read or written).
    void Open();
    void Close();
    bool ValueExists(const QString& AName);
    bool DeleteKey();
    // Deletes from the open key; false when none is open or the value is missing.
    bool DeleteValue(const QString& AName);
    // Empty: no change; "Empty" in any case: no section; anything else: the section.
    void SetSectionWithRules(const QString& ASection);

    // Without a default the value must exist, else "Parameter <name> not found in the registry,
    // the path: <root key name><root section><section>".
    int ReadInteger(const QString& AName);
    int ReadInteger(const QString& AName, int ADefault);
    bool ReadBool(const QString& AName);
    bool ReadBool(const QString& AName, bool ADefault);
    double ReadFloat(const QString& AName);
    double ReadFloat(const QString& AName, double ADefault);
    qint64 ReadCurrency(const QString& AName);
    qint64 ReadCurrency(const QString& AName, qint64 ADefault);
    TDateTime ReadDate(const QString& AName);
    TDateTime ReadDate(const QString& AName, TDateTime ADefault);
    TDateTime ReadTime(const QString& AName);
    TDateTime ReadTime(const QString& AName, TDateTime ADefault);
    TDateTime ReadDateTime(const QString& AName);
    TDateTime ReadDateTime(const QString& AName, TDateTime ADefault);
    QString ReadString(const QString& AName);
    QString ReadString(const QString& AName, const QString& ADefault);
    int ReadBinaryData(const QString& AName, void* ABuffer, int ABufSize);

    void WriteInteger(const QString& AName, int AValue);
    void WriteBool(const QString& AName, bool AValue);
    void WriteFloat(const QString& AName, double AValue);
    void WriteCurrency(const QString& AName, qint64 AValue);
    void WriteDate(const QString& AName, TDateTime AValue);
    void WriteTime(const QString& AName, TDateTime AValue);
    void WriteDateTime(const QString& AName, TDateTime AValue);
    void WriteString(const QString& AName, const QString& AValue);
    void WriteExpandString(const QString& AName, const QString& AValue);
    void WriteBinaryData(const QString& AName, const void* ABuffer, int ABufSize);

private:
    QString KeyPath() const { return FRootSection + FSection; }
    QString FullPath() const { return FReg.RootKeyName() + KeyPath(); }
    // Opens the key when it exists, else leaves none open.
    void OpenExisting();
    [[noreturn]] void RaiseCannotOpen() const;
    // Opens the key for reading; false when the value is absent (the key may be missing).
    bool Has(const QString& AName);
    void Require(const QString& AName);
    template <typename TWrite>
    void Write(TWrite AWrite);

    TRegistry FReg;
    QString FSection;
    TTypeSection FTypeSection = tHKEY_CURRENT_USER;
    TTypeAccess FTypeAccess = tKEY_ALL_ACCESS;
    QString FRootSection = QStringLiteral("\\Software\\");
};
