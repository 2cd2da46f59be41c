// The process-wide COM class registry and object creation from plug-in files.
#include "common/KsComObj.h"

#include "common/KsFileUtils.h"
#include "platform/Files.h"
#include "platform/com/ComRegistry.h"
#include "platform/com/Module.h"

#include <QDir>
#include <QHash>

namespace {

// Upper-cased "Library.Class" -> CLSID, and CLSID -> the file registered for it. They only grow.
QHash<QString, CLSID>& ClassNames()
{
    static QHash<QString, CLSID> map;
    return map;
}

QHash<CLSID, QString>& ClassLibraries()
{
    static QHash<CLSID, QString> map;
    return map;
}

QString NotRegisteredMessage(const QString& AName)
{
    return QStringLiteral("Класс ") + AName + QStringLiteral(" не зарегистрирован.");
}

} // namespace

void ProcessFiles(const QString& ADir, const QString& AMask)
{
    const QString mask = NormalizeFileName(AMask);
    QString folder = NormalizeFileName(ADir);
    if (!folder.isEmpty())
        folder += QLatin1Char('\\');
    // The matches live in the folder part of folder + mask ("libs\*.ocx" without a folder of its
    // own finds them in "libs"). A relative name is registered under its full path, taken against
    // the current folder now, so that a later load finds the same file whatever is current then.
    const QString matchFolder = Platform::ExtractFilePath(folder + mask);
    for (const Platform::TSearchRec& entry : Platform::FindFiles(folder + mask, Platform::faAnyFile)) {
        const QString fileName = matchFolder + entry.Name;
        RegisterTypeLibClasses(QDir::isRelativePath(Platform::ToNativePath(fileName)) ? Platform::ModulePath(fileName) : fileName);
    }
}

Platform::TTypeLibrary LoadTypeLibrary(const QString& AFileName)
{
    Platform::TTypeLibrary lib;
    const HRESULT hr = Platform::LoadTypeLib(AFileName, lib);
    if (Failed(hr))
        throw EOleSysError(ComErrorMessage(hr), hr);
    return lib;
}

void RegisterTypeLibClasses(const QString& AFileName)
{
    const Platform::TTypeLibrary lib = LoadTypeLibrary(AFileName);
    for (const Platform::TTypeDescription& type : lib.Types) {
        if (type.Kind != Platform::TTypeKind::CoClass)
            continue;
        ClassNames().insert((lib.Name + QLatin1Char('.') + type.Name).toUpper(), type.Guid);
        ClassLibraries().insert(type.Guid, AFileName);
    }
}

CLSID ResolveComObj(const QString& AName)
{
    const auto it = ClassNames().constFind(AName.toUpper());
    if (it == ClassNames().constEnd())
        throw EOleSysError(NotRegisteredMessage(AName), REGDB_E_CLASSNOTREG);
    return *it;
}

ComPtr<IUnknown> CreateComObj(const QString& AName) { return CreateComObjByClassID(ResolveComObj(AName)); }

ComPtr<IUnknown> CreateComObjByClassID(const CLSID& AClassID)
{
    QString fileName;
    if (FindComObjLibrary(AClassID, fileName))
        return CreateComObjFromLibrary(AClassID, fileName);
    try {
        return Platform::CreateComObject(AClassID);
    } catch (...) {
        // Whatever went wrong, the caller learns that the class cannot be had.
    }
    throw EOleSysError(NotRegisteredMessage(GUIDToString(AClassID)), REGDB_E_CLASSNOTREG);
}

bool FindComObjLibrary(const CLSID& AClassID, QString& AFileName)
{
    const auto it = ClassLibraries().constFind(AClassID);
    if (it == ClassLibraries().constEnd())
        return false;
    AFileName = *it;
    return true;
}

ComPtr<IUnknown> CreateComObjFromLibrary(const CLSID& AClassID, const QString& AFileName)
{
    try {
        Platform::TModuleHandle module = Platform::GetModuleHandle(AFileName);
        if (!module)
            module = Platform::LoadLibrary(AFileName);
        const auto getClassObject =
            reinterpret_cast<TDllGetClassObject>(Platform::GetProcAddress(module, DllGetClassObjectName));
        ComPtr<IClassFactory> factory;
        const HRESULT hr = getClassObject(&AClassID, &IClassFactory::IID_, factory.ReleaseAndGetVoidAddressOf());
        TakeComErrorInfo();
        if (Failed(hr) || !factory)
            throw EOleSysError(QStringLiteral("Не найдена подходящая class factory. Возможно, класс неправильно зарегистрирован"),
                               Failed(hr) ? hr : E_NOINTERFACE);
        ComPtr<IUnknown> object;
        OleCheck(factory->CreateInstance(nullptr, IUnknown::IID_, object.ReleaseAndGetVoidAddressOf()));
        return object;
    } catch (Exception& e) {
        e.SetMessage(e.Message() + QStringLiteral("\r\rОшибка при создании COM-объекта:\rБиблиотека: ") + AFileName
                     + QStringLiteral("\rКласс: ") + GUIDToString(AClassID));
        throw;
    }
}
