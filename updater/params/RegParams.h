// TParams: a named, typed parameter set in memory, filled with defaults and then from the
// registry, that writes a value back to the registry whenever it changes.
#pragma once

#include "common/KsRegistry.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <map>

enum TParamMode {
    mdNormal,     // changes are written to the registry
    mdSetDefault, // changes stay in memory
};

enum TParamType { tpInteger, tpBool, tpString, tpInt64 };

// Called after the parameter's value has changed.
using TClientParamsListener = void (*)();

struct TParamData {
    QVariant value;
    TParamType vType = tpInteger;
    QList<TClientParamsListener> listeners;
};

// Main thread only. Failures raise Exception with the texts given below; registry errors
// propagate.
class TParams {
public:
    // Mode mdNormal; the registry key RegRootKeyPath + "Params".
    TParams();
    virtual ~TParams() = default;
    TParams(const TParams&) = delete;
    TParams& operator=(const TParams&) = delete;

    // Reset, then every parameter (in name order) from the registry with its value in memory as
    // the default; the reads write nothing and call no listener.
    virtual void Load();
    // Declares every parameter with its default without writing (mode mdSetDefault meanwhile;
    // the previous mode comes back also after an error).
    void Reset();

    // Raises "Параметр <name> не найден" for an unknown name.
    QVariant GetValue(const QString& AName) const;
    // A known name: nothing happens when the value equals the stored one; otherwise it is stored
    // (converted to the parameter's type; EConvertError when it does not convert) and the
    // listeners run in the order they were added. A new name takes its type from the value:
    // 8/16/32-bit integers, string or Boolean; a 64-bit integer raises "Параметр int64 пока не
    // обрабатывается", anything else "Неверный тип параметра". In mdNormal the stored value is
    // then written under the parameter's name.
    void SetValue(const QString& AName, const QVariant& AValue);
    // Adds a listener once (again: ignored); raises like GetValue for an unknown name.
    void addListener(const QString& AParamName, TClientParamsListener AListener);
    void removeListener(const QString& AParamName, TClientParamsListener AListener);

    QString CurrentSection() const { return FReg.Section(); }
    void SetCurrentSection(const QString& AValue) { FReg.SetSection(AValue); }
    TParamMode Mode() const { return FMode; }
    // The parameter names in their sorted order.
    QStringList Names() const;

protected:
    // Declares every parameter with its default through SetValue.
    virtual void SetDefaults() = 0;
    TKsRegistry& Reg() { return FReg; }

private:
    struct TNameLess {
        bool operator()(const QString& A, const QString& B) const { return A.compare(B, Qt::CaseInsensitive) < 0; }
    };
    TParamData& Data(const QString& AName);
    const TParamData& Data(const QString& AName) const;
    void WriteValue(const QString& AName, const TParamData& AData);

    TParamMode FMode = mdNormal;
    std::map<QString, TParamData, TNameLess> FValueList;
    TKsRegistry FReg;
};
