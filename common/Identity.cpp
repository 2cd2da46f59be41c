// The identity variables' built-in values.
#include "common/Identity.h"

#include "platform/Names.h"

// Gives the identity variables their storage and starting values; those without an initializer
// start empty.
QString ApplicationID = QStringLiteral("VKT2");
QString ApplicationName = QStringLiteral("Ядро");
QString ClientHost = Platform::ClientHostFileName;
QString InstanceName;
QString RegName;
QString CachePrefix;
QString RegRootKeyPath = QStringLiteral("\\Software\\ZEV\\VKT2\\");
// Spelled out in full, like RegGridsPath, so a change of RegRootKeyPath alone moves neither.
QString RegFormsPath = QStringLiteral("\\Software\\ZEV\\VKT2\\Forms\\");
QString RegGridsPath = QStringLiteral("\\Software\\ZEV\\VKT2\\Grids\\");
QString LogPrefix;
QString IniFileName = QStringLiteral("vkt2clnt.ini");
QString HelpPath = QStringLiteral("\\Help\\");
QString HelpFileName;
bool IsRCP = false;
