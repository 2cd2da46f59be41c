// The update from the mirrors of a signed image, with the application server as the last source.
#pragma once

#include "updater/engines/ClientUpdateUtils.h"
#include "updater/engines/MirrorSource.h"

class TReleaseCheck;

// No mirror could complete the update (each failed, or none gave a manifest that passes); the run
// was rolled back, and the application server is the source left.
class EMirrorsFailed : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EMirrorsFailed"); }
};

// Updates the installation from the mirrors the client INI file names (UpdateMirror), checked
// against the signed release manifest (UpdateTrustedKeys): the manifest and its signature from the
// first mirror that gives a pair that passes, then the installation compared with the manifest
// itself, then what differs fetched into ".~new" files and committed through the update
// transaction after the release check of the whole installation. When no mirror can give a
// manifest that passes, or every mirror has failed for a file, the run's changes are rolled back
// (the ".~new" files checked whole stay) and EMirrorsFailed raised.
class TUpdateFromMirror : public TUpdateEngine {
public:
    // AMirrors: base URLs as ParseMirrorList gives them; ACheck: the release check (not null);
    // AFetch: the fetch of the client's HTTP back end and APlan its settings.
    TUpdateFromMirror(const TUpdaterParams& AParams, QStringList AMirrors, std::unique_ptr<TReleaseCheck> ACheck,
                      std::unique_ptr<IfxHttpFetch> AFetch, const TfxHttpPlan& APlan);
    ~TUpdateFromMirror() override;

    // The mirrors of the client INI file: empty when it names none. With no trusted key to check
    // them by they are refused: the user is told, the boot log gets the line, and none is used.
    // Raises for a value that is no list of http(s) URLs.
    static QStringList ClientMirrors(bool AHasTrustedKeys);
    // The engine for this client: the mirrors with the application server's engine behind them
    // when the INI file names mirrors and trusted keys, else the server's engine alone, as it
    // always was.
    static ComPtr<IUpdateEngine> ForClient(const TUpdaterParams& AParams, bool AShowProgress);

    void BeginUpdate() override;
    // True when the installation differs from the manifest; raises EMirrorsFailed when no mirror
    // gives a manifest that passes.
    bool HasChanges() override;
    void Update(const QStringList& ANames) override;

    // The last run's files brought from mirrors.
    int FilesFromMirrors() const { return FFilesFromMirrors; }
    const TMirrorFetch& Fetch() const { return *FFetch; }

private:
    // The manifest and its signature from the first mirror that gives an accepted pair; false
    // when none does.
    bool AcceptMirrorManifest();
    // The ".~new" file of the manifest's file AName.
    QString NewFileName(const QString& AName) const;

    std::unique_ptr<TReleaseCheck> FCheck;
    std::unique_ptr<TMirrorFetch> FFetch;
    std::unique_ptr<IProgressForm> FProgForm;
    int FFilesFromMirrors = 0;
};

// The mirrors first, the application server's chunk protocol as the last source: a run the
// mirrors cannot complete (EMirrorsFailed) is made again by the server's engine. The session,
// the update server and the resource description are the server engine's.
class TMirrorThenServer : public TComObject<IUpdateEngine> {
public:
    TMirrorThenServer(ComPtr<TUpdateFromMirror> AMirror, ComPtr<TUpdateFromServer> AServer);

    QStringList GetRequiredResources() override { return FServer->GetRequiredResources(); }
    void BeginUpdate() override;
    void EndUpdate() override { FServer->EndUpdate(); }
    bool HasChanges() override;
    void Update(const QStringList& ANames) override;
    QString GetEngineParams() override { return FServer->GetEngineParams(); }

    TUpdateFromMirror& Mirror() const { return *FMirror.Get(); }
    TUpdateFromServer& Server() const { return *FServer.Get(); }
    // Whether the last run was made by the server.
    bool ServerTookOver() const { return FServerTookOver; }

private:
    ComPtr<TUpdateFromMirror> FMirror;
    ComPtr<TUpdateFromServer> FServer;
    bool FServerTookOver = false;
};
