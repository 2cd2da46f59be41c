// The client parameters of the product that the kernel's windows read.
#pragma once

namespace ClientParams {

// Whether closing the main window asks "Завершить работу с системой?" first. Set by the host
// from the product's parameters; false until then. Main thread.
bool GetShowDialogueOnExit();
void SetShowDialogueOnExit(bool AValue);

} // namespace ClientParams
