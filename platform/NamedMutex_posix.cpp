// Named mutex as an open-file-description lock (F_OFD_SETLK) on a lock file in the private
// runtime folder. Like flock, the lock belongs to the open file and dies with the process; unlike
// flock it can be tested (F_OFD_GETLK) without being taken, so looking never disturbs a Create.
#include "platform/NamedMutex.h"

#include "platform/Exceptions.h"
#include "platform/RuntimeFile_posix.h"
#include "platform/ScopedFd_posix.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

struct flock WholeFile(short AType)
{
    struct flock lock {};
    lock.l_type = AType;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // to the end of the file, however long
    return lock;
}

int OpenLockFile(const QString& AFileName, int AFlags)
{
    const QByteArray path = AFileName.toLocal8Bit();
    int fd;
    do
        fd = ::open(path.constData(), AFlags | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A new lock file under a fresh name beside APath, of mode AMode whatever the umask; -1 with errno.
int MakeLockFile(const QByteArray& APath, mode_t AMode, QByteArray& ATemp)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        ATemp = APath + ".~tmp." + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        const int fd = ::open(ATemp.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, AMode);
        if (fd >= 0) {
            if (::fchmod(fd, AMode) == 0)
                return fd;
            const int error = errno;
            ::close(fd);
            ::unlink(ATemp.constData());
            errno = error;
            return -1;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// Opens the shared lock file APath for writing, making it (or replacing one this user cannot
// open) with AMode; -1 with errno.
int OpenSharedLockFile(const QByteArray& APath, mode_t AMode)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        int fd = ::open(APath.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || (errno != ENOENT && errno != EACCES))
            return fd;
        const bool replace = errno == EACCES;
        QByteArray temp;
        fd = MakeLockFile(APath, AMode, temp);
        if (fd < 0)
            return -1;
        // A new file appears under its name with its mode already set, so that no other user
        // finds it closed to him and replaces it in turn; a file this user cannot open (made
        // for its maker alone) is replaced whole.
        const int rc = replace ? ::rename(temp.constData(), APath.constData()) : ::link(temp.constData(), APath.constData());
        const int error = errno;
        if (!replace)
            ::unlink(temp.constData());
        if (rc == 0)
            return fd;
        ::close(fd);
        if (replace) {
            ::unlink(temp.constData());
            errno = error;
            return -1;
        }
        if (error == EEXIST)
            continue; // made meanwhile by another run: open that one
        // No hard links on this file system: created in place, its mode set at once.
        fd = ::open(APath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, AMode);
        if (fd >= 0) {
            (void)::fchmod(fd, AMode);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EAGAIN;
    return -1;
}

} // namespace

// Closing the file releases its lock.
struct TNamedMutex::TLock {
    TScopedFd Fd;
};

TNamedMutex::TNamedMutex(std::unique_ptr<TLock> ALock, bool AOwned) : FLock(std::move(ALock)), FOwned(AOwned) {}

TNamedMutex::~TNamedMutex() = default;

QString TNamedMutex::LockFileName(const QString& AName)
{
    return RuntimeFileName(AName, QStringLiteral(".lock"));
}

std::unique_ptr<TNamedMutex> TNamedMutex::Create(const QString& AName, bool& AAlreadyExisted)
{
    AAlreadyExisted = false;
    QString fileName;
    try {
        fileName = LockFileName(AName);
    } catch (const EOSError& e) {
        errno = e.ErrorCode();
        return nullptr;
    }
    // The lock file stays when released: removing it could let two holders lock two files.
    const int fd = OpenLockFile(fileName, O_RDWR | O_CREAT);
    if (fd < 0)
        return nullptr;
    return TakeLock(fd, AAlreadyExisted);
}

std::unique_ptr<TNamedMutex> TNamedMutex::CreateInFolder(const QString& AFileName, bool& AAlreadyExisted)
{
    AAlreadyExisted = false;
    const QByteArray path = QFile::encodeName(AFileName);
    const qsizetype slash = path.lastIndexOf('/');
    struct stat folder;
    if (::stat(slash > 0 ? path.left(slash).constData() : (slash == 0 ? "/" : "."), &folder) != 0)
        return nullptr;
    const mode_t mode = (folder.st_mode & S_IWGRP) ? 0660 : 0600;
    const int fd = OpenSharedLockFile(path, mode);
    if (fd < 0)
        return nullptr;
    return TakeLock(fd, AAlreadyExisted);
}

std::unique_ptr<TNamedMutex> TNamedMutex::TakeLock(int AFd, bool& AAlreadyExisted)
{
    const int fd = AFd;
    struct flock lock = WholeFile(F_WRLCK);
    int rc;
    do
        rc = ::fcntl(fd, F_OFD_SETLK, &lock);
    while (rc < 0 && errno == EINTR);
    if (rc == 0)
        return std::unique_ptr<TNamedMutex>(new TNamedMutex(std::make_unique<TLock>(TLock{TScopedFd(fd)}), true));
    const int error = errno;
    ::close(fd);
    if (error == EAGAIN || error == EACCES) {
        AAlreadyExisted = true;
        return std::unique_ptr<TNamedMutex>(new TNamedMutex(nullptr, false));
    }
    errno = error;
    return nullptr;
}

bool TNamedMutex::Exists(const QString& AName)
{
    QString fileName;
    try {
        fileName = LockFileName(AName);
    } catch (const EOSError&) {
        return false;
    }
    const int fd = OpenLockFile(fileName, O_RDONLY);
    if (fd < 0)
        return false; // never created, so nobody holds it
    struct flock lock = WholeFile(F_WRLCK);
    const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

} // namespace Platform
