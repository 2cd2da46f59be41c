// The application's error handler behind the event-loop guard.
#include "platform/EventGuard.h"

#include "platform/Exceptions.h"

#include <QMutex>
#include <QString>

#include <cstdio>

namespace Platform {

namespace {

// Keeps one process-wide error handler behind a mutex and passes it the exceptions its callers
// caught. With no handler installed, or when the handler itself throws, the text goes to standard
// error.
QMutex HandlerMutex;
TApplicationErrorHandler Handler;

void WriteToStandardError(std::exception_ptr AError) noexcept
{
    try {
        std::rethrow_exception(AError);
    } catch (const Exception& e) {
        // Exception derives from std::exception, so it must be caught first or the class name
        // would be lost.
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(e.ClassName()), e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Exception of an unknown type\n");
    }
}

} // namespace

TApplicationErrorHandler SetApplicationErrorHandler(TApplicationErrorHandler AHandler)
{
    QMutexLocker locker(&HandlerMutex);
    return std::exchange(Handler, std::move(AHandler));
}

void HandleApplicationException(std::exception_ptr AError) noexcept
{
    // Copied under the lock and called after its release, so a handler that calls
    // SetApplicationErrorHandler does not deadlock on HandlerMutex.
    TApplicationErrorHandler handler;
    {
        QMutexLocker locker(&HandlerMutex);
        handler = Handler;
    }
    if (!handler) {
        WriteToStandardError(AError);
        return;
    }
    try {
        handler(AError);
    } catch (...) {
        WriteToStandardError(AError);
        WriteToStandardError(std::current_exception());
    }
}

} // namespace Platform
