// Files and folders on POSIX: attributes from mode bits, times with nanosecond stat fields,
// atomic copy through a file beside the target, and the system's wildcard search.
#include "platform/Files.h"

#include "platform/DurableFile_posix.h"
#include "platform/Exceptions.h"
#include "platform/ScopedFd_posix.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace Platform {

namespace {

QByteArray Native(const QString& APath) { return QFile::encodeName(ToNativePath(APath)); }

thread_local TFileFailure LastFailure;

// Records errno as the failure of an operation on APath; false.
bool Failed(const QString& APath) { return SetFileFailure(errno, APath); }

// Whether an error number tells of the place written to rather than of the file read.
bool IsWriteError(int AError)
{
    return AError == ENOSPC || AError == EDQUOT || AError == EFBIG || AError == EROFS;
}

bool IsSeparator(QChar AChar) { return AChar == QLatin1Char('/') || AChar == QLatin1Char('\\'); }

qsizetype LastSeparator(const QString& APath)
{
    for (qsizetype i = APath.size() - 1; i >= 0; --i)
        if (IsSeparator(APath[i]))
            return i;
    return -1;
}

TDateTime FromTimespec(const struct timespec& ATime)
{
    const qint64 msecs = static_cast<qint64>(ATime.tv_sec) * 1000 + ATime.tv_nsec / 1000000;
    // The local time of the zone in force, as QDateTime gives it, without QDateTime's reading
    // of the zone anew for every value (a look at the zone file per file listed).
    const time_t seconds = static_cast<time_t>(msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000);
    struct tm local;
    TDateTime result = 0;
    if (::localtime_r(&seconds, &local) != nullptr
        && TryEncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                             int(msecs - qint64(seconds) * 1000), result))
        return result;
    return DateTimeFromQt(QDateTime::fromMSecsSinceEpoch(msecs));
}

struct timespec ToTimespec(TDateTime ATime)
{
    qint64 msecs = DateTimeToQt(ATime).toMSecsSinceEpoch();
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000);
    ts.tv_nsec = static_cast<long>((msecs - static_cast<qint64>(ts.tv_sec) * 1000) * 1000000);
    return ts;
}

int AttrFromStat(const QString& AName, const struct stat& ASt)
{
    int attr = 0;
    if (S_ISDIR(ASt.st_mode))
        attr |= faDirectory;
    else
        attr |= faArchive;
    if (!(ASt.st_mode & S_IWUSR))
        attr |= faReadOnly;
    if (AName.startsWith(QLatin1Char('.')))
        attr |= faHidden;
    return attr;
}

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

// Matches folded code points: "*" any run, "?" one character or none at a "." or the end.
bool MatchFrom(const QList<uint>& AName, qsizetype ANamePos, const QList<uint>& AMask, qsizetype AMaskPos)
{
    while (AMaskPos < AMask.size()) {
        const uint m = AMask[AMaskPos];
        if (m == '*') {
            while (AMaskPos < AMask.size() && AMask[AMaskPos] == '*')
                ++AMaskPos;
            if (AMaskPos == AMask.size())
                return true;
            for (qsizetype i = ANamePos; i <= AName.size(); ++i)
                if (MatchFrom(AName, i, AMask, AMaskPos))
                    return true;
            return false;
        }
        if (m == '?') {
            if (ANamePos == AName.size() || AName[ANamePos] == '.') {
                ++AMaskPos; // matches nothing at a dot or the end of the name
                continue;
            }
            ++ANamePos;
            ++AMaskPos;
            continue;
        }
        if (ANamePos == AName.size()) {
            // A trailing "." in the mask matches the end of a name without extension.
            return m == '.' && AMaskPos == AMask.size() - 1;
        }
        if (AName[ANamePos] != m)
            return false;
        ++ANamePos;
        ++AMaskPos;
    }
    return ANamePos == AName.size();
}

// Writes all of ASize bytes, resuming after interruptions; false with errno on a failure.
bool WriteFully(int AFd, const char* AData, ssize_t ASize)
{
    while (ASize > 0) {
        const ssize_t n = ::write(AFd, AData, static_cast<size_t>(ASize));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        AData += n;
        ASize -= n;
    }
    return true;
}

void IdentityFromStat(const struct stat& ASt, TFileIdentity& AIdentity)
{
    AIdentity.Size = ASt.st_size;
    AIdentity.WriteTimeNs = qint64(ASt.st_mtim.tv_sec) * 1000000000 + ASt.st_mtim.tv_nsec;
    AIdentity.ChangeTimeNs = qint64(ASt.st_ctim.tv_sec) * 1000000000 + ASt.st_ctim.tv_nsec;
    AIdentity.Inode = ASt.st_ino;
    AIdentity.Device = ASt.st_dev;
}

} // namespace

TFileFailure LastFileFailure() { return LastFailure; }

bool SetFileFailure(int AError, const QString& APath)
{
    LastFailure.Error = AError;
    LastFailure.Path = APath.isEmpty() ? QString() : QDir::cleanPath(ToNativePath(APath));
    errno = AError;
    return false;
}

QString ToNativePath(const QString& APath)
{
    QString path = APath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

QString FromNativePath(const QString& APath)
{
    QString path = APath;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return path;
}

bool FileExists(const QString& AFileName)
{
    struct stat st;
    if (AFileName.isEmpty() || ::stat(Native(AFileName).constData(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return true;
}

bool DirectoryExists(const QString& APath)
{
    struct stat st;
    if (APath.isEmpty() || ::stat(Native(APath).constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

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
    if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0 && errno != EEXIST)
        return Failed(path);
    // Something else of that name (a file where a folder is expected) fails with ENOTDIR.
    return DirectoryExists(path) || Failed(path);
}

QString GetCurrentDir() { return QDir::currentPath(); }

bool SetCurrentDir(const QString& APath) { return ::chdir(Native(APath).constData()) == 0; }

QString ExtractFilePath(const QString& AFileName) { return AFileName.left(LastSeparator(AFileName) + 1); }

QString ExtractFileName(const QString& AFileName) { return AFileName.mid(LastSeparator(AFileName) + 1); }

int FileGetAttr(const QString& AFileName)
{
    struct stat st;
    if (::stat(Native(AFileName).constData(), &st) != 0)
        return -1;
    QString path = ToNativePath(AFileName);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return AttrFromStat(ExtractFileName(path), st);
}

bool FileSetAttr(const QString& AFileName, int AAttr)
{
    const QByteArray name = Native(AFileName);
    struct stat st;
    if (::stat(name.constData(), &st) != 0)
        return Failed(AFileName);
    mode_t mode = st.st_mode & 07777;
    if (AAttr & faReadOnly)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    return ::chmod(name.constData(), mode) == 0 || Failed(AFileName);
}

qint64 FileSize(const QString& AFileName)
{
    struct stat st;
    if (::stat(Native(AFileName).constData(), &st) != 0)
        return -1;
    return st.st_size;
}

bool GetLastWriteTime(const QString& AFileName, TDateTime& ATime)
{
    struct stat st;
    if (::stat(Native(AFileName).constData(), &st) != 0)
        return false;
    ATime = FromTimespec(st.st_mtim);
    return true;
}

bool SetLastWriteTime(const QString& AFileName, TDateTime ATime)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = ToTimespec(ATime);
    return ::utimensat(AT_FDCWD, Native(AFileName).constData(), times, 0) == 0 || Failed(AFileName);
}

int DateTimeToFileDate(TDateTime ATime)
{
    const QDateTime value = DateTimeToQt(ATime);
    const QDate d = value.date();
    const QTime t = value.time();
    if (d.year() < 1980 || d.year() > 2107)
        return 0;
    quint32 date = (static_cast<quint32>(d.year() - 1980) << 9) | (static_cast<quint32>(d.month()) << 5) | static_cast<quint32>(d.day());
    quint32 time = (static_cast<quint32>(t.hour()) << 11) | (static_cast<quint32>(t.minute()) << 5) | static_cast<quint32>(t.second() / 2);
    return static_cast<int>((date << 16) | time);
}

TDateTime FileDateToDateTime(int AFileDate)
{
    const quint32 value = static_cast<quint32>(AFileDate);
    const int date = static_cast<int>(value >> 16);
    const int time = static_cast<int>(value & 0xFFFF);
    TDateTime result = 0;
    if (!TryEncodeDateTime((date >> 9) + 1980, (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2, 0, result))
        return 0;
    return result;
}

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

bool RemoveDir(const QString& APath) { return ::rmdir(Native(APath).constData()) == 0 || Failed(APath); }

bool FlushFile(const QString& AFileName)
{
    TScopedFd fd(::open(Native(AFileName).constData(), O_RDONLY | O_CLOEXEC));
    return (fd.IsValid() && ::fsync(fd.Get()) == 0) || Failed(AFileName);
}

bool AppendToFile(const QString& AFileName, const QByteArray& AData, bool ARewrite)
{
    TScopedFd fd(::open(Native(AFileName).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (ARewrite ? O_TRUNC : 0), 0666));
    if (!fd.IsValid())
        return Failed(AFileName);
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0)
        return Failed(AFileName);
    if (WriteFully(fd.Get(), AData.constData(), AData.size()))
        return true;
    const int error = errno;
    // Half a record is worse than none: what a short write left goes again (when it can).
    if (S_ISREG(st.st_mode))
        (void)::ftruncate(fd.Get(), st.st_size);
    return SetFileFailure(error, AFileName);
}

int FilePermissions(const QString& AFileName)
{
    struct stat st;
    if (::stat(Native(AFileName).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

bool SetReplacementMode(const QString& ANewFile, int AReplacedMode)
{
    const QByteArray name = Native(ANewFile);
    mode_t mode = mode_t(AReplacedMode);
    if (AReplacedMode < 0) {
        char head[4] = {};
        ssize_t got = 0;
        {
            TScopedFd fd(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
            if (fd.Get() >= 0)
                got = ::read(fd.Get(), head, sizeof head);
        }
        const bool program = (got >= 4 && std::memcmp(head, "\x7F" "ELF", 4) == 0) || (got >= 2 && head[0] == '#' && head[1] == '!');
        mode = program ? 0755 : 0644;
    }
    return ::chmod(name.constData(), mode) == 0 || Failed(ANewFile);
}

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

} // namespace

bool CopyFileContent(const QString& AExistingName, const QString& ANewName, bool AFailIfExists, bool AStartWriteback,
                     const std::function<bool(const char*, qsizetype)>& AOnBytes, qint64 AMaxSize)
{
    // Opened without blocking so that a FIFO without a writer cannot hang the open.
    int src = ::open(Native(AExistingName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (src < 0)
        return Failed(AExistingName);
    struct stat st;
    if (::fstat(src, &st) != 0 || !S_ISREG(st.st_mode)) {
        int saved = S_ISREG(st.st_mode) ? errno : (S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        ::close(src);
        return SetFileFailure(saved, AExistingName);
    }
    // The copy takes the size the file has now; a longer file than allowed is not copied at all.
    if (AMaxSize >= 0 && st.st_size > AMaxSize) {
        ::close(src);
        return SetFileFailure(EFBIG, AExistingName);
    }
    // A new file every time: an older file under the name (a second name of another file, or a
    // symlink) is unlinked, never written through. The name is usually free, so the exclusive
    // create is tried first and the unlink made only when it finds something there. Until the
    // copy ends it is the caller's alone (mode 0600), so what is read back from it is what was
    // written.
    const QByteArray to = Native(ANewName);
    const int create = (AOnBytes ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int dst = ::open(to.constData(), create, 0600);
    if (dst < 0 && errno == EEXIST && !AFailIfExists) {
        if (::unlink(to.constData()) == 0 || errno == ENOENT)
            dst = ::open(to.constData(), create, 0600);
    }
    if (dst < 0) {
        int saved = errno;
        ::close(src);
        return SetFileFailure(saved, ANewName);
    }
    bool ok = true;
    bool sourceFailed = false; // the failure is the source's (a read), else the copy's
    // In the kernel first (no copy through user space, a shared extent where the file system
    // can); plain reads and writes where that is not offered. With AOnBytes the copy goes in
    // pieces, each handed over from the new file once written, so that a refusal stops it early.
    bool useRange = true;
    const off_t piece = AOnBytes ? off_t(8) << 20 : std::max<off_t>(st.st_size, 1);
    off_t done = 0;
    bool shrank = false;
    while (ok && !shrank && done < st.st_size) {
        const off_t start = done;
        const off_t end = std::min<off_t>(st.st_size, start + piece);
        while (ok && done < end && useRange) {
            ssize_t n = ::copy_file_range(src, nullptr, dst, nullptr, static_cast<size_t>(end - done), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                useRange = false;
                break;
            }
            if (n < 0) {
                ok = false;
                sourceFailed = !IsWriteError(errno);
            } else if (n == 0) {
                shrank = true; // the file shrank meanwhile
                break;
            } else {
                done += n;
            }
        }
        if (ok && !shrank && done < end) {
            // Kept per thread: a fresh zeroed megabyte for each small file would cost more than its copy.
            thread_local std::vector<char> buffer(1 << 20);
            while (done < end) {
                ssize_t n = ::pread(src, buffer.data(), std::min<size_t>(buffer.size(), size_t(end - done)), done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 || (n > 0 && !WriteFully(dst, buffer.data(), n))) {
                    ok = false;
                    sourceFailed = n < 0;
                    break;
                }
                if (n == 0) {
                    shrank = true;
                    break;
                }
                done += n;
            }
        }
        if (ok && AOnBytes && done > start)
            ok = HandBack(dst, start, done, AOnBytes);
    }
    if (ok) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        // The source's mode without write for others and without set-user-ID, set-group-ID or
        // sticky bits: a copy that is later run must not be changeable by every user, nor run with
        // its copier's rights by them, whatever mode the file had where it came from.
        ok = ::fchmod(dst, st.st_mode & 0775) == 0 && ::futimens(dst, times) == 0;
    }
    // Only started: the disk writes while the caller goes on, and its later flush waits less.
    if (ok && AStartWriteback && done >= (1 << 20))
        ::sync_file_range(dst, 0, 0, SYNC_FILE_RANGE_WRITE);
    int saved = errno;
    if (::close(dst) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    ::close(src);
    if (!ok) {
        ::unlink(to.constData()); // a failed copy gives its space back (a full disk)
        return SetFileFailure(saved, sourceFailed ? AExistingName : ANewName);
    }
    errno = saved;
    return ok;
}

bool CreateHardLink(const QString& AExistingName, const QString& ANewName)
{
    if (::link(Native(AExistingName).constData(), Native(ANewName).constData()) == 0)
        return true;
    // The file itself refuses a second name (immutable, no links here, too many); else the place
    // of the new name does.
    return Failed(errno == EPERM || errno == EMLINK || errno == ENOENT || errno == EXDEV ? AExistingName : ANewName);
}

bool SameFile(const QString& AName1, const QString& AName2)
{
    struct stat st1, st2;
    return !AName1.isEmpty() && !AName2.isEmpty() && ::lstat(Native(AName1).constData(), &st1) == 0
           && ::lstat(Native(AName2).constData(), &st2) == 0 && st1.st_dev == st2.st_dev && st1.st_ino == st2.st_ino;
}

bool PathExists(const QString& APath)
{
    struct stat st;
    return !APath.isEmpty() && ::lstat(Native(APath).constData(), &st) == 0;
}

bool GetFileIdentity(const QString& AFileName, TFileIdentity& AIdentity)
{
    struct stat st;
    if (::stat(Native(AFileName).constData(), &st) != 0)
        return false;
    IdentityFromStat(st, AIdentity);
    return true;
}

bool ReadRegularFile(const QString& AFileName, char* ABuffer, qsizetype ASize, const std::function<void(const char*, qsizetype)>& AConsume)
{
    // Opened without blocking so that a FIFO without a writer cannot hang the open.
    TScopedFd fd(::open(Native(AFileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.IsValid())
        return Failed(AFileName);
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0)
        return Failed(AFileName);
    if (!S_ISREG(st.st_mode))
        return SetFileFailure(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, AFileName);
    for (;;) {
        const ssize_t n = ::read(fd.Get(), ABuffer, static_cast<size_t>(ASize));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Failed(AFileName);
        if (n == 0)
            return true;
        AConsume(ABuffer, n);
    }
}

bool IsRegularFile(const QString& AFileName)
{
    struct stat st;
    if (::stat(Native(AFileName).constData(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    return true;
}

bool MatchesWildcard(const QString& AName, const QString& AMask)
{
    if (AMask == QLatin1String("*") || AMask == QLatin1String("*.*"))
        return true;
    const QList<uint> name = AName.toCaseFolded().toUcs4();
    if (AMask == QLatin1String("*."))
        return !name.contains('.');
    QString maskText = AMask;
    const QList<uint> mask = maskText.toCaseFolded().toUcs4();
    if (MatchFrom(name, 0, mask, 0))
        return true;
    // "name.*" also matches "name" without extension.
    if (maskText.endsWith(QLatin1String(".*")))
        return MatchFrom(name, 0, mask.mid(0, mask.size() - 2), 0);
    return false;
}

QList<TSearchRec> FindFiles(const QString& AFolderAndMask, int AAttr)
{
    return FindFiles(AFolderAndMask, AAttr, nullptr);
}

QList<TSearchRec> FindFiles(const QString& AFolderAndMask, int AAttr, QList<QByteArray>* AUndecodable)
{
    QList<TSearchRec> result;
    const QString path = ToNativePath(AFolderAndMask);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    QString folder = slash < 0 ? QStringLiteral(".") : path.left(slash + 1);
    QString mask = path.mid(slash + 1);
    if (mask.isEmpty())
        mask = QStringLiteral("*");
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return result;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    while (struct dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        if (!MatchesWildcard(name, mask))
            continue;
        if (QFile::encodeName(name) != QByteArray(entry->d_name)) {
            if (AUndecodable)
                AUndecodable->append(QByteArray(entry->d_name));
            continue;
        }
        // Looked up in the open folder: no walk of the whole path for every entry.
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 && ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        TSearchRec rec;
        rec.Name = name;
        rec.Attr = AttrFromStat(name, st);
        if ((rec.Attr & faDirectory) && !(AAttr & faDirectory))
            continue;
        rec.Size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
        rec.Time = FromTimespec(st.st_mtim);
        IdentityFromStat(st, rec.Identity);
        rec.Regular = S_ISREG(st.st_mode);
        result.append(rec);
    }
    ::closedir(dir);
    return result;
}

} // namespace Platform
