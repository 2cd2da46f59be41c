// The design-time switch of the server layer.
#include "server/connection/NServerSession.h"

namespace {

bool DesignTimeFlag = false;

} // namespace

bool NServerDesignTime()
{
    return DesignTimeFlag;
}

void SetNServerDesignTime(bool AValue)
{
    DesignTimeFlag = AValue;
}
