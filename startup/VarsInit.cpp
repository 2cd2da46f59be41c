// The identity of each deliverable.
#include "startup/VarsInit.h"

#include "common/Utils.h"
#include "platform/Names.h"

// Gives the shared globals their starting values for the deliverable that runs; one of the Init
// functions must be called before StartClientEnvironment, which extends the INI name and registry
// root set here.
TStartupKind StartupKind = TStartupKind::Updater;

namespace {

void InitCommon(const QString& AApplicationID, const QString& AGrids)
{
    // Must be set before the root below, which contains it.
    ApplicationID = AApplicationID;
    InstanceName.clear();
    RegName.clear();
    CachePrefix.clear();
    // Still without a version; InitRegistryRoot appends that and resets the form and grid paths.
    RegRootKeyPath = QStringLiteral("\\Software\\ZEV\\") + ApplicationID + QLatin1Char('\\');
    RegFormsPath = RegRootKeyPath + QStringLiteral("Forms\\");
    RegGridsPath = RegRootKeyPath + AGrids;
    LogPrefix.clear();
    // A bare name on purpose: StartClientEnvironment puts the program folder in front of it.
    IniFileName = QStringLiteral("Vkt2Clnt.ini");
    HelpPath = QStringLiteral("\\Help\\");
}

} // namespace

void InitUpdaterVars()
{
    StartupKind = TStartupKind::Updater;
    InitCommon(QStringLiteral("ClientUpdater"), QStringLiteral("GridsEh\\"));
    ApplicationName = QStringLiteral("ClientUpdater");
    ClientHost = Platform::ClientHostFileName;
    HelpFileName.clear();
    IsRCP = false;
}

void InitBridgeVars()
{
    StartupKind = TStartupKind::Bridge;
    InitCommon(QStringLiteral("VKT2"), QStringLiteral("Grids\\"));
    ApplicationName = QStringLiteral("VKT 2");
    ClientHost = Platform::PlatformFileName(QStringLiteral("clienthost.exe"));
    HelpFileName = QStringLiteral("Help.chm");
    // IsRCP is the bridge's to set when the shell hosts it.
}
