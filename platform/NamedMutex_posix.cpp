// Named mutex as an open-file-description lock (F_OFD_SETLK) on a lock file in the private
// runtime folder. Like flock, the lock belongs to the open file and dies with the process; unlike
// flock it can be tested (F_OFD_GETLK) without being taken, so looking never disturbs a Create.
#include "platform/NamedMutex.h"

#include "platform/Exceptions.h"
#include "platform/RuntimeFile_posix.h"
#include "platform/ScopedFd_posix.h"

#include <cerrno>
#include <fcntl.h>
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
