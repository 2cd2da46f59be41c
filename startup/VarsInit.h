// The identity of each deliverable: the first thing its program (or library start) calls.
#pragma once

// Which deliverable runs the start-up environment; decides the few steps that differ.
enum class TStartupKind { Updater, Bridge };

// Set by the Init...Vars functions; the updater's by default.
extern TStartupKind StartupKind;

// The updater: ApplicationID and ApplicationName "ClientUpdater", registry root
// "\Software\ZEV\ClientUpdater\" with "Forms\" and "GridsEh\", INI "Vkt2Clnt.ini".
void InitUpdaterVars();
// The bridge: ApplicationID "VKT2", ApplicationName "VKT 2", client program "clienthost",
// registry root "\Software\ZEV\VKT2\" with "Forms\" and "Grids\", help file "Help.chm".
void InitBridgeVars();
