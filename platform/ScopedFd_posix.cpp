// TScopedFd on POSIX.
#include "platform/ScopedFd_posix.h"

#include <cerrno>
#include <unistd.h>

namespace Platform {

TScopedFd& TScopedFd::operator=(TScopedFd&& AOther) noexcept
{
    if (this != &AOther)
        Reset(AOther.Release());
    return *this;
}

int TScopedFd::Release() noexcept
{
    const int fd = FFd;
    FFd = -1;
    return fd;
}

void TScopedFd::Reset(int AFd) noexcept
{
    if (FFd >= 0 && FFd != AFd) {
        const int saved = errno;
        ::close(FFd);
        errno = saved;
    }
    FFd = AFd;
}

bool TScopedFd::Close() noexcept
{
    if (FFd < 0)
        return true;
    const int fd = Release();
    // Linux releases the descriptor even when close fails, so it is never retried.
    return ::close(fd) == 0 || errno == EINTR;
}

} // namespace Platform
