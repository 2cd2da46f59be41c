// GUID text forms, result-code texts, the per-thread error text and class factories.
#include "platform/com/Com.h"
#include "platform/com/ComObject.h"

// Converts GUIDs and result codes to text, carries error messages between caller and callee on one
// thread, and creates objects through class factories. ComGetClassObject finds a class and hands
// out a factory, whose CreateInstance runs the class's creator. Both run inside ComSafeCall, which
// clears LastErrorInfo and stores an exception's message there. OleCheck turns the failure back
// into an exception, so it must run on the same thread and before another ComSafeCall wipes the
// text.
bool TryStringToGUID(const QString& AText, GUID& AResult)
{
    return ComDetail::ParseGuid(reinterpret_cast<const char16_t*>(AText.utf16()), std::size_t(AText.size()), AResult);
}

GUID StringToGUID(const QString& AText)
{
    GUID g;
    if (!TryStringToGUID(AText, g))
        throw EOleSysError(ComErrorMessage(CO_E_CLASSSTRING), CO_E_CLASSSTRING);
    return g;
}

// The first two bytes of Data4 form the fourth group and the other six the fifth, in the order
// ParseGuid reads them, so the text converts back to the same GUID.
QString GUIDToString(const GUID& AGuid)
{
    return QString::asprintf("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(AGuid.Data1), unsigned(AGuid.Data2),
                             unsigned(AGuid.Data3), AGuid.Data4[0], AGuid.Data4[1], AGuid.Data4[2], AGuid.Data4[3], AGuid.Data4[4],
                             AGuid.Data4[5], AGuid.Data4[6], AGuid.Data4[7]);
}

QString ComErrorMessage(HRESULT AResult)
{
    switch (AResult) {
    case S_OK: return QStringLiteral("The operation completed successfully.");
    case E_NOTIMPL: return QStringLiteral("Not implemented");
    case E_NOINTERFACE: return QStringLiteral("No such interface supported");
    case E_POINTER: return QStringLiteral("Invalid pointer");
    case E_ABORT: return QStringLiteral("Operation aborted");
    case E_FAIL: return QStringLiteral("Unspecified error");
    case E_UNEXPECTED: return QStringLiteral("Catastrophic failure");
    case E_OUTOFMEMORY: return QStringLiteral("Not enough memory resources are available to complete this operation.");
    case E_INVALIDARG: return QStringLiteral("The parameter is incorrect.");
    case CLASS_E_NOAGGREGATION: return QStringLiteral("Class does not support aggregation (or class object is remote)");
    case CLASS_E_CLASSNOTAVAILABLE: return QStringLiteral("ClassFactory cannot supply requested class");
    case REGDB_E_CLASSNOTREG: return QStringLiteral("Class not registered");
    case CO_E_CLASSSTRING: return QStringLiteral("Invalid class string");
    case TYPE_E_INVDATAREAD: return QStringLiteral("Error reading the type library.");
    case TYPE_E_CANTLOADLIBRARY: return QStringLiteral("Error loading type library/DLL.");
    case STG_E_FILENOTFOUND: return QStringLiteral("The system cannot find the file specified.");
    // Codes without a case are shown as eight unsigned hexadecimal digits: S_FALSE gives "Error
    // 0x00000001".
    default: return QStringLiteral("Error 0x%1").arg(QString::number(quint32(AResult), 16).toUpper().rightJustified(8, u'0'));
    }
}

namespace {
thread_local QString LastErrorInfo;
}

void SetComErrorInfo(const QString& AMessage) noexcept
{
    // An exception leaving a noexcept function would end the process. ComSafeCall calls this from
    // its catch blocks, and can still return its result code when the text cannot be stored.
    try {
        LastErrorInfo = AMessage;
    } catch (...) {
    }
}

// Reading also clears, so a message is not reported again for a later failure.
QString TakeComErrorInfo() { return std::exchange(LastErrorInfo, QString()); }

void OleCheck(HRESULT AResult)
{
    // Success codes other than S_OK, such as S_FALSE, pass too, and the stored text is left alone.
    if (Succeeded(AResult))
        return;
    QString message = TakeComErrorInfo();
    if (message.isEmpty())
        message = ComErrorMessage(AResult);
    throw EOleSysError(message, AResult);
}

HRESULT TClassFactory::CreateInstance(IUnknown* AOuter, const IID& AIID, void** AObject)
{
    return ComSafeCall([&]() -> HRESULT {
        if (!AObject)
            return E_POINTER;
        *AObject = nullptr;
        if (AOuter)
            return CLASS_E_NOAGGREGATION;
        // Holds a reference during QueryInterface and drops it on return, so after a failed query
        // nothing here keeps the object.
        const ComPtr<IUnknown> object(FCreator());
        if (!object)
            return E_OUTOFMEMORY;
        return object->QueryInterface(AIID, AObject);
    });
}

HRESULT ComGetClassObject(const CLSID* AClassID, const IID* AIID, void** AObject, std::initializer_list<TComClassEntry> AClasses)
{
    return ComSafeCall([&]() -> HRESULT {
        if (!AClassID || !AIID || !AObject)
            return E_POINTER;
        *AObject = nullptr;
        // The first entry with the class ID wins. Each call makes a new factory; none is cached.
        for (const TComClassEntry& entry : AClasses) {
            if (entry.ClassID == *AClassID) {
                const ComPtr<IClassFactory> factory(new TClassFactory(entry.Creator));
                return factory->QueryInterface(*AIID, AObject);
            }
        }
        return CLASS_E_CLASSNOTAVAILABLE;
    });
}
