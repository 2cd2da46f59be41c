// Tasks of the reference server that the client kernel runs: its cache (work-place parameters,
// client objects, document classes), data fetches of a few providers, documents and metadata.
#pragma once

#include "tools/appserver/AppTasks.h"

// Registers the kernel's tasks with ATable.
void RegisterKernelTasks(TTaskTable& ATable);

// Answers a DATASETFETCH of the kernel's providers (BANKS, EMPTY, ECHO); an unknown provider gives
// an error answer. The session's fetch task passes the providers it does not know on to it.
std::string KernelFetch(const TTaskContext& C);
