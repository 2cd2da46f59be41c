// The process's identity variables: names, registry paths, INI file and the log's name suffix.
#pragma once

#include <QString>

// Identity variables with their built-in values; the program's start-up overrides and computes
// them (main thread, before other threads exist); everything else reads them.
extern QString ApplicationID;   // "VKT2": per-user data folder and registry key name
extern QString ApplicationName; // "Ядро": display name
extern QString ClientHost;      // the client program's file name
extern QString InstanceName;
extern QString RegName;
extern QString CachePrefix;
extern QString RegRootKeyPath;  // "\Software\ZEV\VKT2\" below the user scope of the registry store
extern QString RegFormsPath;
extern QString RegGridsPath;
extern QString LogPrefix;       // suffix of the boot log's name
extern QString IniFileName;     // "vkt2clnt.ini", after start-up the full path
extern QString HelpPath;
extern QString HelpFileName;
extern bool IsRCP;              // running inside the Java desktop shell
