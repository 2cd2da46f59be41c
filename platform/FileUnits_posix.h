// What the POSIX file units share (FilePaths, FileAttributes, FileEntries, FileCopy, FileContent,
// FileSearch _posix.cpp): the native name of a path, the failure record, and the stat fields
// turned into the system's attributes, times and identity. For the platform's _posix sources only.
#pragma once

#include "platform/Files.h"

#include <QByteArray>

#include <sys/stat.h>
#include <sys/types.h>
#include <ctime>

namespace Platform::FileUnits {

// The path as the file system takes it: "/" separators, in the file-name encoding.
QByteArray Native(const QString& APath);

// Records errno as the failure of an operation on APath; false.
bool Failed(const QString& APath);

// Whether an error number tells of the place written to rather than of the file read.
bool IsWriteError(int AError);

// The last separator ("/" or "\") of APath; -1 when there is none.
qsizetype LastSeparator(const QString& APath);

// A stat time as the system's local time with milliseconds, and back.
TDateTime FromTimespec(const struct timespec& ATime);
struct timespec ToTimespec(TDateTime ATime);

// The system's attribute bits of an entry named AName (hidden: a leading ".").
int AttrFromStat(const QString& AName, const struct stat& ASt);
void IdentityFromStat(const struct stat& ASt, TFileIdentity& AIdentity);

// Writes all of ASize bytes, resuming after interruptions; false with errno on a failure.
bool WriteFully(int AFd, const char* AData, ssize_t ASize);

} // namespace Platform::FileUnits
