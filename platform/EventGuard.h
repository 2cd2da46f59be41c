// The guard around every callback Qt's event loop runs (slots, timers, queued calls, worker
// completions): an exception goes to the application's error handler and never into Qt, where it
// would leave exec() and end the program without its last log line.
#pragma once

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace Platform {

// What an exception that reaches a guarded callback becomes. The default writes the exception's
// text to standard error; a program installs its own (log and message, see common's
// InstallApplicationErrorHandler). Runs on the thread of the callback (the main thread for
// slots, timers and queued calls).
using TApplicationErrorHandler = std::function<void(std::exception_ptr)>;

// Makes AHandler the application's error handler (empty: the default) and returns the previous
// one. Set on the main thread before the event loop runs.
TApplicationErrorHandler SetApplicationErrorHandler(TApplicationErrorHandler AHandler);
// Hands AError to the application's error handler. Never raises: an exception from the handler
// itself is written to standard error.
void HandleApplicationException(std::exception_ptr AError) noexcept;

// Runs ACallback; an exception from it goes to the application's error handler. The body of
// every slot, timer, queued call and worker completion runs through this.
template <typename F>
void Guarded(F&& ACallback) noexcept
{
    try {
        std::forward<F>(ACallback)();
    } catch (...) {
        HandleApplicationException(std::current_exception());
    }
}

// AFunc wrapped for connect, QTimer::singleShot and QMetaObject::invokeMethod: called under
// Guarded with the signal's arguments when it takes them, else with none.
template <typename F>
auto Guard(F AFunc)
{
    // Constrained and with its return type given, so that Qt, which probes how many of a
    // signal's arguments a functor takes, sees exactly the counts AFunc accepts.
    return [func = std::move(AFunc)]<typename... TArgs>(TArgs&&... AArgs) mutable noexcept -> void
        requires(std::is_invocable_v<F&, TArgs...> || std::is_invocable_v<F&>)
    {
        Guarded([&] {
            if constexpr (std::is_invocable_v<F&, TArgs...>)
                func(std::forward<TArgs>(AArgs)...);
            else
                func();
        });
    };
}

} // namespace Platform
