// Classes in the registry store: the library file a class is served from, and object creation
// through it (the ordinary way, for classes a library registered for itself).
#pragma once

#include "platform/Registry.h"
#include "platform/com/Com.h"

namespace Platform {

// "Software\Classes\CLSID\{...}\InprocServer32": its default value names the library file.
QString InprocServerKey(const CLSID& AClassID);
// The library file registered for a class, the user scope before the system scope; empty when
// the class is registered in neither.
QString FindInprocServer(const CLSID& AClassID);
void RegisterInprocServer(TRegScope AScope, const CLSID& AClassID, const QString& AFileName);
bool UnregisterInprocServer(TRegScope AScope, const CLSID& AClassID);

// Creates an object of a registered class from its library (loaded by path when not yet loaded,
// never unloaded). REGDB_E_CLASSNOTREG when the class is not registered; the failure of a load
// or of the library's factory otherwise, with its text left for TakeComErrorInfo. Never throws.
HRESULT CoCreateInstance(const CLSID& AClassID, IUnknown* AOuter, const IID& AIID, void** AObject);
// The same, raising EOleSysError on failure.
ComPtr<IUnknown> CreateComObject(const CLSID& AClassID);

} // namespace Platform
