// The component's one export: the class factory of each of its classes.
#include "srvlink/SrvLinkClasses.h"

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* AClassID, const IID* AIID, void** AObject)
{
    return SrvLinkGetClassObject(AClassID, AIID, AObject);
}
