// A component with the CORBA client's classes whose transact engine does not offer ITransactEngineEx;
// every operation succeeds without doing anything.
#include "common/SrvLink_TLB.h"
#include "platform/com/ComObject.h"

namespace {

// Tracing requests are accepted and dropped, so a client that sets the level at start-up carries
// on normally. No SSL settings interface is implemented here, unlike the real ORB provider.
class TOrb final : public TComObject<IORBProvider> {
public:
    HRESULT Reserved1() override { return E_NOTIMPL; }
    HRESULT SetTraceLevel(std::int32_t) override { return S_OK; }
};

template <class TIntf>
class TService : public TComObject<TIntf> {
public:
    HRESULT GetTypeInfoCount(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(std::uint32_t, std::uint32_t, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, char16_t**, std::uint32_t, std::uint32_t, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT Invoke(std::int32_t, const IID&, std::uint32_t, std::uint16_t, void*, QVariant*, void*, std::uint32_t*) override
    {
        return E_NOTIMPL;
    }
    HRESULT Reserved1() override { return E_NOTIMPL; }
    HRESULT SetLocation(const char16_t*) override { return S_OK; }
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT SetSessionID(std::int32_t) override { return S_OK; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT SetFailover(WordBool) override { return S_OK; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT SetCallTimeout(std::int32_t) override { return S_OK; }
};

class TSession final : public TService<ISessionProvider> {};

class TDataSet final : public TService<IDataSetProvider> {
public:
    HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT GetMetadata(const char16_t*, QVariant*) override { return E_NOTIMPL; }
};

// Derives from ITransactEngine alone, so a client that needs block processing finds no
// ITransactEngineEx on it and has to cope with that.
class TEngine final : public TService<ITransactEngine> {
public:
    HRESULT Reserved9() override { return E_NOTIMPL; }
    // Each call reports the same job number, 1, and starts nothing; asking for that job's status
    // or cancelling it gives E_NOTIMPL.
    HRESULT StartJob(const char16_t*, std::int32_t* AJobID) override
    {
        *AJobID = 1;
        return S_OK;
    }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT GetJobStatus(std::int32_t, QVariant*) override { return E_NOTIMPL; }
    HRESULT CancelJob(std::int32_t, WordBool*) override { return E_NOTIMPL; }
};

} // namespace

// C linkage and default visibility keep the entry point findable by its plain name when the
// library is loaded at run time. The table pairs each class id with its creator and has no entry
// for the SSL certificate provider.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* AClassID, const IID* AIID, void** AObject)
{
    return ComGetClassObject(AClassID, AIID, AObject,
                             {{CLSID_ORBProvider, ComCreatorOf<TOrb>()},
                              {CLSID_SessionProvider, ComCreatorOf<TSession>()},
                              {CLSID_DataSetProvider, ComCreatorOf<TDataSet>()},
                              {CLSID_TransactEngine, ComCreatorOf<TEngine>()}});
}
