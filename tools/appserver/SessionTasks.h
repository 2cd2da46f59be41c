// Sessions, users and test tasks of the reference server: log-in and log-out with checked
// passwords and certificates, the session check, error answers of every class, TASK batches,
// warnings and hints, a small data provider, and arrival counters for fault tests.
#pragma once

#include "tools/appserver/AppTasks.h"

#include <string>

// Registers the tasks of this unit (replacing the simple session tasks).
void RegisterSessionTasks(TTaskTable& ATable);

// The code of the answer that says the session was closed at the server.
inline constexpr int SessionClosedCode = 8;
// That answer for a task sent with the number of a session the server closed (TEST
// "close_sessions" with LOGIN closes a user's sessions); empty when the task may run. Tasks of
// PUBLIC and SESSIONPROVIDER need no session and always run.
std::string ClosedSessionAnswer(const std::string& ASessionID, const std::string& ATask);

// Counts one arrival of a request marked AKey (path segment "tally/<key>").
void TallyArrival(const std::string& AKey);
// The number of arrivals counted for AKey.
int TallyCount(const std::string& AKey);
