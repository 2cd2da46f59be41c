// The client parameters of the product.
#include "kernel/ClientParams.h"

namespace ClientParams {

namespace {
bool ShowDialogueOnExit = false;
}

bool GetShowDialogueOnExit() { return ShowDialogueOnExit; }
void SetShowDialogueOnExit(bool AValue) { ShowDialogueOnExit = AValue; }

} // namespace ClientParams
