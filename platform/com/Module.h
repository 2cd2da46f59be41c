// Shared libraries of the process: find, load and look up exports. Libraries are always opened
// by path: a relative name is taken against the current folder, never looked up along the
// loader's search path.
#pragma once

#include <QString>

namespace Platform {

using TModuleHandle = void*;

// The full path a library name is opened by: absolute names as they are, relative ones against
// the current folder ("\" separators accepted).
QString ModulePath(const QString& AFileName);
// The handle of the library from that file when it is already loaded in the process, else null.
TModuleHandle GetModuleHandle(const QString& AFileName);
// Loads a library and runs its initialisers. Raises EOSError with the loader's reason.
TModuleHandle LoadLibrary(const QString& AFileName);
// The export AName of a loaded library. Raises EOSError when it has none.
void* GetProcAddress(TModuleHandle AModule, const char* AName);
// Drops one load of the library; false when the handle was not valid.
bool FreeLibrary(TModuleHandle AModule);

} // namespace Platform
