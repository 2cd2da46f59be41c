// Whether a desktop is there to show windows on.
#pragma once

namespace Platform {

// True when the session has a display (an X11 or Wayland desktop). The one place that decides
// it: programs create their widget application and install their windows only then, and run
// unattended (console answers) otherwise. Any thread.
bool HasDisplay();

} // namespace Platform
