// TUpdaterParams: the updater's settings (persisted below the registry root in "Updater") and the
// resource description that names the client's components and their file masks.
#pragma once

#include "updater/params/RegParams.h"

#include "common/IniFiles.h"
#include "common/XMLUtils.h"

#include <QStringList>
#include <functional>
#include <memory>

// Where an update comes from: the values of "UpdateKind" and "ServerUpdateKind" (stored as numbers).
enum TUpdateKind : int {
    ukNone = 0,          // none chosen
    ukShare = 1,         // the shared folder Path
    ukServer = 2,        // the application server
    ukServerDecides = 3, // the kind the server publishes
    ukExPathes = 4,      // /UPDATESHAREPATH, else the first reachable folder of ExPathes
};

// One owner: the updater's program keeps the set its start-up loaded (UpdaterStart) and hands it to
// the engines, the settings dialog and the run; a test or tool makes its own. Main thread only.
class TUpdaterParams : public TParams {
public:
    // Section "Updater" below the registry root as it stands now, the built-in resource
    // description, no server kind yet.
    TUpdaterParams();

    // A new set loaded from the registry (Load); raises what Load raises.
    static std::unique_ptr<TUpdaterParams> Loaded();

    // Update kind chosen for this workstation ("UpdateKind", a TUpdateKind; default ukServerDecides).
    int Get_UpdateKind() const { return GetValue(QStringLiteral("UpdateKind")).toInt(); }
    void Set_UpdateKind(int AValue) { SetValue(QStringLiteral("UpdateKind"), AValue); }
    // Default kind published by the server ("ServerUpdateKind", default ukShare).
    int ServerUpdateKind() const { return GetValue(QStringLiteral("ServerUpdateKind")).toInt(); }
    void SetServerUpdateKind(int AValue) { SetValue(QStringLiteral("ServerUpdateKind"), AValue); }
    int CheckUpdate() const { return GetValue(QStringLiteral("CheckUpdate")).toInt(); }
    void SetCheckUpdate(int AValue) { SetValue(QStringLiteral("CheckUpdate"), AValue); }
    // Shared folder of ukShare.
    QString Path() const { return GetValue(QStringLiteral("Path")).toString(); }
    void SetPath(const QString& AValue) { SetValue(QStringLiteral("Path"), AValue); }
    // Folder list of ukExPathes, separated by ";".
    QString ExPathes() const { return GetValue(QStringLiteral("ExPathes")).toString(); }
    void SetExPathes(const QString& AValue) { SetValue(QStringLiteral("ExPathes"), AValue); }

    // The release of the signed manifest an older updater kept per user ("AcceptedRelease" in the
    // same registry key, kept apart from the parameters: -1 when none). The floor now lives in the
    // installation; this value still counts as a floor when it is higher, and is no longer
    // written by the update.
    qint64 AcceptedRelease() const;
    void SetAcceptedRelease(qint64 ARelease) const;

    // The effective kind: the server's kind when it has published one in this run and the
    // workstation's kind is ukServerDecides, else the workstation's kind.
    int UpdateKind() const;

    // Held in memory only.
    const QString& ResData() const { return FResData; }
    void SetResData(const QString& AValue) { FResData = AValue; }
    const QString& ConnectionIni() const { return FConnectionIni; }
    void SetConnectionIni(const QString& AValue) { FConnectionIni = AValue; }
    bool isTakedServer() const { return FTakedServer; }
    void SetTakedServer(bool AValue) { FTakedServer = AValue; }

    // The resource description parsed (LoadXMLRoot): raises when ResData has no root element.
    void GetResData(TXMLNode& AData) const;
    // The NAME of every component of the description's RESOURCE container whose REQUIRED is
    // exactly "1", in document order; raises GetAttribute's error for such a component without
    // NAME. Empty without a container.
    static QStringList GetResNames(const TXMLNode& AData);
    // The client INI file (IniFileName) in memory with every key of ConnectionIni written over it;
    // nothing is saved.
    std::unique_ptr<TMemIniFile> CreateConnectionIniFile() const;

    // The built-in description for the client program's file name (AClientHost).
    static QString BuiltInResData(const QString& AClientHost);

protected:
    void SetDefaults() override;

private:
    QString FResData;
    QString FConnectionIni;
    bool FTakedServer = false;
};

// The start-up environment's settings step that loads the updater's parameters into AParams (a new
// set, once the registry root is known), for the program to hand to SetUpdaterSettingsStep after
// creating its TClientEnvironment, before StartClientEnvironment. AParams must outlive the step.
std::function<void()> UpdaterSettingsStep(std::unique_ptr<TUpdaterParams>& AParams);
