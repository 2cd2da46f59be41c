// Entries of folders on POSIX: making and removing folders, renaming (across file systems by
// copy and delete), deleting files and second names (hard links).
#include "platform/FileUnits_posix.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

namespace Platform {

using namespace FileUnits;

namespace {

// Renames without replacing; falls back to link + unlink where the file system lacks
// RENAME_NOREPLACE.
bool RenameNoReplace(const QByteArray& AFrom, const QByteArray& ATo)
{
    if (::renameat2(AT_FDCWD, AFrom.constData(), AT_FDCWD, ATo.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(AFrom.constData(), ATo.constData()) != 0)
        return false;
    ::unlink(AFrom.constData());
    return true;
}

} // namespace

// A folder made inside a folder a group shares (set-group-ID and group-writable, as a shared
// installation is) is the group's to write too, whatever the umask, so that every member can go
// on where another member's run left.
bool ForceDirectories(const QString& APath)
{
    QString path = ToNativePath(APath);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.isEmpty())
        return SetFileFailure(ENOENT, APath);
    if (DirectoryExists(path))
        return true;
    qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !ForceDirectories(path.left(slash)))
        return false;
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0777) != 0) {
        if (errno != EEXIST)
            return Failed(path);
    } else {
        // The kernel gives a folder made in a set-group-ID folder that folder's group and the
        // set-group-ID bit; the umask would still keep the group from writing it.
        struct stat parent, made;
        if (slash > 0 && ::stat(QFile::encodeName(path.left(slash)).constData(), &parent) == 0 && (parent.st_mode & S_ISGID)
            && (parent.st_mode & S_IWGRP) && ::stat(name.constData(), &made) == 0 && (made.st_mode & S_IWGRP) == 0
            && ::chmod(name.constData(), (made.st_mode & 07777) | S_IRWXG | S_ISGID) != 0)
            return Failed(path);
    }
    // Something else of that name (a file where a folder is expected) fails with ENOTDIR.
    return DirectoryExists(path) || SetFileFailure(ENOTDIR, path);
}

bool RemoveDir(const QString& APath) { return ::rmdir(Native(APath).constData()) == 0 || Failed(APath); }

bool RenameFile(const QString& AOldName, const QString& ANewName, bool AReplace)
{
    // A name taken (or taken by a folder) is the new name's failure; anything else the file's.
    const auto failed = [&] {
        return Failed(errno == EEXIST || errno == EISDIR || errno == ENOTEMPTY ? ANewName : AOldName);
    };
    const QByteArray from = Native(AOldName);
    const QByteArray to = Native(ANewName);
    if (AReplace) {
        struct stat st;
        if (::stat(to.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return SetFileFailure(EISDIR, ANewName);
        if (::rename(from.constData(), to.constData()) == 0)
            return true;
    } else if (RenameNoReplace(from, to)) {
        return true;
    }
    if (errno != EXDEV)
        return failed();
    // Another file system: a plain file moves by copy and delete, as the system's move does.
    struct stat st;
    if (::stat(from.constData(), &st) != 0)
        return failed();
    if (S_ISDIR(st.st_mode))
        return SetFileFailure(EXDEV, AOldName);
    if (!CopyFile(AOldName, ANewName, !AReplace))
        return false;
    return ::unlink(from.constData()) == 0 || failed();
}

bool DeleteFile(const QString& AFileName)
{
    const QByteArray name = Native(AFileName);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0)
        return Failed(AFileName);
    if (S_ISDIR(st.st_mode))
        return SetFileFailure(EISDIR, AFileName);
    return ::unlink(name.constData()) == 0 || Failed(AFileName);
}

bool CreateHardLink(const QString& AExistingName, const QString& ANewName)
{
    if (::link(Native(AExistingName).constData(), Native(ANewName).constData()) == 0)
        return true;
    // The file itself refuses a second name (immutable, no links here, too many); else the place
    // of the new name does.
    return Failed(errno == EPERM || errno == EMLINK || errno == ENOENT || errno == EXDEV ? AExistingName : ANewName);
}

} // namespace Platform
