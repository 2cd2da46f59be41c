// ParallelFor on a sequenced worker.
#include "common/ParallelFor.h"

#include "common/SequencedWorker.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>

void ParallelFor(size_t ACount, size_t AThreads, const std::function<void(size_t)>& ABody)
{
    const size_t helpers = std::min(ACount, std::max<size_t>(AThreads, 1)) - (ACount > 0 ? 1 : 0);
    std::atomic<size_t> next{0};
    const auto loop = [&] {
        for (size_t i = next++; i < ACount; i = next++) {
            try {
                ABody(i);
            } catch (...) {
                next = ACount;
                throw;
            }
        }
    };
    std::exception_ptr failure;
    {
        std::optional<TSequencedWorker<void>> worker;
        if (helpers > 0) {
            worker.emplace(helpers, helpers);
            for (size_t t = 0; t < helpers; ++t)
                worker->Submit(loop);
        }
        try {
            loop();
        } catch (...) {
            failure = std::current_exception();
        }
        // Each helper's loop is taken in turn; the worker stops running loops after one that
        // failed and raises its failure at every later one.
        for (size_t t = 0; worker && t < helpers; ++t) {
            try {
                worker->Take();
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}
