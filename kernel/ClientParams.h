// The client parameters of the product that the kernel's windows read.
#pragma once

namespace ClientParams {

// Reads the parameters the user keeps below the root registry path, key "ClientParams":
// "ShowDialogueOnExit" (a whole number, non-zero asks before closing). A missing key or value
// leaves the default (false); a store that cannot be read raises its error. Main thread.
void Init();

// Whether closing the main window asks "Завершить работу с системой?" first. False until Init or
// SetShowDialogueOnExit. Main thread.
bool GetShowDialogueOnExit();
void SetShowDialogueOnExit(bool AValue);

} // namespace ClientParams
