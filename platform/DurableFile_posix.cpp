// Durable file writes on POSIX: a temporary opened O_EXCL beside the target, fsync, rename(2)
// (without replace when asked), fsync of the folder.
#include "platform/DurableFile_posix.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/ScopedFd_posix.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// Writes a file by filling a temporary in the target's folder and renaming it into place. The
// constructor resolves links, creates the temporary and sets its permissions; Write appends to it,
// and Commit flushes, closes and renames it once, after which the object accepts no more calls to
// either. The state's temporary name and descriptor tell the destructor what is left to remove.
// Errors carry errno into an exception that names the file, and the two flush functions also work
// on their own.
QString FolderOf(const QString& APath)
{
    const qsizetype slash = APath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    // "/a/b" gives "/a", but for "/a" the part before the slash is empty, so the root is returned
    // explicitly.
    return slash == 0 ? QStringLiteral("/") : APath.left(slash);
}

// The file a path names after following symbolic links; the last one may not exist yet.
QString FollowLinks(const QString& APath, int& AError)
{
    QString path = APath;
    // The limit ends a cycle of links, which is then reported as ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        const QByteArray name = QFile::encodeName(path);
        struct stat st;
        // A failed lstat also ends the walk, so a name that does not exist yet is returned as the
        // file to create.
        if (::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(name.constData(), buffer, sizeof buffer - 1);
        if (n < 0) {
            AError = errno;
            return QString();
        }
        // readlink adds no terminator; the length n bounds the name.
        const QString link = QFile::decodeName(QByteArray(buffer, n));
        // A relative link counts from the folder holding it: "/a/b" linking to "../c" becomes
        // "/a/../c".
        path = link.startsWith(QLatin1Char('/')) ? link : FolderOf(path) + QLatin1Char('/') + link;
    }
    AError = ELOOP;
    return QString();
}

[[noreturn]] void RaiseFileError(int AError, const QString& AFileName)
{
    SetFileFailure(AError, AFileName);
    throw EOSError(AError, QStringLiteral("Cannot write file \"%1\": %2").arg(AFileName, SysErrorMessage(AError)), ToNativePath(AFileName));
}

} // namespace

struct TDurableFile::TState {
    // Empty until the file has been created, so the destructor never unlinks a name this object
    // did not make.
    QByteArray Temp;
    TScopedFd Fd;
};

// AFile keeps ownership: the descriptor is valid until Commit or destruction closes it.
int TDurableFileNative::Descriptor(const TDurableFile& AFile)
{
    return AFile.FState->Fd.Get();
}

TDurableFile::TDurableFile(const QString& ATarget, const TDurableOptions& AOptions)
    : FState(std::make_unique<TState>()), FOptions(AOptions)
{
    int error = 0;
    FTarget = FollowLinks(ToNativePath(ATarget), error);
    if (FTarget.isEmpty())
        RaiseFileError(error ? error : ENOENT, ATarget);
    const QByteArray target = QFile::encodeName(FTarget);
    struct stat st;
    const bool exists = ::stat(target.constData(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        RaiseFileError(EISDIR, FTarget);
    const mode_t createMode = AOptions.NewMode >= 0 ? static_cast<mode_t>(AOptions.NewMode) : 0666;
    // O_EXCL under a fresh name, not mkstemp: a new file then gets the umask as any other would.
    for (int attempt = 0; attempt < 100 && !FState->Fd.IsValid(); ++attempt) {
        // The temporary shares the target's folder because rename cannot cross file systems.
        QByteArray temp = target + ".~tmp." + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd >= 0) {
            FState->Temp = temp;
            // A valid descriptor ends the loop; a name already taken only leads to another
            // attempt.
            FState->Fd.Reset(fd);
        } else if (errno != EEXIST) {
            RaiseFileError(errno, FTarget);
        }
    }
    if (!FState->Fd.IsValid())
        RaiseFileError(EEXIST, FTarget);
    int mode = -1;
    if (exists)
        mode = static_cast<int>(st.st_mode & 07777);
    else if (AOptions.NewMode >= 0)
        mode = AOptions.NewMode; // exactly as asked, whatever the umask
    // The umask has already cut the mode given to open: 0660 under umask 022 became 0640, and
    // fchmod restores 0660.
    if (mode >= 0 && ::fchmod(FState->Fd.Get(), static_cast<mode_t>(mode)) != 0)
        Fail(errno);
}

TDurableFile::~TDurableFile()
{
    if (!FCommitted && !FState->Temp.isEmpty()) {
        FState->Fd.Reset();
        // Cleanup may run while an error is being handled, so unlink must not replace the caller's
        // errno.
        const int saved = errno;
        ::unlink(FState->Temp.constData());
        errno = saved;
    }
}

void TDurableFile::Fail(int AError) const
{
    RaiseFileError(AError, FTarget);
}

void TDurableFile::Write(const char* AData, qsizetype ASize)
{
    if (FCommitted || !FState->Fd.IsValid())
        Fail(EBADF);
    // write may accept only part of the data; the pointer and the count move on by what was taken
    // until nothing remains.
    while (ASize > 0) {
        const ssize_t n = ::write(FState->Fd.Get(), AData, static_cast<size_t>(ASize));
        if (n < 0) {
            // A signal interrupted the call before any byte was written, so the same range is
            // tried again.
            if (errno == EINTR)
                continue;
            Fail(errno);
        }
        AData += n;
        ASize -= n;
    }
}

void TDurableFile::Commit()
{
    if (FCommitted || !FState->Fd.IsValid())
        Fail(EBADF);
    // The data must reach the disk before the rename does, or a crash could leave the new name on
    // incomplete content.
    if (FOptions.Flush && ::fsync(FState->Fd.Get()) != 0)
        Fail(errno);
    // Some file systems report a write error only on close, so the target is not replaced until
    // that has succeeded.
    if (!FState->Fd.Close())
        Fail(errno);
    if (!RenameFile(QFile::decodeName(FState->Temp), FTarget, FOptions.Replace))
        Fail(errno); // the destructor removes the temporary
    // Set before the folder flush: the temporary's name is gone after the rename, and if the flush
    // throws, the target already holds the new content.
    FCommitted = true;
    if (FOptions.Flush)
        FlushFolder(FolderOf(FTarget));
}

void WriteFileDurably(const QString& APath, const QByteArray& ABytes, const TDurableOptions& AOptions)
{
    // If Write or Commit throws before the rename, unwinding this object removes the temporary.
    TDurableFile file(APath, AOptions);
    file.Write(ABytes);
    file.Commit();
}

void FlushFolder(const QString& AFolder)
{
    // O_DIRECTORY makes a path that is not a folder fail here.
    TScopedFd fd(::open(QFile::encodeName(ToNativePath(AFolder)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.IsValid() || ::fsync(fd.Get()) != 0) {
        const int error = errno;
        throw EOSError(error, QStringLiteral("Cannot flush folder \"%1\": %2").arg(AFolder, SysErrorMessage(error)), ToNativePath(AFolder));
    }
}

void FlushFileSystem(const QString& APath)
{
    // The path must exist, but a file or a folder will do, since it only selects the file system.
    TScopedFd fd(::open(QFile::encodeName(ToNativePath(APath)).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsValid() || ::syncfs(fd.Get()) != 0) {
        const int error = errno;
        throw EOSError(error, QStringLiteral("Cannot flush the file system of \"%1\": %2").arg(APath, SysErrorMessage(error)),
                       ToNativePath(APath));
    }
}

} // namespace Platform
