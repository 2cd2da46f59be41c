// Tasks of the reference server that the client kernel runs: its cache (work-place parameters,
// client objects, document classes), data fetches of a few providers, documents and metadata.
#pragma once

#include "tools/appserver/AppTasks.h"

// Registers the kernel's tasks with ATable.
void RegisterKernelTasks(TTaskTable& ATable);

// Answers a DATASETFETCH of the kernel's providers (BANKS, EMPTY, ECHO); an unknown provider gives
// an error answer. Registered as the fetch task; the session's test providers are tried first.
std::string KernelFetch(const TTaskContext& C);
