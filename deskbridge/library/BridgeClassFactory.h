// The library as a class server: its own file, and the factories of its classes.
#pragma once

#include "kernel/ClientHostIntf.h"

#include <QString>

// The library's own file (dladdr on its code), or the test program's when the bridge is linked
// into one: the installation folder is its folder.
QString BridgeLibraryFileName();

// The class factories of the library's classes _LocalKernel (one instance), _RcpReference and
// _RcpDocument: what DllGetClassObject answers. Never throws.
HRESULT BridgeGetClassObject(const CLSID* AClassID, const IID* AIID, void** AObject);
