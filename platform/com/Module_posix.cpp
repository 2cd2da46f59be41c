// Shared libraries through dlopen.
#include "platform/com/Module.h"

#include "platform/Exceptions.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <dlfcn.h>

namespace Platform {

namespace {

// Finds, opens and closes shared libraries through the dlopen family. Names become absolute paths
// first, so the loader's search path plays no part. A failed load or symbol lookup is raised with
// the text of dlerror, which yields a message once and then forgets it, so older text is cleared
// before an attempt and the message is fetched a single time here.
[[noreturn]] void RaiseLoaderError(int AErrorCode)
{
    const char* reason = dlerror();
    throw EOSError(AErrorCode, QStringLiteral("System Error.  Code: %1.\n%2")
                                   .arg(AErrorCode)
                                   .arg(reason ? QString::fromLocal8Bit(reason) : SysErrorMessage(AErrorCode)));
}

} // namespace

QString ModulePath(const QString& AFileName)
{
    QString path = AFileName;
    path.replace(u'\\', u'/');
    // Without this an empty name would turn into the path of the current folder.
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

TModuleHandle GetModuleHandle(const QString& AFileName)
{
    const QByteArray path = QFile::encodeName(ModulePath(AFileName));
    if (path.isEmpty())
        return nullptr;
    // RTLD_NOLOAD adds a load of its own; dropping it at once leaves the count as it was.
    void* handle = dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    // A miss leaves loader text behind, which a later error could otherwise report as its own.
    dlerror();
    return handle;
}

TModuleHandle LoadLibrary(const QString& AFileName)
{
    const QString path = ModulePath(AFileName);
    errno = 0;
    dlerror();
    void* handle = path.isEmpty() ? nullptr : dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlopen need not set errno. When it stays 0, a file that exists is reported as ELIBBAD
        // and a missing one, or an empty name, as ENOENT.
        int code = errno;
        if (code == 0)
            code = QFileInfo::exists(path) ? ELIBBAD : ENOENT;
        RaiseLoaderError(code);
    }
    return handle;
}

void* GetProcAddress(TModuleHandle AModule, const char* AName)
{
    dlerror();
    void* proc = AModule ? dlsym(AModule, AName) : nullptr;
    if (!proc)
        RaiseLoaderError(ENOENT);
    return proc;
}

bool FreeLibrary(TModuleHandle AModule) { return AModule && dlclose(AModule) == 0; }

} // namespace Platform
