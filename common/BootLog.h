// The boot log: one file per user and application identifier, one line per record.
#pragma once

#include <QString>
#include <exception>

class Exception;

// The boot log folder, a native path with a trailing "/". Empty until InitLogPath runs (the
// first LogRecord runs it when nobody has). Set on the main thread before other threads start.
extern QString LogPath;

// Appends "<date> <time> <text>" and CRLF to the boot log (UTF-8); ARewrite truncates it first.
// Never raises: a line that cannot be written is lost, and said so on standard error, with the
// file and the system's reason, once until a line is written again. Safe from any thread: one
// lock keeps lines whole and computes the log path once.
void LogRecord(const QString& AText, bool ARewrite = false);
// Logs "<class name>: <message>". Any thread.
void LogError(const Exception& AError);
void LogError(const std::exception& AError);
// The boot log's file name for the current LogPrefix: "VktBoot.log" or "VktBoot_<prefix>.log".
QString LogFileName();

// The user's application-data folder + ApplicationID + "/". Raises EOSError when there is none.
QString GetAppDataPath();
// LogPath := GetAppDataPath() + "ClientLog/", creating the folder chain. Raises like
// GetAppDataPath.
void InitLogPath();
