// The library as a class server.
#include "deskbridge/library/BridgeClassFactory.h"

#include "deskbridge/kernel/LocalKernel.h"
#include "deskbridge/objects/RcpObjects.h"

#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>

// Finds the binary holding this code by asking the loader about one of its own functions, and maps
// three class IDs to their creators for class-object requests.
QString BridgeLibraryFileName()
{
    Dl_info info{};
    // dladdr returns 0 on failure, not on success; the caller then gets a null string.
    if (::dladdr(reinterpret_cast<void*>(&BridgeLibraryFileName), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
}

HRESULT BridgeGetClassObject(const CLSID* AClassID, const IID* AIID, void** AObject)
{
    return ComGetClassObject(AClassID, AIID, AObject,
                             {{TLocalKernel::ClassID, CreateLocalKernel},
                              {TRcpReference::ClassID, ComCreatorOf<TRcpReference>()},
                              {TRcpDocument::ClassID, ComCreatorOf<TRcpDocument>()}});
}
