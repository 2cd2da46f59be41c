// Classes in the registry store and object creation through it.
#include "platform/com/ComRegistry.h"

#include "platform/com/Module.h"

namespace Platform {

// Ties a class to the library file that serves it, through a per-class key in the registry store,
// and creates objects by following that link. Registration writes the key's default value and
// lookup reads it back. Creation then finds or loads the library, asks its exported entry point
// for a class factory and lets that factory make the object.
QString InprocServerKey(const CLSID& AClassID)
{
    return QStringLiteral("Software\\Classes\\CLSID\\%1\\InprocServer32").arg(GUIDToString(AClassID));
}

QString FindInprocServer(const CLSID& AClassID)
{
    const QString key = InprocServerKey(AClassID);
    // A user registration hides a system one. An absent, empty or non-string value in the user
    // scope falls through to the system scope.
    for (TRegScope scope : {TRegScope::User, TRegScope::System}) {
        const std::optional<TRegValue> value = Registry::ReadValue(scope, key, QString());
        if (value && (value->Type == TRegDataType::String || value->Type == TRegDataType::ExpandString)) {
            const QString file = value->Data.toString();
            if (!file.isEmpty())
                return file;
        }
    }
    return QString();
}

void RegisterInprocServer(TRegScope AScope, const CLSID& AClassID, const QString& AFileName)
{
    Registry::WriteValue(AScope, InprocServerKey(AClassID), QString(), TRegValue{TRegDataType::String, AFileName});
}

bool UnregisterInprocServer(TRegScope AScope, const CLSID& AClassID)
{
    // Names the class's own key, one level above the InprocServer32 key that registration writes.
    return Registry::DeleteKey(AScope, QStringLiteral("Software\\Classes\\CLSID\\%1").arg(GUIDToString(AClassID)));
}

HRESULT CoCreateInstance(const CLSID& AClassID, IUnknown* AOuter, const IID& AIID, void** AObject)
{
    // LoadLibrary and GetProcAddress report failure by throwing; ComSafeCall turns that into a
    // result code for the caller.
    return ComSafeCall([&]() -> HRESULT {
        if (!AObject)
            return E_POINTER;
        *AObject = nullptr;
        const QString file = FindInprocServer(AClassID);
        if (file.isEmpty())
            return REGDB_E_CLASSNOTREG;
        // Looking for a loaded copy first keeps repeated creations from adding a load each time.
        TModuleHandle module = GetModuleHandle(file);
        if (!module)
            module = LoadLibrary(file);
        const auto getClassObject = reinterpret_cast<TDllGetClassObject>(GetProcAddress(module, DllGetClassObjectName));
        ComPtr<IClassFactory> factory;
        const HRESULT hr = getClassObject(&AClassID, &IClassFactory::IID_, factory.ReleaseAndGetVoidAddressOf());
        if (Failed(hr))
            return hr;
        // Guards the call below against a factory function that reports success but hands back no
        // pointer.
        if (!factory)
            return E_NOINTERFACE;
        return factory->CreateInstance(AOuter, AIID, AObject);
    });
}

ComPtr<IUnknown> CreateComObject(const CLSID& AClassID)
{
    ComPtr<IUnknown> object;
    OleCheck(CoCreateInstance(AClassID, nullptr, IUnknown::IID_, object.ReleaseAndGetVoidAddressOf()));
    return object;
}

} // namespace Platform
