// A display on POSIX desktops: DISPLAY (X11) or WAYLAND_DISPLAY set and not empty.
#include "platform/Display.h"

#include <QtGlobal>

namespace Platform {

bool HasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace Platform
