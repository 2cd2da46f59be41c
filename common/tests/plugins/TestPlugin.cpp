// A plug-in library for the class-loading tests; KS_PLUGIN_ORIGIN names the build.
#include "common/tests/plugins/TestObject.h"

#include "platform/com/ComObject.h"

namespace {

// One class serves both CLSID_Orb and CLSID_Unlisted; what tells two builds apart is the text
// KS_PLUGIN_ORIGIN had when each was compiled.
class TOrb final : public TComObject<ITestObject> {
public:
    const char* Origin() override { return KS_PLUGIN_ORIGIN; }
    HRESULT Fail() override
    {
        // The exception is turned into an HRESULT here, before it can cross the library's
        // boundary.
        return ComSafeCall([] { throw EAbort(QStringLiteral("stopped inside the library")); });
    }
};

class TBroken final : public TComObject<ITestObject> {
public:
    // No instance ever comes to exist, so Origin and Fail are there just to make the class
    // concrete.
    TBroken() { throw Exception(QStringLiteral("the object cannot be made")); }
    const char* Origin() override { return KS_PLUGIN_ORIGIN; }
    HRESULT Fail() override { return E_FAIL; }
};

} // namespace

#ifndef KS_PLUGIN_NO_EXPORT
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* AClassID, const IID* AIID, void** AObject)
{
    return ComGetClassObject(AClassID, AIID, AObject,
                             {{CLSID_Orb, ComCreatorOf<TOrb>()}, {CLSID_Broken, ComCreatorOf<TBroken>()},
                              {CLSID_Unlisted, ComCreatorOf<TOrb>()}});
}
#else
// In this build a lookup of DllGetClassObject finds nothing, though the library still exports a
// symbol.
extern "C" __attribute__((visibility("default"))) int KsPluginWithoutFactory() { return 1; }
#endif
