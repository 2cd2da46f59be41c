// Per-user folders: XDG data folder, the private runtime folder (verified against another local
// user pre-creating or swapping it) and the private temp folder inside it.
#include "platform/UserFolders.h"

#include "platform/Exceptions.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

QString WithSlash(const QString& APath) { return APath.endsWith(QLatin1Char('/')) ? APath : APath + QLatin1Char('/'); }

[[noreturn]] void Refuse(int AError, const QString& APath, const QString& AWhy)
{
    throw EOSError(AError, QStringLiteral("Unsafe private folder %1: %2").arg(APath, AWhy));
}

// Makes APath (mode 0700) when absent, then checks without following links that it is a folder
// of ours that nobody else may enter. Raises EOSError otherwise.
void EnsurePrivateFolder(const QString& APath)
{
    const QByteArray path = QFile::encodeName(APath);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        throw EOSError(errno, QStringLiteral("Cannot create %1: %2").arg(APath, SysErrorMessage(errno)));
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        throw EOSError(errno, QStringLiteral("Cannot read %1: %2").arg(APath, SysErrorMessage(errno)));
    if (S_ISLNK(st.st_mode))
        Refuse(ELOOP, APath, QStringLiteral("it is a symbolic link"));
    if (!S_ISDIR(st.st_mode))
        Refuse(ENOTDIR, APath, QStringLiteral("it is not a folder"));
    if (st.st_uid != ::geteuid())
        Refuse(EPERM, APath, QStringLiteral("it belongs to user %1").arg(st.st_uid));
    if ((st.st_mode & 0777) != 0700)
        Refuse(EPERM, APath, QStringLiteral("its mode is %1, not 700").arg(st.st_mode & 0777, 3, 8, QLatin1Char('0')));
}

} // namespace

QString AppDataFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (folder.isEmpty())
        throw EOSError(ENOENT, QStringLiteral("The user has no application data folder"));
    if (!QDir().mkpath(folder))
        throw EOSError(errno ? errno : EACCES, QStringLiteral("Cannot create the application data folder %1").arg(folder));
    return WithSlash(folder);
}

QString UserCacheFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (folder.isEmpty())
        throw EOSError(ENOENT, QStringLiteral("The user has no cache folder"));
    if (!QDir().mkpath(folder))
        throw EOSError(errno ? errno : EACCES, QStringLiteral("Cannot create the cache folder %1").arg(folder));
    return WithSlash(folder);
}

QString PrivateRuntimeFolder()
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (runtime.startsWith(QLatin1Char('/'))) {
        struct stat st;
        // The session's runtime folder is made by the system; when it is set but gone, the
        // temp folder serves instead.
        if (::stat(QFile::encodeName(runtime).constData(), &st) == 0) {
            QString path = runtime;
            while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
                path.chop(1);
            EnsurePrivateFolder(path);
            return WithSlash(path);
        }
    }
    // A name of our own in the shared temp folder: made 0700 by us, or refused when someone
    // else made it first or swapped in a link.
    const QString path = WithSlash(QDir::tempPath()) + QStringLiteral("ksclient-%1").arg(::geteuid());
    EnsurePrivateFolder(path);
    return WithSlash(path);
}

QString PrivateTempFolder()
{
    const QString path = PrivateRuntimeFolder() + QStringLiteral("ksclient-tmp");
    EnsurePrivateFolder(path);
    return WithSlash(path);
}

} // namespace Platform
