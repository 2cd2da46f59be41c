// Reading and writing the content of files on POSIX in place: flushing, appending a record,
// reading a regular file in pieces.
#include "platform/FileUnits_posix.h"

#include "platform/ScopedFd_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

namespace FileUnits {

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

} // namespace FileUnits

using namespace FileUnits;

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

} // namespace Platform
