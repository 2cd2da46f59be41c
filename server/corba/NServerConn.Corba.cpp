// The server connection over CORBA: configuration and locations, loading the client component,
// the proxies' life from Connect to Disconnect, and the eleven operations.
#include "server/corba/NServerConn.Corba.h"

#include "common/ClientIniParams.h"
#include "common/IniFiles.h"
#include "common/KsComObj.h"
#include "common/NError.h"
#include "common/Utils.h"
#include "platform/Names.h"
#include "server/compression/CompressionUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// Empty in the product, which looks in its own folder only; tests and tools of the build tree
// name the build's component folder here.
QString DevelopmentFolder;

// Creates the object by its class ID, then asks it for the interface T names. An object without
// that interface ends in EOleSysError with E_NOINTERFACE, so callers use the result without a null
// test.
template <class T>
ComPtr<T> CreateSrvLinkObject(const CLSID& AClassID)
{
    const ComPtr<IUnknown> object = CreateComObjByClassID(AClassID);
    ComPtr<T> result = object.As<T>();
    if (!result)
        throw EOleSysError(ComErrorMessage(E_NOINTERFACE), E_NOINTERFACE);
    return result;
}

// A new proxy of AClassID bound to ALocation, with the settings every proxy gets at creation.
template <class T>
ComPtr<T> CreateService(const CLSID& AClassID, const QString& ALocation, bool ASetCallTimeout)
{
    const ComPtr<T> service = CreateSrvLinkObject<T>(AClassID);
    SrvLinkCheck(service->SetLocation(reinterpret_cast<const char16_t*>(ALocation.utf16())), service.Get());
    // Each setting is checked at once. A refused one throws, and the local pointer drops the
    // half-configured proxy, so the caller gets a fully set up proxy or none.
    SrvLinkCheck(service->SetFailover(WordTrue), service.Get());
    // Connect asks for this on the data set and transaction proxies only; the session proxy keeps
    // the timeout it was created with.
    if (ASetCallTimeout)
        SrvLinkCheck(service->SetCallTimeout(0), service.Get());
    return service;
}

// The pointer is borrowed from AText's buffer: it holds only while that string lives unchanged, so
// use it within the call and do not store it.
const char16_t* Wide(const QString& AText) { return reinterpret_cast<const char16_t*>(AText.utf16()); }

} // namespace

QString SrvLinkDevelopmentFolder() { return DevelopmentFolder; }
void SetSrvLinkDevelopmentFolder(const QString& AFolder) { DevelopmentFolder = AFolder; }

// AObject must be the object whose call failed, because its own error text is asked for. Null is
// allowed and leaves the text of the code.
void SrvLinkCheck(HRESULT AResult, IUnknown* AObject)
{
    if (Succeeded(AResult))
        return;
    QString message;
    if (AObject) {
        ComPtr<ISrvLinkErrorInfo> info;
        // An object without ISrvLinkErrorInfo, a failed TakeErrorText and an empty text all end
        // the same way: message stays empty and the code's text replaces it below.
        if (Succeeded(AObject->QueryInterface(IIDOf<ISrvLinkErrorInfo>(), info.ReleaseAndGetVoidAddressOf())) && info) {
            WideString text = nullptr;
            if (Succeeded(info->TakeErrorText(&text)))
                message = TakeWideString(text);
        }
    }
    if (message.isEmpty())
        message = ComErrorMessage(AResult);
    throw EOleSysError(message, AResult);
}

QString BuildCorbaLocation(const QString& AServers, const QString& AObjectName)
{
    QStringList locations;
    // With AObjectName "X", "a:1;b:2" becomes "corbaloc:iiop:1.2@a:1/X;corbaloc:iiop:1.2@b:2/X".
    // Parts are neither trimmed nor dropped when empty, so the list must hold no spaces or spare
    // ";".
    for (const QString& address : AServers.split(QLatin1Char(';')))
        locations << QStringLiteral("corbaloc:iiop:1.2@") + address + QLatin1Char('/') + AObjectName;
    return locations.join(QLatin1Char(';'));
}

TCorbaIntf::TCorbaIntf(const QString& ASessionProviderLocation, const QString& ADataSetProviderLocation,
                       const QString& ATransactEngineLocation)
    : FSessionProviderLocation(ASessionProviderLocation),
      FDataSetProviderLocation(ADataSetProviderLocation),
      FTransactEngineLocation(ATransactEngineLocation)
{
}

TCorbaIntf::TCorbaIntf(const TMemIniFile* AIniFile)
{
    auto param = [AIniFile](const char* AName) { return ClientIniValue(AIniFile, QStringLiteral("CORBA"), QString::fromLatin1(AName)); };
    FSessionProviderLocation = param("SessionProvider");
    FDataSetProviderLocation = param("DataSetProvider");
    FTransactEngineLocation = param("TransactEngine");
    const QString servers = param("Server");
    // Server only fills gaps: a location given in full wins. With Server and SessionProvider both
    // set, just the data set and transaction locations are built from the server list.
    if (!servers.isEmpty()) {
        if (FSessionProviderLocation.isEmpty())
            FSessionProviderLocation = BuildCorbaLocation(servers, QStringLiteral("SessionProvider"));
        if (FDataSetProviderLocation.isEmpty())
            FDataSetProviderLocation = BuildCorbaLocation(servers, QStringLiteral("DataSetProvider"));
        if (FTransactEngineLocation.isEmpty())
            FTransactEngineLocation = BuildCorbaLocation(servers, QStringLiteral("TransactEngine"));
    }
    if (FSessionProviderLocation.isEmpty() || FDataSetProviderLocation.isEmpty() || FTransactEngineLocation.isEmpty())
        throw ENError(QStringLiteral("В ini-файле '%1' не найдены параметры соединения к серверу")
                          .arg(AIniFile ? AIniFile->FileName() : IniFileName));
    // Only the word TRUE, in any letter case, turns SSL on; another value or an empty one leaves
    // it off.
    FUseSSL = param("UseSSL").compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0;
    // Not checked here: the name is first used in Connect, and only when a log-in needs the SSL
    // provider.
    FSSLCertificateProviderName = param("SSLProvider");
}

TCorbaIntf::~TCorbaIntf() = default;

// Works in local variables first: component, ORB settings, then the data set and transaction
// proxies. An exception up to that point leaves the fields of an earlier connection as they were.
void TCorbaIntf::Connect(const QString& AUserName, bool ACertLogin)
{
    // The component: registered already, or found beside the program (or in the folder a test named).
    QString library;
    if (!FindComObjLibrary(CLSID_ORBProvider, library)) {
        const QString fileName = Platform::SrvLinkFileName;
        // The order of the list is the order of preference: the loop stops at the first folder
        // that has the file, so the program's own copy wins.
        QStringList folders{QCoreApplication::applicationDirPath()};
        if (!DevelopmentFolder.isEmpty())
            folders << DevelopmentFolder;
        library.clear();
        for (const QString& folder : folders) {
            const QString candidate = QDir(folder).filePath(fileName);
            if (QFileInfo(candidate).isFile()) {
                library = candidate;
                break;
            }
        }
        if (library.isEmpty())
            throw ENError(QStringLiteral("Необходимая библиотека \"%1\" не найдена!").arg(fileName));
        // Has to come before the first CreateSrvLinkObject below, which finds classes by their ID.
        RegisterTypeLibClasses(library);
    }

    const ComPtr<IORBProvider> orb = CreateSrvLinkObject<IORBProvider>(CLSID_ORBProvider);
    SrvLinkCheck(orb->SetTraceLevel(1), orb.Get());

    // A certificate log-in skips the whole block, even with UseSSL on, and then needs no SSL
    // provider.
    if (!ACertLogin && FUseSSL) {
        // The provider is named by the configuration, not by a fixed class ID, so
        // CreateSrvLinkObject does not fit; the same interface check is repeated here.
        const ComPtr<ISSLCertificateProvider> provider = [&] {
            const ComPtr<IUnknown> object = CreateComObj(FSSLCertificateProviderName);
            ComPtr<ISSLCertificateProvider> result = object.As<ISSLCertificateProvider>();
            if (!result)
                throw EOleSysError(ComErrorMessage(E_NOINTERFACE), E_NOINTERFACE);
            return result;
        }();
        // The provider reads the client INI file this process was started with.
        if (const ComPtr<IClientIniUser> iniUser = provider.As<IClientIniUser>())
            SrvLinkCheck(iniUser->SetClientIniFile(Wide(IniFileName)), iniUser.Get());
        // Takes the returned string over before checking the result, so that a string left by a
        // failed call is not lost when the check throws.
        auto text = [&](HRESULT AResult, WideString AText) {
            QString value = TakeWideString(AText);
            SrvLinkCheck(AResult, provider.Get());
            return value;
        };
        WideString out = nullptr;
        // The call is a statement of its own because the evaluation order of function arguments is
        // unspecified: nested in text(), out could be read before the call had filled it.
        HRESULT hr = provider->GetCAFile(Wide(AUserName), &out);
        // The exchange resets out to null, so the next call starts clean and no string can be
        // taken over twice.
        const QString caFile = text(hr, std::exchange(out, nullptr));
        hr = provider->GetCertificateFile(Wide(AUserName), &out);
        const QString certificateFile = text(hr, std::exchange(out, nullptr));
        hr = provider->GetKeyFile(Wide(AUserName), &out);
        const QString keyFile = text(hr, std::exchange(out, nullptr));
        hr = provider->GetKeyPassword(&out);
        QString keyPassword = text(hr, std::exchange(out, nullptr));

        // Another interface of the same ORB object, so these settings apply to orb itself; they
        // are complete before the first proxy is created.
        const ComPtr<IORBSSLSettings> ssl = orb.As<IORBSSLSettings>();
        if (!ssl)
            throw EOleSysError(ComErrorMessage(E_NOINTERFACE), E_NOINTERFACE);
        SrvLinkCheck(ssl->SetEnabled(WordTrue), ssl.Get());
        SrvLinkCheck(ssl->SetCAFile(Wide(caFile)), ssl.Get());
        SrvLinkCheck(ssl->SetCertificateFile(Wide(certificateFile)), ssl.Get());
        SrvLinkCheck(ssl->SetKeyFile(Wide(keyFile)), ssl.Get());
        // The result is kept and checked only after the password's characters are overwritten,
        // since the check may throw and would skip that step.
        const HRESULT passwordResult = ssl->SetKeyPassword(Wide(keyPassword));
        keyPassword.fill(QLatin1Char('\0'));
        SrvLinkCheck(passwordResult, ssl.Get());
    }

    const ComPtr<IDataSetProvider> dataSetProvider =
        CreateService<IDataSetProvider>(CLSID_DataSetProvider, FDataSetProviderLocation, true);
    const ComPtr<ITransactEngine> transactEngine = CreateService<ITransactEngine>(CLSID_TransactEngine, FTransactEngineLocation, true);
    // The lock covers the field changes only. The proxies were created without it, so workers
    // asking for an engine do not wait for the component.
    std::unique_lock lock(FLock);
    FOrb = orb;
    FDataSetProvider = dataSetProvider;
    FTransactEngine = transactEngine;
    // The old session proxy is moved out under the lock and released after it, before its
    // successor is created. Until the second lock FSessionProvider is null, which SetSessionID and
    // Disconnect accept.
    ComPtr<ISessionProvider> previous = std::exchange(FSessionProvider, nullptr);
    lock.unlock();
    previous = nullptr;
    const ComPtr<ISessionProvider> sessionProvider =
        CreateService<ISessionProvider>(CLSID_SessionProvider, FSessionProviderLocation, false);
    lock.lock();
    FSessionProvider = sessionProvider;
}

// May be called without a connection or twice: the fields are then null and nothing is called.
// Emptying them under one lock means another thread finds either the whole set or none of it.
void TCorbaIntf::Disconnect()
{
    std::unique_lock lock(FLock);
    ComPtr<ISessionProvider> sessionProvider = std::exchange(FSessionProvider, nullptr);
    ComPtr<IDataSetProvider> dataSetProvider = std::exchange(FDataSetProvider, nullptr);
    ComPtr<ITransactEngine> transactEngine = std::exchange(FTransactEngine, nullptr);
    ComPtr<IORBProvider> orb = std::exchange(FOrb, nullptr);
    lock.unlock();
    // The results are ignored on purpose of teardown: one proxy that refuses must not keep the
    // others from being reset and released. The local pointers keep the objects alive during the
    // loop.
    for (IService* service : {static_cast<IService*>(sessionProvider.Get()), static_cast<IService*>(transactEngine.Get()),
                              static_cast<IService*>(dataSetProvider.Get())})
        if (service)
            service->SetSessionID(0);
    // Released by hand to let go of the ORB last. Left to scope exit, the locals would go in
    // reverse order of declaration, the ORB first.
    dataSetProvider = nullptr;
    transactEngine = nullptr;
    sessionProvider = nullptr;
    orb = nullptr;
}

// Reaches only the proxies that exist now. The ID is not stored, so it has to be set again after a
// new Connect.
void TCorbaIntf::SetSessionID(qint64 ASessionID)
{
    // Masking comes before narrowing: 4294967301 (2^32 + 5) gives 5, and 4294967295 gives -1, the
    // same 32 bits read as signed.
    const auto low = std::int32_t(std::uint32_t(quint64(ASessionID) & 0xFFFFFFFFu));
    // Copies the pointers under the lock and calls without it; the copies keep the proxies alive
    // if Disconnect runs meanwhile.
    std::unique_lock lock(FLock);
    const ComPtr<ISessionProvider> sessionProvider = FSessionProvider;
    const ComPtr<ITransactEngine> transactEngine = FTransactEngine;
    const ComPtr<IDataSetProvider> dataSetProvider = FDataSetProvider;
    lock.unlock();
    // The first failure throws, so proxies later in this order keep their former ID.
    if (sessionProvider)
        SrvLinkCheck(sessionProvider->SetSessionID(low), sessionProvider.Get());
    if (transactEngine)
        SrvLinkCheck(transactEngine->SetSessionID(low), transactEngine.Get());
    if (dataSetProvider)
        SrvLinkCheck(dataSetProvider->SetSessionID(low), dataSetProvider.Get());
}

// Without a connection this does nothing, unlike the job operations, which raise an error through
// TransactEngine.
void TCorbaIntf::BeforeClose()
{
    const ComPtr<ITransactEngine> engine = [&] {
        std::lock_guard lock(FLock);
        return FTransactEngine;
    }();
    if (engine)
        SrvLinkCheck(engine->SetCallTimeout(0), engine.Get());
}

// Returns a counted pointer, not a reference to the field: a worker's call keeps its engine alive
// even when Disconnect clears the field during it.
ComPtr<ITransactEngine> TCorbaIntf::TransactEngine()
{
    std::lock_guard lock(FLock);
    if (!FTransactEngine)
        throw EOleSysError(QStringLiteral("Нет соединения с сервером приложений."), E_ABORT);
    return FTransactEngine;
}

// A missing connection is reported by TransactEngine first, as EOleSysError; ENError here means
// that the engine exists but lacks the extended interface.
ComPtr<ITransactEngineEx> TCorbaIntf::TransactEngineEx()
{
    const ComPtr<ITransactEngineEx> result = TransactEngine().As<ITransactEngineEx>();
    if (!result)
        throw ENError(QStringLiteral("Ошибка получения интерфейса ITransactEngineEx"));
    return result;
}

// Owns ABlock from the moment of the call and frees it on each path, so callers must not free it
// again. A null block or a negative length counts as empty data.
QString TCorbaIntf::TakeBlock(std::uint8_t* ABlock, std::int32_t ALength)
{
    QByteArray data;
    try {
        data = QByteArray(reinterpret_cast<const char*>(ABlock), ABlock ? qMax(0, ALength) : 0);
    } catch (...) {
        CoTaskMemFree(ABlock);
        throw;
    }
    // Freed before decompression and decoding, which work on the copy, so an exception from them
    // cannot leak the block.
    CoTaskMemFree(ABlock);
    DecompressBytes(data);
    return QString::fromUtf8(data);
}

void TCorbaIntf::ProcessJob(const QString& ATask, bool ACompress, QString& AData)
{
    const ComPtr<ITransactEngineEx> engine = TransactEngineEx();
    QByteArray task = ATask.toUtf8();
    if (ACompress)
        CompressRequest(task);
    std::int32_t length = 0;
    std::uint8_t* block = nullptr;
    // The length is in bytes of the prepared request, not in characters: a Cyrillic letter takes
    // two bytes in UTF-8, and compression changes the size again.
    const HRESULT hr = engine->Process(std::int32_t(task.size()), reinterpret_cast<const std::uint8_t*>(task.constData()), &length, &block);
    // The block is freed first because SrvLinkCheck throws. TakeBlock is not reached on this path,
    // so AData keeps its old value.
    if (Failed(hr)) {
        CoTaskMemFree(block);
        SrvLinkCheck(hr, engine.Get());
    }
    AData = TakeBlock(block, length);
}

// Sends the text as UTF-16 and uncompressed, where ProcessJob sends UTF-8 bytes. The returned
// number is what CancelJob, GetJobStatus and FetchJob take.
int TCorbaIntf::StartJob(const QString& ATask)
{
    const ComPtr<ITransactEngine> engine = TransactEngine();
    std::int32_t job = 0;
    SrvLinkCheck(engine->StartJob(Wide(ATask), &job), engine.Get());
    return job;
}

// False is the component's answer that the job was not cancelled; a failed call raises an
// exception instead.
bool TCorbaIntf::CancelJob(int AJob_ID)
{
    const ComPtr<ITransactEngine> engine = TransactEngine();
    WordBool result = WordFalse;
    SrvLinkCheck(engine->CancelJob(AJob_ID, &result), engine.Get());
    return result != WordFalse;
}

void TCorbaIntf::GetJobStatus(int AJob_ID, QVariant& AData)
{
    const ComPtr<ITransactEngine> engine = TransactEngine();
    // Filled locally and copied after the check, so the caller's variant is unchanged when the
    // call fails.
    QVariant data;
    SrvLinkCheck(engine->GetJobStatus(AJob_ID, &data), engine.Get());
    AData = data;
}

void TCorbaIntf::FetchJob(int AJob_ID, QString& AData)
{
    const ComPtr<ITransactEngineEx> engine = TransactEngineEx();
    std::int32_t length = 0;
    std::uint8_t* block = nullptr;
    // Same block ownership as in ProcessJob: freed here on failure, handed to TakeBlock on
    // success.
    const HRESULT hr = engine->FetchResult(AJob_ID, &length, &block);
    if (Failed(hr)) {
        CoTaskMemFree(block);
        SrvLinkCheck(hr, engine.Get());
    }
    AData = TakeBlock(block, length);
}

void TCorbaIntf::GetMetadata(const QString& AProviderName, QVariant& AData)
{
    // The check and the copy share one lock, so the field cannot be cleared between them; the
    // guard also unlocks when the check throws.
    const ComPtr<IDataSetProvider> provider = [&] {
        std::lock_guard lock(FLock);
        if (!FDataSetProvider)
            throw EOleSysError(QStringLiteral("Нет соединения с сервером приложений."), E_ABORT);
        return FDataSetProvider;
    }();
    QVariant data;
    SrvLinkCheck(provider->GetMetadata(Wide(AProviderName), &data), provider.Get());
    AData = data;
}

ComPtr<INServerConnection> CreateCorbaConnection(const TMemIniFile* AIniFile)
{
    return ComPtr<INServerConnection>(new TCorbaIntf(AIniFile));
}
