// The process-wide session context.
#include "deskbridge/kernel/SessionContext.h"
#include "platform/MainThread.h"

// Hands out one lazily built context after asserting the main thread.
TSessionContext& SessionContext()
{
    Platform::AssertMainThread();
    static TSessionContext context;
    return context;
}
