// Delivery of the end of the user's session (SIGTERM, SIGHUP, the session manager's request)
// to the main thread as one call of a handler.
#pragma once

#include <functional>

namespace Platform {

// Installs the handler (main thread, after the Qt application object exists). The handler runs
// on the main thread from the event loop, once per signal. Replaces an earlier handler.
void InstallSessionEndHandler(std::function<void()> AHandler);
void RemoveSessionEndHandler();

} // namespace Platform
