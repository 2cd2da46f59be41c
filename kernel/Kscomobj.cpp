// Client objects by class identifier: in-process classes first, then the class registry.
#include "kernel/Kscomobj.h"

#include "common/KsComObj.h"
#include "platform/com/ComRegistry.h"
#include "platform/MainThread.h"

namespace Kscomobj {
namespace {

struct TLocalClasses {
    QHash<QString, CLSID> Names; // upper-cased program ID -> class ID
    QHash<CLSID, TComCreator> Creators;
};

TLocalClasses& Local()
{
    static TLocalClasses classes;
    return classes;
}

} // namespace

void RegisterClass(const QString& AProgID, const CLSID& AClassID, TComCreator ACreator)
{
    Platform::AssertMainThread();
    Local().Names.insert(AProgID.toUpper(), AClassID);
    Local().Creators.insert(AClassID, std::move(ACreator));
}

void RegisterTypeLibrary(const Platform::TTypeLibrary& ALibrary, const QHash<QString, TComCreator>& ACreators)
{
    for (const Platform::TTypeDescription& type : ALibrary.Types) {
        if (type.Kind != Platform::TTypeKind::CoClass)
            continue;
        // A class without a creator here is known by name; its objects come from elsewhere.
        Local().Names.insert((ALibrary.Name + QLatin1Char('.') + type.Name).toUpper(), type.Guid);
        const auto it = ACreators.constFind(type.Name);
        if (it != ACreators.constEnd())
            Local().Creators.insert(type.Guid, *it);
    }
}

void UnregisterClasses()
{
    Local().Names.clear();
    Local().Creators.clear();
}

CLSID ResolveComObj(const QString& AName)
{
    if (AName.startsWith(QLatin1Char('{'))) {
        const CLSID classID = StringToGUID(AName);
        QString file;
        if (Local().Creators.contains(classID) || FindComObjLibrary(classID, file) || !Platform::FindInprocServer(classID).isEmpty())
            return classID;
        throw EOleSysError(QStringLiteral("Класс ") + AName + QStringLiteral(" не зарегистрирован."), REGDB_E_CLASSNOTREG);
    }
    const auto it = Local().Names.constFind(AName.toUpper());
    if (it != Local().Names.constEnd())
        return *it;
    return ::ResolveComObj(AName);
}

ComPtr<IUnknown> CreateComObj(const QString& AClassIdentifier)
{
    const CLSID classID = AClassIdentifier.startsWith(QLatin1Char('{')) ? StringToGUID(AClassIdentifier)
                                                                         : Kscomobj::ResolveComObj(AClassIdentifier);
    const auto it = Local().Creators.constFind(classID);
    if (it == Local().Creators.constEnd())
        return CreateComObjByClassID(classID);
    // A creator hands out a new object without references; the pointer takes the first one.
    ComPtr<IUnknown> object((*it)());
    if (!object)
        throw EOleSysError(ComErrorMessage(E_OUTOFMEMORY), E_OUTOFMEMORY);
    return object;
}

} // namespace Kscomobj
