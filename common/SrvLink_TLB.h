// The interfaces and classes of the CORBA client component (srvlink.so), shared by the component
// and the connection that creates it. Every method is COM-visible: it never throws, a failure is
// its result code, and the component's text for it is read with ISrvLinkErrorInfo on the same
// thread. Methods keep their positions; a position the connection does not use is a placeholder
// that answers E_NOTIMPL.
#pragma once

#include "platform/com/Com.h"

#include <QString>
#include <QVariant>
#include <cstdint>

// A Boolean as automation passes it: -1 true, 0 false.
using WordBool = std::int16_t;
inline constexpr WordBool WordTrue = -1;
inline constexpr WordBool WordFalse = 0;

// A wide string: NUL-terminated UTF-16. An out string is allocated with the task allocator and
// freed by the caller (TakeWideString).
using WideString = char16_t*;

inline WideString AllocWideString(const QString& AText)
{
    auto* result = static_cast<char16_t*>(CoTaskMemAlloc(sizeof(char16_t) * (size_t(AText.size()) + 1)));
    if (result) {
        std::memcpy(result, AText.utf16(), sizeof(char16_t) * size_t(AText.size()));
        result[AText.size()] = 0;
    }
    return result;
}
inline QString WideToString(const char16_t* AText)
{
    return AText ? QString::fromUtf16(AText) : QString();
}
// The text of an out string, which is freed.
inline QString TakeWideString(WideString AText)
{
    const QString result = WideToString(AText);
    CoTaskMemFree(AText);
    return result;
}

// The automation base of dual interfaces. Late binding is not offered: every method answers E_NOTIMPL.
struct IDispatch : IUnknown {
    static constexpr IID IID_ = MakeGuid("{00020400-0000-0000-C000-000000000046}");
    virtual HRESULT GetTypeInfoCount(std::uint32_t* ACount) = 0;
    virtual HRESULT GetTypeInfo(std::uint32_t AIndex, std::uint32_t ALocale, void** ATypeInfo) = 0;
    virtual HRESULT GetIDsOfNames(const IID& AIID, char16_t** ANames, std::uint32_t ACount, std::uint32_t ALocale, std::int32_t* AIDs) = 0;
    virtual HRESULT Invoke(std::int32_t AID, const IID& AIID, std::uint32_t ALocale, std::uint16_t AFlags, void* AParams,
                           QVariant* AResult, void* AExcepInfo, std::uint32_t* AArgErr) = 0;

protected:
    ~IDispatch() = default;
};

// The text of the last failure of one of the component's methods on the calling thread; every
// object of the component answers it. The text is cleared by reading it.
struct ISrvLinkErrorInfo : IUnknown {
    static constexpr IID IID_ = MakeGuid("{7A0F3C2E-5B61-4D8A-9E07-2C4B1D6F8A31}");
    virtual HRESULT TakeErrorText(WideString* AText) = 0;

protected:
    ~ISrvLinkErrorInfo() = default;
};

// The process's ORB. It starts when the first service makes a call, with the settings given here
// before that, and stops when the last object using it is released.
struct IORBProvider : IUnknown {
    static constexpr IID IID_ = MakeGuid("{DEB23949-1C82-4F64-B16E-C4D4AE2EF84C}");
    virtual HRESULT Reserved1() = 0;
    // The ORB's trace level for messages on standard error (0 none, 1 errors; at most 10).
    virtual HRESULT SetTraceLevel(std::int32_t ALevel) = 0;

protected:
    ~IORBProvider() = default;
};

// SSL settings of the ORB provider (interface query). Given before the first call of a service.
struct IORBSSLSettings : IUnknown {
    static constexpr IID IID_ = MakeGuid("{A86FBD91-D414-4197-9031-AE64623F9658}");
    virtual HRESULT Reserved1() = 0;
    // True: services are reached over SSL ("corbaloc:iiop:" addresses are dialled as "ssliop").
    virtual HRESULT SetEnabled(WordBool AEnabled) = 0;
    // PEM files: the certificate authorities the peer's certificate must chain to, this side's
    // certificate and its private key (both may be one file); the key's password (empty: none).
    virtual HRESULT SetCAFile(const char16_t* AFileName) = 0;
    virtual HRESULT SetCertificateFile(const char16_t* AFileName) = 0;
    virtual HRESULT SetKeyFile(const char16_t* AFileName) = 0;
    virtual HRESULT SetKeyPassword(const char16_t* APassword) = 0;

protected:
    ~IORBSSLSettings() = default;
};

// What the three service proxies share. The location holds one or more "corbaloc:" texts joined
// by ";": they are tried in order, and the first address that answers serves.
struct IService : IDispatch {
    static constexpr IID IID_ = MakeGuid("{A86FBD91-D414-4197-9031-AE64623F9657}");
    virtual HRESULT Reserved1() = 0;
    virtual HRESULT SetLocation(const char16_t* ALocation) = 0;
    virtual HRESULT Reserved3() = 0;
    // The session number every later call carries.
    virtual HRESULT SetSessionID(std::int32_t ASessionID) = 0;
    virtual HRESULT Reserved5() = 0;
    // True: a call whose address cannot be reached (nothing was sent) goes to the next address
    // of the location; false: only the address in use is tried.
    virtual HRESULT SetFailover(WordBool AFailover) = 0;
    virtual HRESULT Reserved7() = 0;
    // Milliseconds a call may take before it fails; 0 waits as long as it takes.
    virtual HRESULT SetCallTimeout(std::int32_t AMilliseconds) = 0;

protected:
    ~IService() = default;
};

struct ISessionProvider : IService {
    static constexpr IID IID_ = MakeGuid("{BB5A3643-D0D1-4BEB-A45E-13AB6FDB3E8F}");

protected:
    ~ISessionProvider() = default;
};

struct IDataSetProvider : IService {
    static constexpr IID IID_ = MakeGuid("{045B5F7C-8761-4B67-A0CB-61E2D6394883}");
    virtual HRESULT Reserved9() = 0;
    // The provider's metadata: an array (fields, header, params) of four parallel arrays each
    // (types, names, lengths, scales).
    virtual HRESULT GetMetadata(const char16_t* AProviderName, QVariant* AData) = 0;

protected:
    ~IDataSetProvider() = default;
};

struct ITransactEngine : IService {
    static constexpr IID IID_ = MakeGuid("{2EEB7923-B34D-4B72-A99E-973DFAAC072D}");
    virtual HRESULT Reserved9() = 0;
    virtual HRESULT StartJob(const char16_t* ATask, std::int32_t* AJobID) = 0;
    virtual HRESULT Reserved11() = 0;
    // The job's status: an array of six values (global amount, global status, global task name,
    // local amount, local status, local task name).
    virtual HRESULT GetJobStatus(std::int32_t AJobID, QVariant* AData) = 0;
    virtual HRESULT CancelJob(std::int32_t AJobID, WordBool* AResult) = 0;

protected:
    ~ITransactEngine() = default;
};

// Byte blocks of the transact engine. Output blocks come from the task allocator; the caller frees
// them (CoTaskMemFree). A block may start with the compression marker either way.
struct ITransactEngineEx : IUnknown {
    static constexpr IID IID_ = MakeGuid("{4BC670C9-9C2A-44E9-85B9-43CADD2FC898}");
    virtual HRESULT Process(std::int32_t AInLength, const std::uint8_t* AIn, std::int32_t* AOutLength, std::uint8_t** AOut) = 0;
    virtual HRESULT FetchResult(std::int32_t AJobID, std::int32_t* AOutLength, std::uint8_t** AOut) = 0;

protected:
    ~ITransactEngineEx() = default;
};

// The SSL files and key password for a user's connection; each text is allocated for the caller.
struct ISSLCertificateProvider : IUnknown {
    static constexpr IID IID_ = MakeGuid("{DD63E950-4BA9-4BC8-8A00-6D50C1279CE4}");
    virtual HRESULT GetCAFile(const char16_t* AUserName, WideString* AResult) = 0;
    virtual HRESULT GetCertificateFile(const char16_t* AUserName, WideString* AResult) = 0;
    virtual HRESULT GetKeyFile(const char16_t* AUserName, WideString* AResult) = 0;
    virtual HRESULT GetKeyPassword(WideString* AResult) = 0;

protected:
    ~ISSLCertificateProvider() = default;
};

// Offered by objects of the component that read the client INI view (the SSL certificate
// provider): the host names its client INI file, since the component links its own copy of the
// start-up variables, which the host's start-up never sets. Optional: a class without it reads
// the file its own way.
struct IClientIniUser : IUnknown {
    static constexpr IID IID_ = MakeGuid("{5C8E2B47-91D3-4F6A-B0E5-3A7D9C1F2E64}");
    virtual HRESULT SetClientIniFile(const char16_t* AFileName) = 0;

protected:
    ~IClientIniUser() = default;
};

inline constexpr CLSID CLSID_ORBProvider = MakeGuid("{DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA9}");
inline constexpr CLSID CLSID_SessionProvider = MakeGuid("{555CDEF4-EBEE-494B-859B-B98BE1B22021}");
inline constexpr CLSID CLSID_DataSetProvider = MakeGuid("{267B87D1-7FB2-4CF3-A652-873882BDF402}");
inline constexpr CLSID CLSID_TransactEngine = MakeGuid("{FF070A59-E236-4D80-8F2B-9F07BFFFAAD9}");
// "SrvLink.SSLCertificateProvider"
inline constexpr CLSID CLSID_SSLCertificateProvider = MakeGuid("{2E10DF04-3073-4330-8349-73CAEAB3891F}");
