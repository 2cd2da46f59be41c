// File names in the user's private runtime folder for the names of mutexes and instance channels.
#pragma once

#include <QString>

namespace Platform {

// The full path in PrivateRuntimeFolder() that stands for AName with ASuffix appended. Characters
// a file name cannot hold ("/", NUL) become "_"; a name too long for a file name, or for a full
// path of AMaxPathBytes bytes, is replaced by a digest of it. Raises EOSError when the folder
// cannot be had.
QString RuntimeFileName(const QString& AName, const QString& ASuffix, int AMaxPathBytes = 4000);

} // namespace Platform
