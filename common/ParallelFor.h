// ParallelFor: one loop's iterations shared out among a few threads, on a sequenced worker; the
// CPU and disk work of the updater (checksums of an inventory) runs on it.
#pragma once

#include <cstddef>
#include <functional>

// Calls ABody(0) .. ABody(ACount - 1), each once, on up to AThreads threads (at least 1; the
// calling thread is one of them and the others are a TSequencedWorker's), each thread taking the
// next index not yet taken, and returns when every call has ended. A call that raises stops the
// loop: no index is taken after it, the calls under way end, and the first exception is raised
// here. ABody must be safe to call from several threads at once for different indexes.
void ParallelFor(size_t ACount, size_t AThreads, const std::function<void(size_t)>& ABody);
