// The component's classes: the ORB provider with its SSL settings, the three service proxies
// (session provider, data-set provider, transact engine with its byte-block extension) and the
// SSL certificate provider that reads the client's settings.
#pragma once

#include "common/SrvLink_TLB.h"
#include "platform/com/ComObject.h"

// What the component's class-factory export answers (see ComGetClassObject). Never throws.
HRESULT SrvLinkGetClassObject(const CLSID* AClassID, const IID* AIID, void** AObject);
