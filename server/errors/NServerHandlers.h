// The standard server error handlers: the default one (the server error window for ignorable
// errors), the server's code 8 and the lost connection (E_ABORT), and the one place each of them
// shows a window or asks a question.
#pragma once

#include "server/errors/NServerResult.h"

#include <functional>

// The question of the lost-connection handler.
inline constexpr char NServerReconnectQuestion[] = "Нет соединения с сервером приложений.\r\rПопробовать восстановить?";
// Unattended (no person to answer), the reconnect question is answered "Yes" at most this many
// times in a row for one run, after pauses of UnattendedReconnectPauseMs(), twice that, four times
// that; then the run ends with the lost-connection error instead of retrying for ever.
inline constexpr int UnattendedReconnectLimit = 3;
inline constexpr int DefaultUnattendedReconnectPauseMs = 2000;
int UnattendedReconnectPauseMs();
// Sets the first pause and returns the previous one (tests shorten it through TScopedSetting).
int SetUnattendedReconnectPauseMs(int AMs);

// Creates the handler registry (unless in design-time mode) and installs the default handler and
// the handlers of code 8 and E_ABORT. Program start, main thread; a second call changes nothing.
void InstallNServerHandlers();
// Frees the registry and the default handler (program end).
void RemoveNServerHandlers();
// The owner a program gives the handlers: installs them for its lifetime, removes them at its end.
class TNServerHandlersScope {
public:
    TNServerHandlersScope() { InstallNServerHandlers(); }
    ~TNServerHandlersScope() { RemoveNServerHandlers(); }
    TNServerHandlersScope(const TNServerHandlersScope&) = delete;
    TNServerHandlersScope& operator=(const TNServerHandlersScope&) = delete;
};

// The server error window for an error object: mrYes, mrYesToAll or mrCancel.
int ShowServerError(const INServerErrorPtr& AError);
// A Yes/No question without Cancel: true for Yes.
bool AskServerQuestion(const QString& AMsg);
// True when a person answers the questions (a display is there), false under the console presenter.
bool ServerQuestionsAttended();

// The hooks of the code 8 handler belong to the installed handlers: RemoveNServerHandlers (the end
// of TNServerHandlersScope) drops them with the registry, so none outlives the program that set it.
// Each setter returns the hook it replaced, so that a test overrides one through TScopedSetting.
// Restores the session after the server's code 8; true when it did. Nothing installs one here.
using TSessionRestoreHook = std::function<bool()>;
TSessionRestoreHook SetSessionRestoreHook(TSessionRestoreHook AHook);
// Ends the program after code 8: closes the main window without asking. The built-in one quits the
// application's event loop; the program replaces it with its main window's.
using TCloseMainWindowProc = std::function<void()>;
TCloseMainWindowProc SetCloseMainWindowProc(TCloseMainWindowProc AProc);
