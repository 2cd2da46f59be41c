// Who owns a file, for folders that several users share (an installation every member of a group
// updates): only a file's owner may change its mode.
#pragma once

#include <QString>

namespace Platform {

// True when the calling process's user owns the file AFileName (not following a symlink). False
// when there is no such file.
bool OwnFile(const QString& AFileName);

} // namespace Platform
