// Client objects by class identifier: classes the kernel's packages serve themselves, then the
// classes of the COM class registry (type libraries of plug-in files).
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/TypeLib.h"

#include <QHash>
#include <QString>

namespace Kscomobj {

// Serves AProgID ("Library.Class", any case) with ACreator in this process. A later registration
// of the same name or class ID replaces the earlier one. Main thread.
void RegisterClass(const QString& AProgID, const CLSID& AClassID, TComCreator ACreator);
// Knows every coclass of ALibrary by its program ID; serves those ACreators names (by coclass
// name) in this process.
void RegisterTypeLibrary(const Platform::TTypeLibrary& ALibrary, const QHash<QString, TComCreator>& ACreators);
// Forgets the classes served in this process (tests and the end of the process).
void UnregisterClasses();

// The class ID of a program ID (or of a "{class ID}") known here, to the class registry or to the
// registry store. Raises EOleSysError "Класс <AName> не зарегистрирован." when none knows it.
CLSID ResolveComObj(const QString& AName);
// A new object of a class given as "{class ID}" or as a program ID. Raises EOleSysError when the
// class is unknown or the object cannot be made.
ComPtr<IUnknown> CreateComObj(const QString& AClassIdentifier);
// As above, asked for as T; raises EOleSysError E_NOINTERFACE when the object lacks it.
template <class T>
ComPtr<T> CreateComObjAs(const QString& AClassIdentifier)
{
    ComPtr<T> result = CreateComObj(AClassIdentifier).template As<T>();
    if (!result)
        throw EOleSysError(ComErrorMessage(E_NOINTERFACE), E_NOINTERFACE);
    return result;
}

} // namespace Kscomobj
