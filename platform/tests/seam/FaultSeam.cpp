// The fault seam of the test programs that run an update. Linked into a test program (never into
// a program that is shipped), its definitions of the C library's file-system calls stand in for
// the library's own, for the program's code and for Qt's alike; each passes the call on to the
// library (dlsym RTLD_NEXT) unless it is the one chosen to fail.
//
//   KS_FAULT_ROOT=DIR       only calls on paths below DIR count (nothing counts without it)
//   KS_FAULT=KIND:N:ERRNO   the N-th call of KIND below DIR fails with ERRNO (EIO, ENOSPC,
//                           EACCES, EROFS or a number) and does nothing
//   KS_FAULT_REPORT=FILE    written at exit: "count KIND N" for each kind, "fired KIND N PATH"
//                           for the call that failed, "retried PATH" for an fsync that succeeded
//                           on a file whose fsync had failed before in the run
//
// Kinds: open, write (write, pwrite, writev, copy_file_range, fallocate), fsync (fsync,
// fdatasync, syncfs, sync_file_range), rename, link, unlink (unlink, rmdir), mkdir, chmod, truncate.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

// The values index Counts and KindNames, so a new kind goes before kCount and its name at the same
// place in the table.
enum TKind { kOpen, kWrite, kFsync, kRename, kLink, kUnlink, kMkdir, kChmod, kTruncate, kCount };
// The same names are matched in KS_FAULT and printed in the report.
const char* const KindNames[kCount] = {"open", "write", "fsync", "rename", "link", "unlink", "mkdir", "chmod", "truncate"};

// The settings and records of the run, one object for the whole process. The settings are read
// once in the constructor and do not change afterwards, so they are read without a lock. Calls may
// come from several threads: the counters are atomic, and Fails and FsyncDone take Lock for the
// strings and lists.
struct TSeam {
    std::string Root; // with a trailing "/"; empty: the seam is off
    // -1 equals no kind, so without a valid KS_FAULT the calls are only counted.
    int FailKind = -1;
    long FailAt = 0;
    int FailErrno = 0;
    std::string Report;
    std::atomic<long> Counts[kCount] = {};
    std::mutex Lock;
    // Filled at most once, because the count of a kind passes FailAt only once.
    std::string Fired;
    std::set<std::string> FsyncFailed;
    std::vector<std::string> Retried;
    bool Reported = false;

    // Runs inside the first replaced call, while the static object in Seam is still being made. It
    // must therefore not call any function replaced here, which would enter Seam again before the
    // object is ready.
    TSeam()
    {
        const char* root = std::getenv("KS_FAULT_ROOT");
        // Leaves Root empty, which every replaced call tests before it does any work of its own.
        if (!root || !*root)
            return;
        char resolved[PATH_MAX];
        // Links in the root are resolved, because paths are compared as text and those read from
        // /proc are already resolved. A root that cannot be resolved is used as given.
        Root = ::realpath(root, resolved) ? resolved : root;
        // With the slash, "/t/ab" does not pass for something below "/t/a", and the root folder
        // itself does not count either.
        if (Root.back() != '/')
            Root += '/';
        if (const char* report = std::getenv("KS_FAULT_REPORT"))
            Report = report;
        if (const char* fault = std::getenv("KS_FAULT"))
            ParseFault(fault);
    }

    static TSeam& Seam();

    // Splits "write:3:ENOSPC" at its two colons into the kind "write", the number 3 and the error
    // ENOSPC. Text without two colons is ignored and leaves the seam counting only.
    void ParseFault(const std::string& AText)
    {
        const size_t a = AText.find(':'), b = AText.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            return;
        const std::string kind = AText.substr(0, a), error = AText.substr(b + 1);
        // An unknown kind matches nothing and leaves FailKind at -1.
        for (int k = 0; k < kCount; ++k)
            if (kind == KindNames[k])
                FailKind = k;
        FailAt = std::atol(AText.substr(a + 1, b - a - 1).c_str());
        static const struct {
            const char* Name;
            int Value;
        } names[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EROFS", EROFS}, {"EPERM", EPERM}, {"EDQUOT", EDQUOT}};
        // A number is taken as it is. For a name atoi gives 0, which the table then replaces.
        FailErrno = std::atoi(error.c_str());
        for (const auto& n : names)
            if (error == n.Name)
                FailErrno = n.Value;
    }

    bool Below(const std::string& APath) const { return !Root.empty() && APath.compare(0, Root.size(), Root) == 0; }

    // The call of AKind on APath is made: counted when below the root; true (errno set) when it
    // is the one to fail.
    bool Fails(TKind AKind, const std::string& APath)
    {
        if (!Below(APath))
            return false;
        // The increment gives each call its own number, starting at 1, even when threads call at
        // once. Calls are counted before they reach the library, so those that the library then
        // refuses count too.
        const long n = ++Counts[AKind];
        // Exactly one call fails: a retry has the next number and goes through, and counting goes
        // on after the fault.
        if (AKind != FailKind || n != FailAt)
            return false;
        {
            std::lock_guard lock(Lock);
            Fired = std::string(KindNames[AKind]) + ' ' + std::to_string(n) + ' ' + APath;
            // Remembered by path, so that FsyncDone can recognise a later success on the same
            // file.
            if (AKind == kFsync)
                FsyncFailed.insert(APath);
        }
        // Set last, after the string work and the unlocking, since library calls made in between
        // might change it.
        errno = FailErrno;
        return true;
    }

    // Called after a real sync with its result. A success on a file whose sync failed earlier is
    // recorded, because on Linux the later success does not prove that the data lost by the first
    // one reached the disk. Each further success adds the path again.
    void FsyncDone(const std::string& APath, int AResult)
    {
        if (AResult != 0 || !Below(APath))
            return;
        std::lock_guard lock(Lock);
        if (FsyncFailed.count(APath))
            Retried.push_back(APath);
    }

    void WriteReport();
};

TSeam& TSeam::Seam()
{
    // Made on first use and not as a global, because other objects' start-up code may open files
    // before this file's globals would be ready.
    static TSeam seam;
    // Registered once the seam is made, so that the report is written before the seam goes.
    static const bool reported = !seam.Root.empty() && std::atexit([] { Seam().WriteReport(); }) == 0;
    (void)reported;
    return seam;
}

// Finds the library's own function, the next definition after this one in the search order. F must
// match the C signature exactly, as nothing checks the cast. The callers keep the result in a
// static, so the lookup is made once for each function.
template <typename F>
F Next(const char* AName)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, AName));
}

// A path as the kernel would resolve its folder part (relative to ADirFd), without following
// the last component: enough to tell whether it lies below the root.
std::string FullPath(int ADirFd, const char* APath)
{
    // An empty path is not below the root, so the call goes on to the library, which deals with
    // the null pointer itself.
    if (!APath)
        return std::string();
    if (APath[0] == '/')
        return APath;
    std::string base;
    if (ADirFd == AT_FDCWD) {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd))
            base = cwd;
    } else {
        char link[64], target[PATH_MAX];
        // The link in /proc names the folder that the descriptor has open, which gives the base
        // for a path relative to it.
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", ADirFd);
        // readlink adds no closing NUL, so the text is taken by the returned length.
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n > 0)
            base.assign(target, size_t(n));
    }
    // With the working folder "/t/root", the path "a" becomes "/t/root/a".
    return base + '/' + APath;
}

// The path behind an open descriptor, or an empty string when it cannot be read. Pipes and sockets
// give names that do not begin with a slash, so they are never below the root.
std::string FdPath(int AFd)
{
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", AFd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : std::string();
}

TSeam& S()
{
    return TSeam::Seam();
}

// For calls that have only a descriptor. Root is tested first, so that a seam that is off does not
// read /proc on every write.
bool FdFails(TKind AKind, int AFd)
{
    return !S().Root.empty() && S().Fails(AKind, FdPath(AFd));
}

void TSeam::WriteReport()
{
    if (Report.empty() || Reported)
        return;
    // Guards against a second report in the same process.
    Reported = true;
    // The text is finished before the report file is opened, so writing the report cannot change
    // the numbers in it. With KS_FAULT=write:3:EIO and five writes it says "count write 5" and
    // "fired write 3" with the path: the failed call is among the counted ones.
    std::string text;
    for (int k = 0; k < kCount; ++k)
        text += std::string("count ") + KindNames[k] + ' ' + std::to_string(Counts[k].load()) + '\n';
    if (!Fired.empty())
        text += "fired " + Fired + '\n';
    for (const std::string& path : Retried)
        text += "retried " + path + '\n';
    // Below no root: the report is not counted.
    FILE* out = std::fopen(Report.c_str(), "w");
    if (out) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
}

mode_t ModeArgument(int AFlags, va_list AArgs)
{
    // The mode argument exists only when a file may be created, and reading it otherwise would be
    // undefined. O_TMPFILE shares a bit with O_DIRECTORY, so all its bits are compared; a simple
    // test would take opening a folder for it.
    return (AFlags & O_CREAT) || (AFlags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(AArgs, int)) : 0;
}

} // namespace

extern "C" {

// The pattern of all the replacements: work out the path, let Fails count the call and perhaps
// refuse it with -1, otherwise hand the same arguments to the library. C linkage gives them the
// library's symbol names, without which they would not be called in its place.
int open(const char* APath, int AFlags, ...)
{
    va_list args;
    va_start(args, AFlags);
    const mode_t mode = ModeArgument(AFlags, args);
    va_end(args);
    // The root is tested before FullPath, so no path is built while the seam is off.
    if (!S().Root.empty() && S().Fails(kOpen, FullPath(AT_FDCWD, APath)))
        return -1;
    static const auto next = Next<int (*)(const char*, int, ...)>("open");
    return next(APath, AFlags, mode);
}

// A symbol of its own in the library, so it needs its own replacement and its own lookup. It
// shares the counter with open, and N runs over both.
int open64(const char* APath, int AFlags, ...)
{
    va_list args;
    va_start(args, AFlags);
    const mode_t mode = ModeArgument(AFlags, args);
    va_end(args);
    if (!S().Root.empty() && S().Fails(kOpen, FullPath(AT_FDCWD, APath)))
        return -1;
    static const auto next = Next<int (*)(const char*, int, ...)>("open64");
    return next(APath, AFlags, mode);
}

int openat(int ADirFd, const char* APath, int AFlags, ...)
{
    va_list args;
    va_start(args, AFlags);
    const mode_t mode = ModeArgument(AFlags, args);
    va_end(args);
    // The path is resolved against ADirFd here, since a relative name alone would not tell whether
    // it lies below the root.
    if (!S().Root.empty() && S().Fails(kOpen, FullPath(ADirFd, APath)))
        return -1;
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
    return next(ADirFd, APath, AFlags, mode);
}

int openat64(int ADirFd, const char* APath, int AFlags, ...)
{
    va_list args;
    va_start(args, AFlags);
    const mode_t mode = ModeArgument(AFlags, args);
    va_end(args);
    if (!S().Root.empty() && S().Fails(kOpen, FullPath(ADirFd, APath)))
        return -1;
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat64");
    return next(ADirFd, APath, AFlags, mode);
}

ssize_t write(int AFd, const void* AData, size_t ASize)
{
    // A refused write hands no data to the library, so the file stays as it was.
    if (FdFails(kWrite, AFd))
        return -1;
    static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    return next(AFd, AData, ASize);
}

ssize_t pwrite(int AFd, const void* AData, size_t ASize, off_t AOffset)
{
    if (FdFails(kWrite, AFd))
        return -1;
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return next(AFd, AData, ASize, AOffset);
}

ssize_t pwrite64(int AFd, const void* AData, size_t ASize, off64_t AOffset)
{
    if (FdFails(kWrite, AFd))
        return -1;
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return next(AFd, AData, ASize, AOffset);
}

ssize_t writev(int AFd, const struct iovec* AVec, int ACount)
{
    // Counts as one write however many buffers it carries.
    if (FdFails(kWrite, AFd))
        return -1;
    static const auto next = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    return next(AFd, AVec, ACount);
}

ssize_t copy_file_range(int AIn, off64_t* AInOffset, int AOut, off64_t* AOutOffset, size_t ASize, unsigned int AFlags)
{
    // Only the target counts: reading from a file below the root changes nothing there.
    if (FdFails(kWrite, AOut))
        return -1;
    static const auto next = Next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int)>("copy_file_range");
    return next(AIn, AInOffset, AOut, AOutOffset, ASize, AFlags);
}

int fallocate(int AFd, int AMode, off_t AOffset, off_t ALength)
{
    // Reserving space counts as a write because a full disk can show here before any data is
    // written.
    if (FdFails(kWrite, AFd))
        return -1;
    static const auto next = Next<int (*)(int, int, off_t, off_t)>("fallocate");
    return next(AFd, AMode, AOffset, ALength);
}

int fallocate64(int AFd, int AMode, off64_t AOffset, off64_t ALength)
{
    if (FdFails(kWrite, AFd))
        return -1;
    static const auto next = Next<int (*)(int, int, off64_t, off64_t)>("fallocate64");
    return next(AFd, AMode, AOffset, ALength);
}

int fsync(int AFd)
{
    // Read before the call and kept for FsyncDone afterwards. It is empty when the seam is off,
    // and both steps below are then skipped.
    const std::string path = S().Root.empty() ? std::string() : FdPath(AFd);
    if (!path.empty() && S().Fails(kFsync, path))
        return -1;
    static const auto next = Next<int (*)(int)>("fsync");
    const int rc = next(AFd);
    // A failed sync makes FsyncDone return at once, so the library's errno is left for the caller.
    if (!path.empty())
        S().FsyncDone(path, rc);
    return rc;
}

int fdatasync(int AFd)
{
    // Shares the counter and the list of failed files with fsync, so a failed fsync followed by a
    // successful fdatasync on the same file is a retry.
    const std::string path = S().Root.empty() ? std::string() : FdPath(AFd);
    if (!path.empty() && S().Fails(kFsync, path))
        return -1;
    static const auto next = Next<int (*)(int)>("fdatasync");
    const int rc = next(AFd);
    if (!path.empty())
        S().FsyncDone(path, rc);
    return rc;
}

int syncfs(int AFd)
{
    // The call covers a whole file system, but it is counted and remembered under the path of the
    // descriptor it was given.
    const std::string path = S().Root.empty() ? std::string() : FdPath(AFd);
    if (!path.empty() && S().Fails(kFsync, path))
        return -1;
    static const auto next = Next<int (*)(int)>("syncfs");
    const int rc = next(AFd);
    if (!path.empty())
        S().FsyncDone(path, rc);
    return rc;
}

int sync_file_range(int AFd, off64_t AOffset, off64_t ASize, unsigned int AFlags)
{
    // A fault here is remembered like that of fsync, but a success is not passed to FsyncDone:
    // this call does not by itself make a "retried" line.
    if (FdFails(kFsync, AFd))
        return -1;
    static const auto next = Next<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    return next(AFd, AOffset, ASize, AFlags);
}

int rename(const char* AFrom, const char* ATo)
{
    // The new name decides whether the call counts and is the path reported: a move into the root
    // counts, a move out of it does not.
    if (!S().Root.empty() && S().Fails(kRename, FullPath(AT_FDCWD, ATo)))
        return -1;
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    return next(AFrom, ATo);
}

int renameat(int AFromDir, const char* AFrom, int AToDir, const char* ATo)
{
    // The new name is relative to AToDir; AFromDir plays no part in the decision.
    if (!S().Root.empty() && S().Fails(kRename, FullPath(AToDir, ATo)))
        return -1;
    static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    return next(AFromDir, AFrom, AToDir, ATo);
}

int renameat2(int AFromDir, const char* AFrom, int AToDir, const char* ATo, unsigned int AFlags)
{
    if (!S().Root.empty() && S().Fails(kRename, FullPath(AToDir, ATo)))
        return -1;
    static const auto next = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return next(AFromDir, AFrom, AToDir, ATo, AFlags);
}

int link(const char* AFrom, const char* ATo)
{
    // As with rename, the name being made is the one that counts, not the existing file.
    if (!S().Root.empty() && S().Fails(kLink, FullPath(AT_FDCWD, ATo)))
        return -1;
    static const auto next = Next<int (*)(const char*, const char*)>("link");
    return next(AFrom, ATo);
}

int linkat(int AFromDir, const char* AFrom, int AToDir, const char* ATo, int AFlags)
{
    if (!S().Root.empty() && S().Fails(kLink, FullPath(AToDir, ATo)))
        return -1;
    static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return next(AFromDir, AFrom, AToDir, ATo, AFlags);
}

int unlink(const char* APath)
{
    if (!S().Root.empty() && S().Fails(kUnlink, FullPath(AT_FDCWD, APath)))
        return -1;
    static const auto next = Next<int (*)(const char*)>("unlink");
    return next(APath);
}

int unlinkat(int ADirFd, const char* APath, int AFlags)
{
    // With AT_REMOVEDIR this call removes folders, so files and folders share one kind here, as
    // they do for unlink and rmdir.
    if (!S().Root.empty() && S().Fails(kUnlink, FullPath(ADirFd, APath)))
        return -1;
    static const auto next = Next<int (*)(int, const char*, int)>("unlinkat");
    return next(ADirFd, APath, AFlags);
}

int rmdir(const char* APath)
{
    if (!S().Root.empty() && S().Fails(kUnlink, FullPath(AT_FDCWD, APath)))
        return -1;
    static const auto next = Next<int (*)(const char*)>("rmdir");
    return next(APath);
}

int mkdir(const char* APath, mode_t AMode)
{
    // Counted even when the folder exists already and the library would answer EEXIST, so N has to
    // include such attempts.
    if (!S().Root.empty() && S().Fails(kMkdir, FullPath(AT_FDCWD, APath)))
        return -1;
    static const auto next = Next<int (*)(const char*, mode_t)>("mkdir");
    return next(APath, AMode);
}

int mkdirat(int ADirFd, const char* APath, mode_t AMode)
{
    if (!S().Root.empty() && S().Fails(kMkdir, FullPath(ADirFd, APath)))
        return -1;
    static const auto next = Next<int (*)(int, const char*, mode_t)>("mkdirat");
    return next(ADirFd, APath, AMode);
}

int chmod(const char* APath, mode_t AMode)
{
    if (!S().Root.empty() && S().Fails(kChmod, FullPath(AT_FDCWD, APath)))
        return -1;
    static const auto next = Next<int (*)(const char*, mode_t)>("chmod");
    return next(APath, AMode);
}

int fchmod(int AFd, mode_t AMode)
{
    // The path comes from the descriptor, but it goes into the same counter as chmod by name.
    if (FdFails(kChmod, AFd))
        return -1;
    static const auto next = Next<int (*)(int, mode_t)>("fchmod");
    return next(AFd, AMode);
}

int ftruncate(int AFd, off_t ASize)
{
    // Only cutting or growing by descriptor counts as this kind; an open with O_TRUNC counts as an
    // open.
    if (FdFails(kTruncate, AFd))
        return -1;
    static const auto next = Next<int (*)(int, off_t)>("ftruncate");
    return next(AFd, ASize);
}

int ftruncate64(int AFd, off64_t ASize)
{
    if (FdFails(kTruncate, AFd))
        return -1;
    static const auto next = Next<int (*)(int, off64_t)>("ftruncate64");
    return next(AFd, ASize);
}

} // extern "C"
