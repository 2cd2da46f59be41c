// The interface of the test plug-ins' objects, shared by the plug-ins and the tests.
#pragma once

#include "platform/com/Com.h"

// CLSIDs the test libraries declare.
inline constexpr CLSID CLSID_Orb = MakeGuid("{6B1F4A10-3C2D-4E5F-8A9B-0C1D2E3F4A01}");       // ServLib.Orb and OtherLib.Orb
inline constexpr CLSID CLSID_Broken = MakeGuid("{6B1F4A10-3C2D-4E5F-8A9B-0C1D2E3F4A02}");    // ServLib.Broken: its constructor fails
inline constexpr CLSID CLSID_Unlisted = MakeGuid("{6B1F4A10-3C2D-4E5F-8A9B-0C1D2E3F4A03}");  // served by ServLib, not in its type library
inline constexpr CLSID CLSID_NoExport = MakeGuid("{6B1F4A10-3C2D-4E5F-8A9B-0C1D2E3F4A04}");  // NoExport.Thing: the library has no export

struct ITestObject : IUnknown {
    static constexpr IID IID_ = MakeGuid("{6B1F4A10-3C2D-4E5F-8A9B-0C1D2E3F4AFF}");
    // Which library made the object ("A" or "B").
    virtual const char* Origin() = 0;
    // Fails inside the library: throws there, returns E_ABORT here.
    virtual HRESULT Fail() = 0;

protected:
    ~ITestObject() = default;
};
