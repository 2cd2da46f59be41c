// Per-user folders: application data, the private runtime folder and the private temp folder.
#pragma once

#include <QString>

namespace Platform {

// The user's application-data folder (~/.local/share, or $XDG_DATA_HOME), with a trailing "/".
// Raises EOSError when there is none.
QString AppDataFolder();
// The user's cache folder (~/.cache, or $XDG_CACHE_HOME), with a trailing "/": data that can be
// rebuilt. Raises EOSError when there is none.
QString UserCacheFolder();
// A folder only this user can enter (mode 0700, owned by the user): $XDG_RUNTIME_DIR when set,
// else a private folder made under the temp folder. Raises EOSError when it cannot be made safe.
// With a trailing "/".
QString PrivateRuntimeFolder();
// The private temp folder for our temporary files (inside PrivateRuntimeFolder), trailing "/".
QString PrivateTempFolder();

} // namespace Platform
