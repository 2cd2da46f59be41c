// TRegistry on the registry store, and TKsRegistry's section rules and typed values.
#include "common/KsRegistry.h"

#include <QtEndian>
#include <cstring>

using Platform::TRegDataType;
using Platform::TRegScope;
using Platform::TRegValue;
namespace Registry = Platform::Registry;

namespace {

// Splitting on backslashes and dropping empty parts removes leading, trailing and doubled
// separators: "\Software\\App\" becomes "Software\App". A lone "\" becomes empty, and an empty
// path stands for the root itself in the methods below.
QString NormalKey(const QString& AKey) { return AKey.split(QLatin1Char('\\'), Qt::SkipEmptyParts).join(QLatin1Char('\\')); }

// Byte order is fixed to little-endian whatever the host, and ReadCurrency reverses it. The value
// 10000 (0x2710) is stored as 10 27 followed by six zero bytes.
QByteArray Int64Bytes(qint64 AValue)
{
    QByteArray bytes(sizeof AValue, Qt::Uninitialized);
    qToLittleEndian(AValue, bytes.data());
    return bytes;
}

QByteArray DoubleBytes(double AValue)
{
    qint64 bits = 0;
    // Copies the bit pattern, not the number: 1.5 becomes 0x3FF8000000000000, where a cast would
    // give 1.
    std::memcpy(&bits, &AValue, sizeof bits);
    return Int64Bytes(bits);
}

// Being noreturn, it lets the readers call it as a guard and carry on below without a return of
// their own.
[[noreturn]] void ReadError(const QString& AName)
{
    throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(AName));
}

} // namespace

void TRegistry::SetRootKey(TRegScope ARootKey)
{
    // The open path belongs to the old root, so it must not survive a switch. Setting the same
    // root again keeps the key open.
    if (ARootKey != FRootKey)
        CloseKey();
    FRootKey = ARootKey;
}

QString TRegistry::RootKeyName() const
{
    return FRootKey == TRegScope::System ? QStringLiteral("HKEY_LOCAL_MACHINE") : QStringLiteral("HKEY_CURRENT_USER");
}

// With "Software\App" open, "Sub" resolves to "Software\App\Sub", while "\Sub" resolves to "Sub"
// from the root.
QString TRegistry::FullKey(const QString& AKey) const
{
    if (AKey.startsWith(QLatin1Char('\\')) || !FOpen)
        return NormalKey(AKey);
    return NormalKey(FCurrentPath + QLatin1Char('\\') + AKey);
}

// The current key changes only after the lookup or creation has succeeded, so a failed open leaves
// the previously open key in place.
bool TRegistry::OpenKey(const QString& AKey, bool ACanCreate)
{
    const QString key = FullKey(AKey);
    // Cleared first, so that a plain "missing" result is not reported with the error of an earlier
    // call.
    FStoreFailure = {};
    try {
        // An empty path is the root and opens without asking the store.
        if (!key.isEmpty() && !Registry::KeyExists(FRootKey, key)) {
            if (!ACanCreate)
                return false;
            Registry::CreateKey(FRootKey, key);
        }
    } catch (const EOSError& e) {
        // Keeps the error number and file for RaiseCannotOpen; the handler below has only false to
        // give.
        FStoreFailure = {e.ErrorCode(), e.FileName()};
        return false;
    } catch (const Exception&) {
        return false;
    }
    FCurrentPath = key;
    FOpen = true;
    return true;
}

void TRegistry::CloseKey()
{
    FOpen = false;
    FCurrentPath.clear();
}

// The root counts as existing, and a store that raises counts as a missing key. StoreFailure is
// not updated here.
bool TRegistry::KeyExists(const QString& AKey) const
{
    const QString key = FullKey(AKey);
    try {
        return key.isEmpty() || Registry::KeyExists(FRootKey, key);
    } catch (const Exception&) {
        return false;
    }
}

bool TRegistry::DeleteKey(const QString& AKey)
{
    const QString key = FullKey(AKey);
    // The root itself is never deleted.
    if (key.isEmpty())
        return false;
    // Closes the open key when it is the deleted one or lies below it. The added backslash limits
    // the prefix test to whole names: deleting "Software\App" closes "Software\App\Sub" but not
    // "Software\App2".
    if (FOpen && (FCurrentPath.compare(key, Qt::CaseInsensitive) == 0 || FCurrentPath.startsWith(key + QLatin1Char('\\'), Qt::CaseInsensitive)))
        CloseKey();
    return Registry::DeleteKey(FRootKey, key);
}

// Has no handler, so an exception from the store reaches the caller, unlike in KeyExists.
bool TRegistry::ValueExists(const QString& AName) const
{
    return FOpen && Registry::ReadValue(FRootKey, FCurrentPath, AName).has_value();
}

bool TRegistry::DeleteValue(const QString& AName)
{
    // The right is tested before the store is touched: KEY_READ (0x20019) lacks bit 0x0002, so the
    // result is false.
    return FOpen && (FAccess & KEY_SET_VALUE) && Registry::DeleteValue(FRootKey, FCurrentPath, AName);
}

TRegDataType TRegistry::GetDataType(const QString& AName) const
{
    if (!FOpen)
        return TRegDataType::None;
    const std::optional<TRegValue> value = Registry::ReadValue(FRootKey, FCurrentPath, AName);
    return value ? value->Type : TRegDataType::None;
}

// The typed readers all fetch through here. No open key, no query right and no such value end in
// the same message; KEY_WRITE (0x20006), for instance, lacks bit 0x0001.
TRegValue TRegistry::GetData(const QString& AName) const
{
    std::optional<TRegValue> value;
    if (FOpen && (FAccess & KEY_QUERY_VALUE))
        value = Registry::ReadValue(FRootKey, FCurrentPath, AName);
    if (!value)
        throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(AName));
    return *value;
}

int TRegistry::ReadInteger(const QString& AName) const
{
    const TRegValue value = GetData(AName);
    // The stored type must match exactly; a number kept as a string is refused, not converted.
    if (value.Type != TRegDataType::Integer)
        ReadError(AName);
    return value.Data.toInt();
}

bool TRegistry::ReadBool(const QString& AName) const { return ReadInteger(AName) != 0; }

qint64 TRegistry::ReadCurrency(const QString& AName) const
{
    const TRegValue value = GetData(AName);
    const QByteArray bytes = value.Data.toByteArray();
    // The length is checked along with the type because the decoding below reads exactly 8 bytes.
    if (value.Type != TRegDataType::Binary || bytes.size() != 8)
        ReadError(AName);
    return qFromLittleEndian<qint64>(bytes.constData());
}

// Reverses DoubleBytes. ReadCurrency supplies the 8 raw bytes and the type and size checks, so its
// errors apply here too.
double TRegistry::ReadDouble(const QString& AName) const
{
    const qint64 bits = ReadCurrency(AName);
    double result = 0;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

double TRegistry::ReadFloat(const QString& AName) const { return ReadDouble(AName); }
// The date and time readers pass on the whole stored number; neither ReadDate nor ReadTime cuts
// off the other part.
TDateTime TRegistry::ReadDate(const QString& AName) const { return ReadDouble(AName); }
TDateTime TRegistry::ReadTime(const QString& AName) const { return ReadDouble(AName); }
TDateTime TRegistry::ReadDateTime(const QString& AName) const { return ReadDouble(AName); }

QString TRegistry::ReadString(const QString& AName) const
{
    const TRegValue value = GetData(AName);
    if (value.Type != TRegDataType::String && value.Type != TRegDataType::ExpandString)
        ReadError(AName);
    return value.Data.toString();
}

// An Int64 value is accepted as well and delivered as its 8 little-endian bytes.
int TRegistry::ReadBinaryData(const QString& AName, void* ABuffer, int ABufSize) const
{
    const TRegValue value = GetData(AName);
    QByteArray bytes;
    if (value.Type == TRegDataType::Binary)
        bytes = value.Data.toByteArray();
    else if (value.Type == TRegDataType::Int64)
        bytes = Int64Bytes(value.Data.toLongLong());
    else
        ReadError(AName);
    // Checked before copying, so a value that is too large leaves ABuffer untouched.
    if (bytes.size() > ABufSize)
        ReadError(AName);
    // memcpy must not be given a null pointer even for zero bytes, so an empty value skips it.
    if (!bytes.isEmpty())
        std::memcpy(ABuffer, bytes.constData(), size_t(bytes.size()));
    return int(bytes.size());
}

// The Write methods all end here. A store file error becomes ERegistryStoreError; a closed key, a
// missing set right or another Exception becomes a plain ERegistryException with the same text.
void TRegistry::PutData(const QString& AName, const TRegValue& AValue)
{
    const QString text = QStringLiteral("Failed to set data for '%1'").arg(AName);
    FStoreFailure = {};
    try {
        if (FOpen && (FAccess & KEY_SET_VALUE)) {
            Registry::WriteValue(FRootKey, FCurrentPath, AName, AValue);
            return;
        }
    } catch (const EOSError& e) {
        FStoreFailure = {e.ErrorCode(), e.FileName()};
        // Thrown from inside a handler, this is not caught by the handler that follows, so the
        // caller receives it with its details.
        throw ERegistryStoreError(text, FStoreFailure);
    } catch (const Exception&) {
    }
    throw ERegistryException(text);
}

void TRegistry::WriteInteger(const QString& AName, int AValue) { PutData(AName, {TRegDataType::Integer, QVariant(qint32(AValue))}); }
void TRegistry::WriteBool(const QString& AName, bool AValue) { WriteInteger(AName, AValue ? 1 : 0); }
void TRegistry::WriteFloat(const QString& AName, double AValue) { PutData(AName, {TRegDataType::Binary, DoubleBytes(AValue)}); }
void TRegistry::WriteCurrency(const QString& AName, qint64 AValue) { PutData(AName, {TRegDataType::Binary, Int64Bytes(AValue)}); }
void TRegistry::WriteDate(const QString& AName, TDateTime AValue) { WriteFloat(AName, AValue); }
void TRegistry::WriteTime(const QString& AName, TDateTime AValue) { WriteFloat(AName, AValue); }
void TRegistry::WriteDateTime(const QString& AName, TDateTime AValue) { WriteFloat(AName, AValue); }
void TRegistry::WriteString(const QString& AName, const QString& AValue) { PutData(AName, {TRegDataType::String, AValue}); }
void TRegistry::WriteExpandString(const QString& AName, const QString& AValue) { PutData(AName, {TRegDataType::ExpandString, AValue}); }

void TRegistry::WriteBinaryData(const QString& AName, const void* ABuffer, int ABufSize)
{
    // The QByteArray takes its own copy of the bytes, so ABuffer need not outlive the call.
    PutData(AName, {TRegDataType::Binary, QByteArray(static_cast<const char*>(ABuffer), ABufSize)});
}

// Sets names only and opens nothing. With the default root section, "App" leads to the key
// "\Software\App".
TKsRegistry TKsRegistry::CreateSection(const QString& ASection)
{
    TKsRegistry registry;
    registry.SetSection(ASection);
    return registry;
}

void TKsRegistry::SetRootSection(const QString& AValue)
{
    FRootSection = AValue;
    // KeyPath joins the root section and the section without a separator, so the backslash has to
    // be here. An empty root section stays empty, and the section then starts at the root.
    if (!FRootSection.isEmpty() && !FRootSection.endsWith(QLatin1Char('\\')))
        FRootSection += QLatin1Char('\\');
}

void TKsRegistry::SetTypeSection(TTypeSection AValue)
{
    FTypeSection = AValue;
    // A change of scope also closes the open key, through SetRootKey.
    FReg.SetRootKey(AValue == tHKEY_LOCAL_MACHINE ? TRegScope::System : TRegScope::User);
}

void TKsRegistry::SetTypeAccess(TTypeAccess AValue)
{
    // Skipping is sound from the start, because tKEY_ALL_ACCESS matches the mask FReg is
    // constructed with. A new mask applies to the next read or write without reopening the key.
    if (AValue == FTypeAccess)
        return;
    FTypeAccess = AValue;
    switch (AValue) {
    case tKEY_READ:
        FReg.SetAccess(TRegistry::KEY_READ);
        break;
    case tKEY_WRITE:
        FReg.SetAccess(TRegistry::KEY_WRITE);
        break;
    case tKEY_ALL_ACCESS:
        FReg.SetAccess(TRegistry::KEY_ALL_ACCESS);
        break;
    }
}

void TKsRegistry::Open()
{
    // Needed because a path without a leading backslash is resolved below the open key: with an
    // empty root section and section "App", a second Open would otherwise reach "App\App".
    Close();
    if (!FReg.OpenKey(KeyPath(), true))
        RaiseCannotOpen();
}

void TKsRegistry::RaiseCannotOpen() const
{
    const QString text = QStringLiteral("Impossible to open section in the registry, the path:  ") + FullPath();
    // OpenKey resets the failure on each call, so a nonzero error belongs to the open that has
    // just failed.
    if (FReg.StoreFailure().Error != 0)
        throw ERegistryStoreError(text, FReg.StoreFailure());
    throw Exception(text);
}

void TKsRegistry::Close() { FReg.CloseKey(); }

void TKsRegistry::OpenExisting()
{
    Close();
    bool exists = false;
    try {
        // Asks the store directly because FReg.KeyExists turns exceptions into false, which would
        // make an unreadable store look like a missing key.
        exists = Registry::KeyExists(FReg.RootKey(), NormalKey(KeyPath()));
    } catch (const Exception&) {
        exists = true; // let the open below report the failure
    }
    // For a missing key nothing is opened, and FReg.ValueExists then answers false.
    if (exists && !FReg.OpenKey(KeyPath(), false))
        RaiseCannotOpen();
}

bool TKsRegistry::ValueExists(const QString& AName) { return Has(AName); }

bool TKsRegistry::DeleteKey()
{
    // Closed first so that KeyPath is resolved from the root, as in Open.
    Close();
    return FReg.DeleteKey(KeyPath());
}

// Works on whatever key is open. A write leaves none open, so an Open or a read of an existing key
// has to come first.
bool TKsRegistry::DeleteValue(const QString& AName) { return FReg.DeleteValue(AName); }

void TKsRegistry::SetSectionWithRules(const QString& ASection)
{
    if (ASection.isEmpty())
        return;
    // Clearing the section makes KeyPath the root section alone. A key already open stays open
    // until the next Open or read.
    if (ASection.compare(QLatin1String("Empty"), Qt::CaseInsensitive) == 0)
        FSection.clear();
    else
        FSection = ASection;
}

bool TKsRegistry::Has(const QString& AName)
{
    // The key is reopened for each read, so a changed section or scope takes effect at once.
    OpenExisting();
    return FReg.ValueExists(AName);
}

// A missing key and a missing value give the same message, raised as a plain Exception.
void TKsRegistry::Require(const QString& AName)
{
    if (!Has(AName))
        throw Exception(QStringLiteral("Parameter ") + AName + QStringLiteral(" not found in the registry, the path: ") + FullPath());
}

template <typename TWrite>
void TKsRegistry::Write(TWrite AWrite)
{
    // Stays outside the try: when it raises, no key is open and there is nothing to close.
    Open();
    try {
        AWrite();
    } catch (...) {
        // Closes before rethrowing the same exception, so no key stays open after a failed write.
        Close();
        throw;
    }
    Close();
}

// Require has to run first, because it opens the key that FReg then reads; the same holds for Has
// below.
int TKsRegistry::ReadInteger(const QString& AName) { Require(AName); return FReg.ReadInteger(AName); }
// The default replaces only an absent value. One of another type still raises, here and in the
// other readers with a default.
int TKsRegistry::ReadInteger(const QString& AName, int ADefault) { return Has(AName) ? FReg.ReadInteger(AName) : ADefault; }
bool TKsRegistry::ReadBool(const QString& AName) { Require(AName); return FReg.ReadBool(AName); }
bool TKsRegistry::ReadBool(const QString& AName, bool ADefault) { return Has(AName) ? FReg.ReadBool(AName) : ADefault; }
double TKsRegistry::ReadFloat(const QString& AName) { Require(AName); return FReg.ReadFloat(AName); }
double TKsRegistry::ReadFloat(const QString& AName, double ADefault) { return Has(AName) ? FReg.ReadFloat(AName) : ADefault; }
qint64 TKsRegistry::ReadCurrency(const QString& AName) { Require(AName); return FReg.ReadCurrency(AName); }
qint64 TKsRegistry::ReadCurrency(const QString& AName, qint64 ADefault) { return Has(AName) ? FReg.ReadCurrency(AName) : ADefault; }
TDateTime TKsRegistry::ReadDate(const QString& AName) { Require(AName); return FReg.ReadDate(AName); }
TDateTime TKsRegistry::ReadDate(const QString& AName, TDateTime ADefault) { return Has(AName) ? FReg.ReadDate(AName) : ADefault; }
TDateTime TKsRegistry::ReadTime(const QString& AName) { Require(AName); return FReg.ReadTime(AName); }
TDateTime TKsRegistry::ReadTime(const QString& AName, TDateTime ADefault) { return Has(AName) ? FReg.ReadTime(AName) : ADefault; }
TDateTime TKsRegistry::ReadDateTime(const QString& AName) { Require(AName); return FReg.ReadDateTime(AName); }
TDateTime TKsRegistry::ReadDateTime(const QString& AName, TDateTime ADefault) { return Has(AName) ? FReg.ReadDateTime(AName) : ADefault; }
QString TKsRegistry::ReadString(const QString& AName) { Require(AName); return FReg.ReadString(AName); }
QString TKsRegistry::ReadString(const QString& AName, const QString& ADefault) { return Has(AName) ? FReg.ReadString(AName) : ADefault; }
int TKsRegistry::ReadBinaryData(const QString& AName, void* ABuffer, int ABufSize) { Require(AName); return FReg.ReadBinaryData(AName, ABuffer, ABufSize); }

// Capturing by reference is enough, since Write runs the lambda before it returns.
void TKsRegistry::WriteInteger(const QString& AName, int AValue) { Write([&] { FReg.WriteInteger(AName, AValue); }); }
void TKsRegistry::WriteBool(const QString& AName, bool AValue) { Write([&] { FReg.WriteBool(AName, AValue); }); }
void TKsRegistry::WriteFloat(const QString& AName, double AValue) { Write([&] { FReg.WriteFloat(AName, AValue); }); }
void TKsRegistry::WriteCurrency(const QString& AName, qint64 AValue) { Write([&] { FReg.WriteCurrency(AName, AValue); }); }
void TKsRegistry::WriteDate(const QString& AName, TDateTime AValue) { Write([&] { FReg.WriteDate(AName, AValue); }); }
void TKsRegistry::WriteTime(const QString& AName, TDateTime AValue) { Write([&] { FReg.WriteTime(AName, AValue); }); }
void TKsRegistry::WriteDateTime(const QString& AName, TDateTime AValue) { Write([&] { FReg.WriteDateTime(AName, AValue); }); }
void TKsRegistry::WriteString(const QString& AName, const QString& AValue) { Write([&] { FReg.WriteString(AName, AValue); }); }
void TKsRegistry::WriteExpandString(const QString& AName, const QString& AValue) { Write([&] { FReg.WriteExpandString(AName, AValue); }); }
void TKsRegistry::WriteBinaryData(const QString& AName, const void* ABuffer, int ABufSize)
{
    Write([&] { FReg.WriteBinaryData(AName, ABuffer, ABufSize); });
}
