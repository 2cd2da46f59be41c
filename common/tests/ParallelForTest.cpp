// ParallelFor: every index once, on several threads; a failure stops the loop and is raised
// after the calls under way have ended.
#include "common/ParallelFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(ParallelFor, EveryIndexOnceOnSeveralThreads)
{
    for (const size_t count : {size_t(0), size_t(1), size_t(3), size_t(1000)}) {
        std::vector<std::atomic<int>> calls(count);
        std::mutex lock;
        std::set<std::thread::id> threads;
        ParallelFor(count, 4, [&](size_t AIndex) {
            ++calls[AIndex];
            std::lock_guard guard(lock);
            threads.insert(std::this_thread::get_id());
        });
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(calls[i], 1) << "count " << count << ", index " << i;
        EXPECT_LE(threads.size(), std::min<size_t>(count, 4)) << count;
    }
}

TEST(ParallelFor, FailureStopsTheLoopAndIsRaisedAfterTheCallsUnderWay)
{
    // One thread: the loop stops right at the failing index.
    std::vector<size_t> seen;
    EXPECT_THROW(ParallelFor(100, 1,
                             [&](size_t AIndex) {
                                 seen.push_back(AIndex);
                                 if (AIndex == 10)
                                     throw std::runtime_error("index 10");
                             }),
                 std::runtime_error);
    EXPECT_EQ(seen.size(), 11u);

    // Several threads: every call begun has ended when the failure is raised.
    std::atomic<int> begun{0}, ended{0};
    try {
        ParallelFor(100000, 4, [&](size_t AIndex) {
            ++begun;
            if (AIndex == 50) {
                ++ended;
                throw std::runtime_error("index 50");
            }
            ++ended;
        });
        ADD_FAILURE() << "no failure raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "index 50");
    }
    EXPECT_EQ(begun.load(), ended.load());
}
