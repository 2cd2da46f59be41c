// Delivery of the end of the user's session (SIGTERM, SIGHUP, the session manager's request)
// to the main thread as one call of a handler.
#pragma once

#include <functional>

namespace Platform {

// Installs the handler (main thread, after the Qt application object exists). The handler runs
// on the main thread from the event loop, once per signal, under the event-loop guard (an
// exception goes to the application's error handler). Replaces an earlier handler.
void InstallSessionEndHandler(std::function<void()> AHandler);
void RemoveSessionEndHandler();

} // namespace Platform
