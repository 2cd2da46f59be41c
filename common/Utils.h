// The process's identity (names, registry paths, INI file), the boot log, the message box with
// the application title, the per-user data folder and the login password digest.
#pragma once

#include <QString>
#include <exception>

class Exception;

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

// The boot log folder, a native path with a trailing "/". Empty until InitLogPath runs (the
// first LogRecord runs it when nobody has).
extern QString LogPath;

// Appends "<date> <time> <text>" and CRLF to the boot log (UTF-8); ARewrite truncates it first.
// Never raises: a line that cannot be written is lost.
void LogRecord(const QString& AText, bool ARewrite = false);
// Logs "<class name>: <message>".
void LogError(const Exception& AError);
void LogError(const std::exception& AError);
// The boot log's file name for the current LogPrefix: "VktBoot.log" or "VktBoot_<prefix>.log".
QString LogFileName();

// Shows a message box with the application title as caption through the current presenter;
// AFlags are MB_* bits; returns the ID* of the button pressed. Main thread.
int ShowMessage(const QString& AText, unsigned AFlags = 0);

// The user's application-data folder + ApplicationID + "/". Raises EOSError when there is none.
QString GetAppDataPath();
// LogPath := GetAppDataPath() + "ClientLog/", creating the folder chain. Raises like
// GetAppDataPath.
void InitLogPath();

// "ver3:" + the MD5 digest, 32 upper-case hex digits, of the password's bytes in the client
// code page (the digest a Windows client sends for the same password).
QString HashPassword(const QString& APassword);
