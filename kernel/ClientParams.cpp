// The client parameters of the product.
#include "kernel/ClientParams.h"

#include "common/Identity.h"
#include "common/KsRegistry.h"

namespace ClientParams {

namespace {
// Keeps one process-wide flag, which Init loads from the registry and the two accessors read or
// change in memory only.
bool ShowDialogueOnExit = false;
}

void Init()
{
    // Read into a local first, so an error raised by the registry leaves the current flag
    // unchanged.
    bool showDialogue = false;
    TRegistry reg(TRegistry::KEY_READ);
    if (reg.OpenKey(RegRootKeyPath + QStringLiteral("ClientParams"), false)
        && reg.ValueExists(QStringLiteral("ShowDialogueOnExit")))
        showDialogue = reg.ReadInteger(QStringLiteral("ShowDialogueOnExit")) != 0;
    ShowDialogueOnExit = showDialogue;
}

bool GetShowDialogueOnExit() { return ShowDialogueOnExit; }
void SetShowDialogueOnExit(bool AValue) { ShowDialogueOnExit = AValue; }

} // namespace ClientParams
