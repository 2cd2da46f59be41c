// The object model of reference-counted interfaces: GUIDs, result codes, IUnknown, ComPtr,
// class factories, the task allocator and the catch-all that keeps exceptions inside a
// COM-visible method. Objects and plug-ins are loaded into one process built by one compiler, so
// an interface is a C++ class of pure virtual methods.
#pragma once

#include "platform/Exceptions.h"

#include <QHashFunctions>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    friend constexpr bool operator==(const GUID& A, const GUID& B)
    {
        if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (A.Data4[i] != B.Data4[i])
                return false;
        return true;
    }
    friend bool operator<(const GUID& A, const GUID& B) { return std::memcmp(&A, &B, sizeof(GUID)) < 0; }
};
using CLSID = GUID;
using IID = GUID;

inline constexpr GUID GUID_NULL{};

namespace ComDetail {
constexpr int HexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", braced or not; false for anything else.
template <class TChar>
constexpr bool ParseGuid(const TChar* AText, std::size_t ALength, GUID& AResult)
{
    if (ALength == 38) {
        if (AText[0] != '{' || AText[37] != '}')
            return false;
        ++AText;
        ALength = 36;
    }
    if (ALength != 36)
        return false;
    std::uint8_t bytes[16] = {};
    int n = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (AText[i] != '-')
                return false;
            ++i;
            continue;
        }
        const auto hi = AText[i], lo = AText[i + 1];
        if (hi > 127 || lo > 127)
            return false;
        const int h = HexDigit(char(hi)), l = HexDigit(char(lo));
        if (h < 0 || l < 0)
            return false;
        bytes[n++] = std::uint8_t(h * 16 + l);
        i += 2;
    }
    AResult.Data1 = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
    AResult.Data2 = std::uint16_t(bytes[4] << 8 | bytes[5]);
    AResult.Data3 = std::uint16_t(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        AResult.Data4[i] = bytes[8 + i];
    return true;
}
} // namespace ComDetail

// A GUID written in source: MakeGuid("{00000000-0000-0000-C000-000000000046}"). A malformed text
// fails to compile where the value is constant-evaluated.
template <std::size_t N>
consteval GUID MakeGuid(const char (&AText)[N])
{
    GUID g;
    if (!ComDetail::ParseGuid(AText, N - 1, g))
        throw "malformed GUID";
    return g;
}

bool TryStringToGUID(const QString& AText, GUID& AResult);
// Raises EOleSysError (CO_E_CLASSSTRING) for a malformed text.
GUID StringToGUID(const QString& AText);
// Registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
QString GUIDToString(const GUID& AGuid);
inline size_t qHash(const GUID& AGuid, size_t ASeed = 0) { return qHashBits(&AGuid, sizeof(GUID), ASeed); }

// Result codes (fixed values, the same as on every other platform).

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002);
inline constexpr HRESULT E_POINTER = HRESULT(0x80004003);
// E_ABORT (0x80004004) is declared with the exceptions.
inline constexpr HRESULT E_FAIL = HRESULT(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = HRESULT(0x80040154);
inline constexpr HRESULT CO_E_CLASSSTRING = HRESULT(0x800401F3);
inline constexpr HRESULT TYPE_E_INVDATAREAD = HRESULT(0x80028018);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = HRESULT(0x80029C4A);
inline constexpr HRESULT STG_E_FILENOTFOUND = HRESULT(0x80030002);

constexpr bool Succeeded(HRESULT AResult) { return AResult >= 0; }
constexpr bool Failed(HRESULT AResult) { return AResult < 0; }

// The system's text for a result code ("Unspecified error", ...).
QString ComErrorMessage(HRESULT AResult);

// The error text a failing method left for its caller on this thread (see ComSafeCall); a caller
// that reads it clears it. Empty when the method left none. The text is kept per module: a
// plug-in library links its own copy, so a caller in another module sees the result code only.
void SetComErrorInfo(const QString& AMessage) noexcept;
QString TakeComErrorInfo();

// Raises EOleSysError for a failure: with the message the method left, else the code's text.
void OleCheck(HRESULT AResult);

// Every interface derives from IUnknown and names its identity in a static IID member.
// Which error rule holds depends on where the object lives. Inside one module (a program or a
// library and what it links statically) methods raise C++ exceptions like any other call. An
// interface that a plug-in may implement (a class created from a library loaded with dlopen:
// srvlink.so, libdeskbridge.so) returns HRESULT from every method: no exception crosses the
// library's edge; each method body runs through ComSafeCall, which turns an exception into a
// failure result with its message left as error info, and the caller turns a failure back into
// EOleSysError with OleCheck. Every interface says which of the two rules it follows.
struct IUnknown {
    static constexpr IID IID_ = MakeGuid("{00000000-0000-0000-C000-000000000046}");
    virtual HRESULT QueryInterface(const IID& AIID, void** AObject) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

// Plug-in boundary: failure results, never exceptions (CreateInstance through ComSafeCall).
struct IClassFactory : IUnknown {
    static constexpr IID IID_ = MakeGuid("{00000001-0000-0000-C000-000000000046}");
    // A new object asked for by AIID; AOuter must be null (no aggregation here).
    virtual HRESULT CreateInstance(IUnknown* AOuter, const IID& AIID, void** AObject) = 0;
    virtual HRESULT LockServer(bool ALock) = 0;

protected:
    ~IClassFactory() = default;
};

template <class T>
constexpr const IID& IIDOf() { return T::IID_; }

// The export every plug-in library provides: the class factory (or another interface) of a class.
extern "C" {
typedef HRESULT (*TDllGetClassObject)(const CLSID* AClassID, const IID* AIID, void** AObject);
}
inline constexpr const char* DllGetClassObjectName = "DllGetClassObject";

// Holds one reference to an interface; copies add one, destruction releases it.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference to AObject.
    ComPtr(T* AObject) : FPtr(AObject) { if (FPtr) FPtr->AddRef(); }
    ComPtr(const ComPtr& AOther) : ComPtr(AOther.FPtr) {}
    ComPtr(ComPtr&& AOther) noexcept : FPtr(std::exchange(AOther.FPtr, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(const ComPtr& AOther) { ComPtr(AOther).Swap(*this); return *this; }
    ComPtr& operator=(ComPtr&& AOther) noexcept { ComPtr(std::move(AOther)).Swap(*this); return *this; }
    ComPtr& operator=(std::nullptr_t) { Reset(); return *this; }

    T* Get() const { return FPtr; }
    T* operator->() const { return FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }
    bool operator==(const ComPtr& AOther) const { return FPtr == AOther.FPtr; }

    void Reset() { if (T* p = std::exchange(FPtr, nullptr)) p->Release(); }
    void Swap(ComPtr& AOther) noexcept { std::swap(FPtr, AOther.FPtr); }
    // Takes over a reference the caller owns / hands the held reference to the caller.
    void Attach(T* AObject) { Reset(); FPtr = AObject; }
    T* Detach() { return std::exchange(FPtr, nullptr); }
    // For out-parameters: releases the held reference and gives the slot to fill.
    T** ReleaseAndGetAddressOf() { Reset(); return &FPtr; }
    void** ReleaseAndGetVoidAddressOf() { Reset(); return reinterpret_cast<void**>(&FPtr); }

    // QueryInterface for U; a null pointer when the object does not support it.
    template <class U>
    ComPtr<U> As() const
    {
        ComPtr<U> result;
        if (FPtr)
            FPtr->QueryInterface(IIDOf<U>(), result.ReleaseAndGetVoidAddressOf());
        return result;
    }

private:
    T* FPtr = nullptr;
};

// The task allocator.

// Memory that crosses an interface boundary and is freed by the other side.
inline void* CoTaskMemAlloc(std::size_t ASize) { return std::malloc(ASize); }
inline void* CoTaskMemRealloc(void* APtr, std::size_t ASize) { return std::realloc(APtr, ASize); }
inline void CoTaskMemFree(void* APtr) { std::free(APtr); }

// The catch-all at every COM boundary.

// Runs ABody and turns any exception into a failure result, leaving its message for the caller
// (SetComErrorInfo, cleared first): EOleSysError gives its own code, EAbort E_ABORT, out of memory
// E_OUTOFMEMORY, any other error E_FAIL. ABody returns an HRESULT or nothing (then S_OK).
// Every COM-visible method and every class-factory export goes through it.
template <class F>
HRESULT ComSafeCall(F&& ABody) noexcept
{
    SetComErrorInfo(QString());
    try {
        if constexpr (std::is_void_v<decltype(ABody())>) {
            ABody();
            return S_OK;
        } else {
            return ABody();
        }
    } catch (const EOleSysError& e) {
        SetComErrorInfo(e.Message());
        return Failed(e.ErrorCode()) ? e.ErrorCode() : E_FAIL;
    } catch (const EAbort& e) {
        SetComErrorInfo(e.Message());
        return E_ABORT;
    } catch (const Exception& e) {
        SetComErrorInfo(e.Message());
        return E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        SetComErrorInfo(QString::fromLocal8Bit(e.what()));
        return E_FAIL;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
