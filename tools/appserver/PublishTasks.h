// The client image the reference server publishes: the update settings, the comparison of a
// client's inventory with the image and the download of its files in chunks, with faults.
#pragma once

#include "tools/appserver/AppTasks.h"

#include <map>
#include <string>
#include <vector>

// A fault applied to requests of one CLIENTUPDATE action: to every one (Index 0) or only to the
// Index-th (counting from 1). Kinds:
//   error      an error answer instead of the result
//   ignorable  an ignorable error answer, unless the task carries ignore_exception markers
//   drop       the connection is reset without an answer
//   job        the answer comes through a job the client polls (twice)
//   nofile     a chunk answer without its FILE element
//   empty      a chunk answer without bytes that is not the last
//   corrupt    a chunk whose first byte is changed
//   escape     a compare answer that also names "..\outside.bpl" for deletion
//   silent     the request is read and never answered (the connection stays open)
//   hang       as silent, and no later request of any kind is answered either (the server
//              hangs from then on)
//   cut        the answer stops part-way (after --cut-at bytes, default half of it) and the
//              connection stays open without another byte
//   busy       the server computes the task for --busy-ms milliseconds (default a minute),
//              sending nothing meanwhile, then answers as without a fault
struct TPublishFault {
    std::string Action;
    std::string Kind;
    int Index = 0;
};

struct TPublishOptions {
    std::string Folder;                            // the client image
    std::string ResourcesFile;                     // resource description; empty: the built-in one
    std::map<std::string, std::string> Settings;   // further attributes of the settings answer
    std::string UpdaterIni;                        // INI text of client_updater_params (empty: none)
    int ChunkSize = 100000;                        // largest chunk the server gives
    int BusyMs = 60000;                            // how long a task with the fault "busy" computes
    std::vector<TPublishFault> Faults;
    std::string RequestLog;                        // one line per CLIENTUPDATE task received
    // A published file (its name as the protocol spells it, case ignored) whose answers a man in
    // the middle changes: its first byte differs in the get_file chunks and the compare answers
    // give the CRC-32 of those changed bytes, so that the CRC check passes.
    std::string Tamper;
};

// Reads one publishing switch at AArgs[AIndex] (advancing past its value): --publish DIR,
// --resources FILE, --setting NAME=VALUE, --updater-ini TEXT, --chunk N, --fault ACTION:KIND[:N],
// --busy-ms N, --request-log FILE, --tamper NAME. False when the switch is not one of these or lacks its value.
bool ParsePublishArgument(int AArgc, char** AArgs, int& AIndex, TPublishOptions& AOptions);

// Registers CLIENTUPDATE get_resource_description, compare_files and get_file over the image.
// Without a folder nothing is registered. Raises std::runtime_error for an unreadable
// resource description.
void RegisterPublishTasks(TTaskTable& ATable, const TPublishOptions& AOptions);

// The built-in resource description: INI (optional), UPDATER and CLIENT (required) and HELP
// (optional), with the file masks of this platform's client.
std::string DefaultResourceDescription();
