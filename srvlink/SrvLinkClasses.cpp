// The component's COM classes on omniORB. Every method goes through ComSafeCall; the failure
// text stays on the calling thread for ISrvLinkErrorInfo.
#include "srvlink/SrvLinkClasses.h"

#include "common/ClientIniParams.h"
#include "common/Utils.h"
#include "srvlink/ServiceCore.h"

#include <QFile>

namespace {

// ISrvLinkErrorInfo for every class of the component.
template <class... Interfaces>
class TSrvLinkObject : public TComObject<Interfaces..., ISrvLinkErrorInfo> {
public:
    // Works without ComSafeCall, so nothing runs ahead of reading the text. A null AText is
    // refused before the text is taken, which leaves it for a later call.
    HRESULT TakeErrorText(WideString* AText) override
    {
        if (!AText)
            return E_POINTER;
        // Read before anything else touches this thread's error text.
        const QString text = TakeComErrorInfo();
        *AText = AllocWideString(text);
        // A null string here means the allocation failed; an empty error text is still a success.
        return *AText ? S_OK : E_OUTOFMEMORY;
    }
};

// ---- ORB provider ---------------------------------------------------------------------------

class TORBProvider final : public TSrvLinkObject<IORBProvider, IORBSSLSettings> {
public:
    // A new provider starts from the default settings: no SSL until it is asked for.
    TORBProvider() { TOrbRef::SetPendingSettings(TOrbSettings()); }

    HRESULT Reserved1() override { return E_NOTIMPL; }
    // The level is stored as given and limited only when an ORB starts, where 25 becomes 10.
    HRESULT SetTraceLevel(std::int32_t ALevel) override
    {
        return Change([&](TOrbSettings& s) { s.TraceLevel = ALevel; });
    }
    // Turning SSL on checks nothing yet. The CA and certificate files are required when the ORB
    // starts, so these setters may be called in any order before the first service call.
    HRESULT SetEnabled(WordBool AEnabled) override
    {
        return Change([&](TOrbSettings& s) { s.UseSSL = AEnabled != WordFalse; });
    }
    // Only the name is stored; a file that cannot be read shows up as a failure of the service
    // call that starts the ORB.
    HRESULT SetCAFile(const char16_t* AFileName) override
    {
        return Change([&](TOrbSettings& s) { s.CAFile = WideToString(AFileName); });
    }
    HRESULT SetCertificateFile(const char16_t* AFileName) override
    {
        return Change([&](TOrbSettings& s) { s.CertificateFile = WideToString(AFileName); });
    }
    // When this is left empty, the key is read from the certificate file.
    HRESULT SetKeyFile(const char16_t* AFileName) override
    {
        return Change([&](TOrbSettings& s) { s.KeyFile = WideToString(AFileName); });
    }
    // The password takes part in the comparison of settings: changing it while an ORB is running
    // makes the next proxy's first call fail until that ORB has been released.
    HRESULT SetKeyPassword(const char16_t* APassword) override
    {
        return Change([&](TOrbSettings& s) { s.KeyPassword = WideToString(APassword); });
    }

private:
    // Edits a copy of the pending settings and stores it whole, so a change that throws leaves
    // them as they were. A running ORB keeps the settings it was started with.
    template <class F>
    HRESULT Change(F&& AChange)
    {
        return ComSafeCall([&] {
            TOrbSettings settings = TOrbRef::PendingSettings();
            AChange(settings);
            TOrbRef::SetPendingSettings(settings);
        });
    }
};

// ---- Service proxies ------------------------------------------------------------------------

// IService (and IDispatch) for a proxy whose interface is TIntf.
template <class TIntf, class... TMore>
class TServiceObject : public TSrvLinkObject<TIntf, TMore...> {
public:
    // The count is set to 0 besides the failure code, so a caller that looks only at the count
    // finds no type information.
    HRESULT GetTypeInfoCount(std::uint32_t* ACount) override
    {
        if (ACount)
            *ACount = 0;
        return E_NOTIMPL;
    }
    HRESULT GetTypeInfo(std::uint32_t, std::uint32_t, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, char16_t**, std::uint32_t, std::uint32_t, std::int32_t*) override { return E_NOTIMPL; }
    // Calls by dispatch id are not supported; clients have to use the interface's own methods.
    HRESULT Invoke(std::int32_t, const IID&, std::uint32_t, std::uint16_t, void*, QVariant*, void*, std::uint32_t*) override
    {
        return E_NOTIMPL;
    }

    HRESULT Reserved1() override { return E_NOTIMPL; }
    // The addresses are only split here. A malformed or missing one is reported by the first
    // remote call that needs it.
    HRESULT SetLocation(const char16_t* ALocation) override
    {
        return ComSafeCall([&] { FCore.SetLocation(WideToString(ALocation)); });
    }
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT SetSessionID(std::int32_t ASessionID) override
    {
        // A plain atomic store that cannot throw, so ComSafeCall is not needed. The number is read
        // anew for each attempt of a call and travels unsigned: -1 is sent as 4294967295.
        FCore.SetSessionID(ASessionID);
        return S_OK;
    }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT SetFailover(WordBool AFailover) override
    {
        // Any value other than WordFalse turns fail-over on. The flag is read when an attempt
        // fails, so a change can still affect a call in progress.
        FCore.SetFailover(AFailover != WordFalse);
        return S_OK;
    }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    // Applies to references already made as well as to later ones; zero or less means that no
    // limit is set.
    HRESULT SetCallTimeout(std::int32_t AMilliseconds) override
    {
        return ComSafeCall([&] { FCore.SetCallTimeout(AMilliseconds); });
    }

protected:
    // Answers for the base interfaces that TIntf inherits, which are not in the class's own
    // interface list. A null result means that the id is not one of these two.
    void* QueryExtraInterface(const IID& AIID) override
    {
        // Going through TIntf first names the path to the base, so the cast stays unambiguous even
        // if an interface in TMore has the same base.
        if (AIID == IIDOf<IService>())
            return static_cast<IService*>(static_cast<TIntf*>(this));
        if (AIID == IIDOf<IDispatch>())
            return static_cast<IDispatch*>(static_cast<TIntf*>(this));
        return nullptr;
    }

    // Each proxy has its own location, session, fail-over and timeout, while the ORB behind them
    // is shared. Once a remote call has acquired the ORB, the proxy holds it until the proxy is
    // destroyed.
    TServiceCore FCore;
};

// Makes no remote call, so it never starts or holds the ORB.
class TSessionProvider final : public TServiceObject<ISessionProvider> {};

class TDataSetProvider final : public TServiceObject<IDataSetProvider> {
public:
    HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT GetMetadata(const char16_t* AProviderName, QVariant* AData) override
    {
        return ComSafeCall([&] {
            if (!AData)
                return E_POINTER;
            // Converted once, outside the call body, because the body runs again for each address
            // tried.
            const KsSrvLink::Bytes name = ToBytes(WideToString(AProviderName));
            // The call returns a structure that the receiver must free; the _var does so even if
            // the conversion below throws. AData is written only after both have succeeded.
            KsSrvLink::Metadata_var metadata = FCore.Call<KsSrvLink::DataSetProvider>(
                [&](KsSrvLink::DataSetProvider_ptr AService) { return AService->GetMetadata(FCore.SessionID(), name); });
            *AData = MetadataArrays(metadata.in());
            return S_OK;
        });
    }
};

// An output block for the caller, from the task allocator.
HRESULT HandOut(const KsSrvLink::Bytes& AData, std::int32_t* AOutLength, std::uint8_t** AOut)
{
    const CORBA::ULong length = AData.length();
    // The length goes out as a signed 32-bit number, so 2147483648 bytes or more would turn
    // negative; such an answer is refused before anything is allocated.
    if (length > CORBA::ULong(INT32_MAX))
        throw EOleSysError(QStringLiteral("Ответ сервера приложений слишком велик."), E_OUTOFMEMORY);
    // An empty answer still gets a block of one byte, so success always comes with a non-null
    // block that the caller frees, with length 0.
    auto* block = static_cast<std::uint8_t*>(CoTaskMemAlloc(length ? length : 1));
    if (!block)
        return E_OUTOFMEMORY;
    // The buffer of an empty sequence may be null and must not reach memcpy.
    if (length)
        std::memcpy(block, AData.get_buffer(), length);
    *AOut = block;
    *AOutLength = std::int32_t(length);
    return S_OK;
}

class TTransactEngine final : public TServiceObject<ITransactEngine, ITransactEngineEx> {
public:
    HRESULT Reserved9() override { return E_NOTIMPL; }
    // A call passes to another address only when the failure says that the request was not
    // completed, so fail-over does not start the same job twice. AJobID is written on success
    // only.
    HRESULT StartJob(const char16_t* ATask, std::int32_t* AJobID) override
    {
        return ComSafeCall([&] {
            if (!AJobID)
                return E_POINTER;
            const KsSrvLink::Bytes task = ToBytes(WideToString(ATask));
            *AJobID = FCore.Call<KsSrvLink::TransactEngine>(
                [&](KsSrvLink::TransactEngine_ptr AService) { return AService->StartJob(FCore.SessionID(), task); });
            return S_OK;
        });
    }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    // Asks the address in use, normally the one that answered last. The result pointer is checked
    // before the network is used.
    HRESULT GetJobStatus(std::int32_t AJobID, QVariant* AData) override
    {
        return ComSafeCall([&] {
            if (!AData)
                return E_POINTER;
            KsSrvLink::JobStatus_var status = FCore.Call<KsSrvLink::TransactEngine>(
                [&](KsSrvLink::TransactEngine_ptr AService) { return AService->GetJobStatus(FCore.SessionID(), AJobID); });
            *AData = JobStatusArray(status.in());
            return S_OK;
        });
    }
    // S_OK tells only that the server answered; whether the job was cancelled is in AResult.
    HRESULT CancelJob(std::int32_t AJobID, WordBool* AResult) override
    {
        return ComSafeCall([&] {
            if (!AResult)
                return E_POINTER;
            const bool done = FCore.Call<KsSrvLink::TransactEngine>(
                [&](KsSrvLink::TransactEngine_ptr AService) { return bool(AService->CancelJob(FCore.SessionID(), AJobID)); });
            *AResult = done ? WordTrue : WordFalse;
            return S_OK;
        });
    }

    // An empty input may come with a null pointer, whereas a negative length is refused with the
    // same code as a missing pointer. The outputs are cleared before the call, so after a failure
    // the caller finds null and 0 and has nothing to free.
    HRESULT Process(std::int32_t AInLength, const std::uint8_t* AIn, std::int32_t* AOutLength, std::uint8_t** AOut) override
    {
        return ComSafeCall([&] {
            if (!AOutLength || !AOut || (AInLength > 0 && !AIn) || AInLength < 0)
                return E_POINTER;
            *AOut = nullptr;
            *AOutLength = 0;
            // The input block is lent to the request, not copied.
            const KsSrvLink::Bytes input{CORBA::ULong(AInLength), CORBA::ULong(AInLength), const_cast<CORBA::Octet*>(AIn), false};
            // The request is complete when Call returns, so the caller's block has to stay
            // unchanged only that long. A further attempt sends the same block again.
            KsSrvLink::Bytes_var output = FCore.Call<KsSrvLink::TransactEngine>(
                [&](KsSrvLink::TransactEngine_ptr AService) { return AService->Process(FCore.SessionID(), input); });
            // The answer is copied into the caller's block, and the _var then frees the original.
            return HandOut(output.in(), AOutLength, AOut);
        });
    }
    // Gives the result of a job as a block, with the same rules for the outputs as Process:
    // cleared first, filled on success, freed by the caller.
    HRESULT FetchResult(std::int32_t AJobID, std::int32_t* AOutLength, std::uint8_t** AOut) override
    {
        return ComSafeCall([&] {
            if (!AOutLength || !AOut)
                return E_POINTER;
            *AOut = nullptr;
            *AOutLength = 0;
            KsSrvLink::Bytes_var output = FCore.Call<KsSrvLink::TransactEngine>(
                [&](KsSrvLink::TransactEngine_ptr AService) { return AService->FetchResult(FCore.SessionID(), AJobID); });
            return HandOut(output.in(), AOutLength, AOut);
        });
    }
};

// ---- SSL certificate provider ---------------------------------------------------------------

// The SSL files and the key password from the client's settings (section CORBA of the client INI
// view): SSLCAFile, SSLCertFile, SSLKeyFile and SSLKeyPasswordFile, a file whose first line is the
// password, so that the password itself is never written into the INI file. The same for every
// user. The view is that of the file the host names (IClientIniUser), else of the component's
// own default.
class TSSLCertificateProvider final : public TSrvLinkObject<ISSLCertificateProvider, IClientIniUser> {
public:
    HRESULT SetClientIniFile(const char16_t* AFileName) override
    {
        return ComSafeCall([&] {
            // The component's copy of the start-up variables serves this class alone.
            const QString fileName = WideToString(AFileName);
            // The name is set before the reset, so settings read afterwards come from the new
            // file. It does not belong to this object: with two providers, the name set last
            // counts for both. Repeating the current name resets nothing.
            if (fileName != IniFileName) {
                IniFileName = fileName;
                ResetClientIniParams();
            }
        });
    }

    // The first argument is ignored. This and the next two methods return the configured file
    // name, not the file's content.
    HRESULT GetCAFile(const char16_t*, WideString* AResult) override { return Param("SSLCAFile", AResult); }
    HRESULT GetCertificateFile(const char16_t*, WideString* AResult) override { return Param("SSLCertFile", AResult); }
    HRESULT GetKeyFile(const char16_t*, WideString* AResult) override { return Param("SSLKeyFile", AResult); }
    // Without a configured file the result is an empty password and S_OK; a file that is named but
    // cannot be opened is a failure, so a wrong path is not mistaken for a key without a password.
    HRESULT GetKeyPassword(WideString* AResult) override
    {
        return ComSafeCall([&] {
            if (!AResult)
                return E_POINTER;
            const QString fileName = GetClientIniParam(QStringLiteral("SSLKeyPasswordFile"));
            QString password;
            if (!fileName.isEmpty()) {
                QFile file(fileName);
                if (!file.open(QIODevice::ReadOnly))
                    throw EOleSysError(QStringLiteral("Не удалось прочитать файл пароля ключа '%1'.").arg(fileName), STG_E_FILENOTFOUND);
                // An empty file gives an empty line and so an empty password.
                QByteArray line = file.readLine();
                // Only line ends are removed, in either style: "abc \r\n" becomes "abc ", with its
                // blank kept as part of the password.
                while (line.endsWith('\n') || line.endsWith('\r'))
                    line.chop(1);
                password = QString::fromUtf8(line);
                // The raw bytes are overwritten only after decoding, since the QString has its own
                // copy by then.
                line.fill('\0');
            }
            *AResult = AllocWideString(password);
            return *AResult ? S_OK : E_OUTOFMEMORY;
        });
    }

private:
    // Needs no object state, hence static. AName is a key in plain Latin-1, and a null string from
    // the allocation is reported as lack of memory.
    static HRESULT Param(const char* AName, WideString* AResult)
    {
        return ComSafeCall([&] {
            if (!AResult)
                return E_POINTER;
            *AResult = AllocWideString(GetClientIniParam(QString::fromLatin1(AName)));
            return *AResult ? S_OK : E_OUTOFMEMORY;
        });
    }
};

} // namespace

HRESULT SrvLinkGetClassObject(const CLSID* AClassID, const IID* AIID, void** AObject)
{
    // A new class of the component must be added to this table to be creatable. Creating an ORB
    // provider has an effect beyond the object: its constructor resets the pending settings,
    // including those stored through an earlier provider.
    return ComGetClassObject(AClassID, AIID, AObject,
                             {{CLSID_ORBProvider, ComCreatorOf<TORBProvider>()},
                              {CLSID_SessionProvider, ComCreatorOf<TSessionProvider>()},
                              {CLSID_DataSetProvider, ComCreatorOf<TDataSetProvider>()},
                              {CLSID_TransactEngine, ComCreatorOf<TTransactEngine>()},
                              {CLSID_SSLCertificateProvider, ComCreatorOf<TSSLCertificateProvider>()}});
}
