// Processes: identity of the running program, waiting on any process, starting one detached.
#pragma once

#include <QString>
#include <QStringList>

namespace Platform {

qint64 CurrentProcessId();
// Full file name of the running program, and its folder with a trailing "/".
QString ExecutableFileName();
QString ExecutableFolder();

// Waits until the process APid ends or ATimeoutMs passes (negative: forever). Works for any
// process of the machine, not only children. True when it has ended or never existed.
// AProcessEvents: keep the calling thread's event loop alive while waiting.
bool WaitForProcess(qint64 APid, int ATimeoutMs, bool AProcessEvents = false);
// True when a process with that identifier runs now.
bool ProcessExists(qint64 APid);

// Starts a program detached (it outlives us); APid receives its identifier. False on failure
// with errno set.
bool StartDetached(const QString& AProgram, const QStringList& AArguments,
                   const QString& AWorkingDir = QString(), qint64* APid = nullptr);

// From now on a write to a pipe whose reader has gone (a standard stream of a program started
// detached, whose starter has ended) fails instead of ending the process.
void IgnoreBrokenPipes();

// From now on the memory allocator serves blocks of up to 32 MB from its heap and keeps up to
// 128 MB freed there for reuse, instead of mapping each large block anew and handing it back when
// it is freed: a program that handles buffers of some hundred kilobytes one after another then
// pays no page faults for each of them. Call it once, before the program allocates much.
void KeepLargeBlocksForReuse();

} // namespace Platform
