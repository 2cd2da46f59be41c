// TParams: typed values, change listeners and their registry persistence.
#include "updater/params/RegParams.h"

#include "common/Utils.h"
#include "platform/MainThread.h"

namespace {

[[noreturn]] void RaiseNotFound(const QString& AName)
{
    throw Exception(QStringLiteral("Параметр ") + AName + QStringLiteral(" не найден"));
}

// Chooses the type of a parameter that SetValue is about to create. That type then stays with the
// name, since later values are converted to it. A type without a case here, such as a double,
// raises before anything is added to the list.
TParamType TypeOfValue(const QVariant& AValue)
{
    switch (AValue.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::Char:
    case QMetaType::UChar:
        return tpInteger;
    case QMetaType::QString:
        return tpString;
    case QMetaType::Bool:
        return tpBool;
    case QMetaType::LongLong:
    case QMetaType::Long:
        throw Exception(QStringLiteral("Параметр int64 пока не обрабатывается"));
    default:
        throw Exception(QStringLiteral("Неверный тип параметра"));
    }
}

// AValue as a value of AType, as the registry holds it.
QVariant AsType(const QVariant& AValue, TParamType AType)
{
    switch (AType) {
    case tpInteger: {
        bool ok = false;
        const qlonglong value = AValue.toLongLong(&ok);
        // A text that is no number stops here: "12" passes and gives 12, "abc" raises
        // EConvertError. A bool skips the check and becomes 1 or 0 below.
        if (!ok && AValue.typeId() != QMetaType::Bool)
            throw EConvertError(QStringLiteral("Could not convert variant of type (%1) into type (Integer)").arg(QString::fromLatin1(AValue.typeName())));
        return QVariant(qint32(AValue.typeId() == QMetaType::Bool ? (AValue.toBool() ? 1 : 0) : value));
    }
    case tpBool:
        // For a text, QVariant gives false when it is empty, "0" or "false" in any case, otherwise
        // true.
        return QVariant(AValue.toBool());
    case tpString:
        return QVariant(AValue.toString());
    case tpInt64:
        break;
    }
    return AValue;
}

} // namespace

TParams::TParams()
{
    Platform::AssertMainThread();
    FReg.SetRootSection(RegRootKeyPath);
    FReg.SetSection(QStringLiteral("Params"));
}

TParamData& TParams::Data(const QString& AName)
{
    // Uses find so that an unknown name raises instead of adding an empty entry.
    const auto it = FValueList.find(AName);
    if (it == FValueList.end())
        RaiseNotFound(AName);
    return it->second;
}

const TParamData& TParams::Data(const QString& AName) const
{
    const auto it = FValueList.find(AName);
    if (it == FValueList.end())
        RaiseNotFound(AName);
    return it->second;
}

QVariant TParams::GetValue(const QString& AName) const { return Data(AName).value; }

QStringList TParams::Names() const
{
    QStringList names;
    for (const auto& item : FValueList)
        names << item.first;
    return names;
}

void TParams::SetValue(const QString& AName, const QVariant& AValue)
{
    Platform::AssertMainThread();
    auto it = FValueList.find(AName);
    if (it != FValueList.end()) {
        TParamData& data = it->second;
        // Converted before comparing, so that like is compared with like: "5" set on an integer 5
        // is no change, and neither calls listeners nor writes.
        const QVariant value = AsType(AValue, data.vType);
        if (value == data.value)
            return;
        data.value = value;
        // Loops over a copy because a listener may add or remove listeners while it runs; one
        // removed meanwhile is still called this time. The new value is already stored, so
        // GetValue in a listener returns it.
        const QList<TClientParamsListener> listeners = data.listeners;
        for (TClientParamsListener listener : listeners)
            listener();
    } else {
        const TParamType type = TypeOfValue(AValue);
        it = FValueList.emplace(AName, TParamData{AsType(AValue, type), type, {}}).first;
    }
    // Reached after the listeners, so an exception from one leaves the value changed in memory but
    // not written.
    if (FMode == mdNormal)
        WriteValue(it->first, it->second);
}

void TParams::WriteValue(const QString& AName, const TParamData& AData)
{
    switch (AData.vType) {
    case tpInteger:
        FReg.WriteInteger(AName, AData.value.toInt());
        break;
    case tpBool:
        FReg.WriteBool(AName, AData.value.toBool());
        break;
    case tpString:
        FReg.WriteString(AName, AData.value.toString());
        break;
    case tpInt64:
        break;
    }
}

void TParams::addListener(const QString& AParamName, TClientParamsListener AListener)
{
    // The parameter must already exist, otherwise Data raises.
    TParamData& data = Data(AParamName);
    if (!data.listeners.contains(AListener))
        data.listeners.append(AListener);
}

void TParams::removeListener(const QString& AParamName, TClientParamsListener AListener)
{
    Data(AParamName).listeners.removeAll(AListener);
}

void TParams::Reset()
{
    const TParamMode mode = FMode;
    // While this mode is set, SetValue stores and notifies but writes nothing, so defaults do not
    // replace saved values.
    FMode = mdSetDefault;
    try {
        SetDefaults();
    } catch (...) {
        // Without this, a failure would leave later changes unsaved.
        FMode = mode;
        throw;
    }
    FMode = mode;
}

void TParams::Load()
{
    Platform::AssertMainThread();
    // Must come first: the loop reads only names already listed, by their types, and passes their
    // current values as defaults. Values read are assigned directly, so listeners are not called
    // and nothing is written back.
    Reset();
    for (auto& [name, data] : FValueList) {
        switch (data.vType) {
        case tpInteger:
            data.value = FReg.ReadInteger(name, data.value.toInt());
            break;
        case tpBool:
            data.value = FReg.ReadBool(name, data.value.toBool());
            break;
        case tpString:
            data.value = FReg.ReadString(name, data.value.toString());
            break;
        case tpInt64:
            break;
        }
    }
}
