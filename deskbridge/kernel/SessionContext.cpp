// The process-wide session context.
#include "deskbridge/kernel/SessionContext.h"

TSessionContext& SessionContext()
{
    static TSessionContext context;
    return context;
}
