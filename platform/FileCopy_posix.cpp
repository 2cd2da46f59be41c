// Copying files on POSIX: an atomic copy through a durable file beside the target (CopyFile),
// and a copy straight into a new file in the kernel where it can (CopyFileContent).
#include "platform/FileUnits_posix.h"

#include "platform/DurableFile_posix.h"
#include "platform/Exceptions.h"
#include "platform/ScopedFd_posix.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace Platform {

using namespace FileUnits;

namespace {

// Hands the bytes [AStart, AEnd) of the open file AFd to AOnBytes, read from the page cache
// through a mapping (no copy through user space). False, errno set, when the mapping fails or
// AOnBytes refuses them (EFBIG).
bool HandBack(int AFd, off_t AStart, off_t AEnd, const std::function<bool(const char*, qsizetype)>& AOnBytes)
{
    const size_t size = size_t(AEnd - AStart);
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, AFd, AStart);
    if (view == MAP_FAILED)
        return false;
    const bool taken = AOnBytes(static_cast<const char*>(view), qsizetype(size));
    ::munmap(view, size);
    if (!taken)
        errno = EFBIG;
    return taken;
}

// How far a copy has come, and how it ended.
struct TCopyRun {
    bool Ok = true;
    bool SourceFailed = false; // the failure is the source's (a read), else the copy's
    bool Shrank = false;       // the source ended before the size it had when opened
    off_t Done = 0;            // bytes copied
};

// Copies from ASrc to ADst in the kernel up to AEnd (no copy through user space, a shared extent
// where the file system can); false, with nothing failed, where the kernel does not offer it.
bool CopyInKernel(int ASrc, int ADst, off_t AEnd, TCopyRun& ARun)
{
    while (ARun.Ok && ARun.Done < AEnd) {
        ssize_t n = ::copy_file_range(ASrc, nullptr, ADst, nullptr, static_cast<size_t>(AEnd - ARun.Done), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
            return false;
        if (n < 0) {
            ARun.Ok = false;
            ARun.SourceFailed = !IsWriteError(errno);
        } else if (n == 0) {
            ARun.Shrank = true; // the file shrank meanwhile
            break;
        } else {
            ARun.Done += n;
        }
    }
    return true;
}

// Copies from ASrc to ADst up to AEnd with plain reads and writes.
void CopyThroughBuffer(int ASrc, int ADst, off_t AEnd, TCopyRun& ARun)
{
    // Kept per thread: a fresh zeroed megabyte for each small file would cost more than its copy.
    thread_local std::vector<char> buffer(1 << 20);
    while (ARun.Done < AEnd) {
        ssize_t n = ::pread(ASrc, buffer.data(), std::min<size_t>(buffer.size(), size_t(AEnd - ARun.Done)), ARun.Done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n > 0 && !WriteFully(ADst, buffer.data(), n))) {
            ARun.Ok = false;
            ARun.SourceFailed = n < 0;
            break;
        }
        if (n == 0) {
            ARun.Shrank = true;
            break;
        }
        ARun.Done += n;
    }
}

// Copies ASize bytes from ASrc to ADst: in the kernel first, plain reads and writes where that
// is not offered. With AOnBytes the copy goes in pieces, each handed over from the new file once
// written, so that a refusal stops it early.
void CopyPieces(int ASrc, int ADst, off_t ASize, const std::function<bool(const char*, qsizetype)>& AOnBytes, TCopyRun& ARun)
{
    bool useRange = true;
    const off_t piece = AOnBytes ? off_t(8) << 20 : std::max<off_t>(ASize, 1);
    while (ARun.Ok && !ARun.Shrank && ARun.Done < ASize) {
        const off_t start = ARun.Done;
        const off_t end = std::min<off_t>(ASize, start + piece);
        if (useRange)
            useRange = CopyInKernel(ASrc, ADst, end, ARun);
        if (ARun.Ok && !ARun.Shrank && ARun.Done < end)
            CopyThroughBuffer(ASrc, ADst, end, ARun);
        if (ARun.Ok && AOnBytes && ARun.Done > start)
            ARun.Ok = HandBack(ADst, start, ARun.Done, AOnBytes);
    }
}

// Gives the copy ADst the source's times and mode; with AStartWriteback starts its way to the
// disk. False, errno set, when the mode or times cannot be set.
bool FinishCopy(int ADst, const struct stat& ASource, bool AStartWriteback)
{
    struct timespec times[2] = {ASource.st_atim, ASource.st_mtim};
    // The source's mode without write for others and without set-user-ID, set-group-ID or
    // sticky bits: a copy that is later run must not be changeable by every user, nor run with
    // its copier's rights by them, whatever mode the file had where it came from.
    if (::fchmod(ADst, ASource.st_mode & 0775) != 0 || ::futimens(ADst, times) != 0)
        return false;
    // Only started: the disk writes while the caller goes on, and its later flush waits less.
    if (AStartWriteback)
        ::sync_file_range(ADst, 0, 0, SYNC_FILE_RANGE_WRITE);
    return true;
}

} // namespace

bool CopyFile(const QString& AExistingName, const QString& ANewName, bool AFailIfExists, bool AFlush)
{
    const QByteArray from = Native(AExistingName);
    const QByteArray to = Native(ANewName);
    TScopedFd src(::open(from.constData(), O_RDONLY | O_CLOEXEC));
    if (!src.IsValid())
        return Failed(AExistingName);
    struct stat st;
    if (::fstat(src.Get(), &st) != 0)
        return Failed(AExistingName);
    if (S_ISDIR(st.st_mode))
        return SetFileFailure(EISDIR, AExistingName);
    struct stat target;
    if (::stat(to.constData(), &target) == 0) {
        if (AFailIfExists || S_ISDIR(target.st_mode))
            return SetFileFailure(S_ISDIR(target.st_mode) ? EISDIR : EEXIST, ANewName);
        if (target.st_dev == st.st_dev && target.st_ino == st.st_ino)
            return SetFileFailure(EINVAL, ANewName); // copying a file onto itself
    }
    // The copy is written beside the target and renamed into place only when complete, so a
    // failure never leaves a half file under the target name.
    try {
        TDurableOptions options;
        options.Flush = AFlush;
        options.Replace = !AFailIfExists;
        TDurableFile copy(ToNativePath(ANewName), options);
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(src.Get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return Failed(AExistingName);
            if (n == 0)
                break;
            copy.Write(buffer, n);
        }
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::fchmod(TDurableFileNative::Descriptor(copy), st.st_mode & 07777) != 0
            || ::futimens(TDurableFileNative::Descriptor(copy), times) != 0)
            return Failed(ANewName);
        copy.Commit();
    } catch (const EOSError& e) {
        return SetFileFailure(e.ErrorCode(), e.FileName().isEmpty() ? ANewName : e.FileName());
    }
    return true;
}

bool CopyFileContent(const QString& AExistingName, const QString& ANewName, bool AFailIfExists, bool AStartWriteback,
                     const std::function<bool(const char*, qsizetype)>& AOnBytes, qint64 AMaxSize, bool AFollowLinks)
{
    // Opened without blocking so that a FIFO without a writer cannot hang the open; without
    // AFollowLinks a link put in place of the file is not followed: the source is what the folder
    // holds. Either way it is checked on the descriptor below.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (AFollowLinks ? 0 : O_NOFOLLOW);
    TScopedFd src(::open(Native(AExistingName).constData(), flags));
    if (!src.IsValid())
        return Failed(AExistingName);
    struct stat st;
    if (::fstat(src.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return SetFileFailure(S_ISREG(st.st_mode) ? errno : (S_ISDIR(st.st_mode) ? EISDIR : EINVAL), AExistingName);
    // The copy takes the size the file has now; a longer file than allowed is not copied at all.
    if (AMaxSize >= 0 && st.st_size > AMaxSize)
        return SetFileFailure(EFBIG, AExistingName);
    // A new file every time: an older file under the name (a second name of another file, or a
    // symlink) is unlinked, never written through. The name is usually free, so the exclusive
    // create is tried first and the unlink made only when it finds something there. Until the
    // copy ends it is the caller's alone (mode 0600), so what is read back from it is what was
    // written.
    const QByteArray to = Native(ANewName);
    const int create = (AOnBytes ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    TScopedFd dst(::open(to.constData(), create, 0600));
    if (!dst.IsValid() && errno == EEXIST && !AFailIfExists) {
        if (::unlink(to.constData()) == 0 || errno == ENOENT)
            dst.Reset(::open(to.constData(), create, 0600));
    }
    if (!dst.IsValid())
        return Failed(ANewName);
    TCopyRun run;
    CopyPieces(src.Get(), dst.Get(), st.st_size, AOnBytes, run);
    bool ok = run.Ok;
    if (ok)
        ok = FinishCopy(dst.Get(), st, AStartWriteback && run.Done >= (1 << 20));
    int saved = errno;
    if (!dst.Close() && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(to.constData()); // a failed copy gives its space back (a full disk)
        return SetFileFailure(saved, run.SourceFailed ? AExistingName : ANewName);
    }
    errno = saved;
    return ok;
}

} // namespace Platform
