// The server connection over CORBA: routes the connection operations to the CORBA client
// component (srvlink.so), whose objects it creates and binds to the configured locations.
#pragma once

#include "common/SrvLink_TLB.h"
#include "platform/com/ComObject.h"
#include "server/connection/NServerIntf.h"

#include <mutex>

class TMemIniFile;

// Section CORBA of the client configuration: SessionProvider, DataSetProvider, TransactEngine
// (full locations), Server (host:port list joined by ";", builds the empty locations), UseSSL,
// SSLProvider (class name of the SSL certificate provider). Proxies exist between Connect and
// Disconnect; ProcessJob, StartJob, CancelJob, GetJobStatus and FetchJob may run on job worker
// threads beside the main thread. A failure of the component raises EOleSysError with its message
// and code. Reference-counted: create it with new into a ComPtr at once.
class TCorbaIntf : public TComObject<INServerConnection> {
public:
    // The three locations as given; SSL off.
    TCorbaIntf(const QString& ASessionProviderLocation, const QString& ADataSetProviderLocation,
               const QString& ATransactEngineLocation);
    // From section CORBA of AIniFile, or from the client INI view when no file is given. Raises
    // ENError "В ini-файле '<file>' не найдены параметры соединения к серверу" when a location
    // stays empty.
    explicit TCorbaIntf(const TMemIniFile* AIniFile);
    ~TCorbaIntf() override;

    void GetConnectionMode(QString& AMode) override { AMode = QStringLiteral("CORBA"); }
    // Loads the component when its ORB provider class is not registered yet (ENError when
    // srvlink.so is in neither the program's folder nor the development folder), creates the ORB
    // provider, sets SSL up for a password log-in when UseSSL is on, and creates the proxies.
    void Connect(const QString& AUserName, bool ACertLogin) override;
    void Disconnect() override;
    // The low 32 bits of ASessionID go to every proxy.
    void SetSessionID(qint64 ASessionID) override;
    void BeforeClose() override;
    void ProcessJob(const QString& ATask, bool ACompress, QString& AData) override;
    int StartJob(const QString& ATask) override;
    bool CancelJob(int AJob_ID) override;
    // An array of the six values of TNServerJobStatus.
    void GetJobStatus(int AJob_ID, QVariant& AData) override;
    void FetchJob(int AJob_ID, QString& AData) override;
    // An array (fields, header, params) of four parallel arrays each.
    void GetMetadata(const QString& AProviderName, QVariant& AData) override;

    const QString& SessionProviderLocation() const { return FSessionProviderLocation; }
    const QString& DataSetProviderLocation() const { return FDataSetProviderLocation; }
    const QString& TransactEngineLocation() const { return FTransactEngineLocation; }
    const QString& SSLCertificateProviderName() const { return FSSLCertificateProviderName; }
    bool UseSSL() const { return FUseSSL; }

private:
    ComPtr<ITransactEngine> TransactEngine();
    ComPtr<ITransactEngineEx> TransactEngineEx();
    // Output block of a byte-block call: copied, freed, decompressed when marked, UTF-8 decoded.
    static QString TakeBlock(std::uint8_t* ABlock, std::int32_t ALength);

    QString FSessionProviderLocation;
    QString FDataSetProviderLocation;
    QString FTransactEngineLocation;
    QString FSSLCertificateProviderName;
    bool FUseSSL = false;
    ComPtr<IORBProvider> FOrb;
    ComPtr<ISessionProvider> FSessionProvider;
    ComPtr<IDataSetProvider> FDataSetProvider;
    ComPtr<ITransactEngine> FTransactEngine;
    // Guards the proxy fields: workers read them while the main thread connects.
    mutable std::mutex FLock;
};

// The connection the session uses for every ServerMode other than "HTTP": from section CORBA of
// AIniFile, or the client INI view when it is null.
ComPtr<INServerConnection> CreateCorbaConnection(const TMemIniFile* AIniFile = nullptr);

// A folder searched for srvlink.so after the program's own: empty unless a test or a tool of the
// build tree sets it, so an installed program loads the component of its own folder only. Main thread.
QString SrvLinkDevelopmentFolder();
void SetSrvLinkDevelopmentFolder(const QString& AFolder);

// Raises EOleSysError for a failed result of a component object: the component's message when it
// left one (ISrvLinkErrorInfo of AObject), else the code's text.
void SrvLinkCheck(HRESULT AResult, IUnknown* AObject);

// The location of a service at each address of AServers (split at ";"), joined with ";".
QString BuildCorbaLocation(const QString& AServers, const QString& AObjectName);
