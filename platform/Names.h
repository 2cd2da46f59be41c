// This platform's program and library file names for the names the system uses.
#pragma once

#include <QString>

namespace Platform {

inline const QString ClientHostFileName = QStringLiteral("ClientHost"); // "ClientHost.exe"
inline const QString UpdaterFileName = QStringLiteral("updater");       // "updater.exe"
inline const QString SrvLinkFileName = QStringLiteral("srvlink.so");    // "srvlink.dll"
inline const QString SrvLinkArrivalName = QStringLiteral("_SRVLINK.SO"); // "_SRVLINK.DLL"
inline const QString LibrarySuffix = QStringLiteral(".so");              // ".dll"

// Maps a system name to this platform's: "X.exe" -> "X", "X.dll"/"X.DLL" -> "X.so"/"X.SO"
// (controls keep their ".ocx" name); the suffix is matched without regard to case and becomes upper-case only
// when it was; the stem keeps its case. Other names unchanged.
QString PlatformFileName(const QString& ASystemName);

} // namespace Platform
