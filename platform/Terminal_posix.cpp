// Terminal queries through the stream's file descriptor.
#include "platform/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace Platform {

bool IsTerminal(std::FILE* AStream)
{
    return AStream && ::isatty(::fileno(AStream)) == 1;
}

int TerminalColumns(std::FILE* AStream)
{
    if (!IsTerminal(AStream))
        return 0;
    winsize size{};
    if (::ioctl(::fileno(AStream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

} // namespace Platform
