// TSequencedWorker: order, bounds, failures, cancelling and destruction (also run under
// ThreadSanitizer, ./run tsan).
#include "common/SequencedWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A little work of a length that varies with ASeed, so that tasks end out of step.
void Work(int ASeed)
{
    // Gives 0 to 12 yields, uneven between neighbours: seed 1 gives 7, seed 2 gives 14 % 13 = 1,
    // seed 3 gives 8. With several threads a later task can so end before an earlier one.
    for (int i = 0; i < (ASeed * 7) % 13; ++i)
        std::this_thread::yield();
}

// What the tasks of one run saw: the order they began in and how many ran at once.
struct TRecord {
    // Guards Begun alone; the two counters are atomic and need no lock.
    std::mutex Lock;
    std::vector<int> Begun;
    std::atomic<int> Running{0};
    std::atomic<int> MostRunning{0};

    void Begin(int ATask)
    {
        {
            std::lock_guard lock(Lock);
            Begun.push_back(ATask);
        }
        const int now = ++Running;
        int most = MostRunning;
        // Raises the maximum without a lock. A failed exchange reloads most, so with now at 2 and
        // another thread having just stored 3, the test 2 > 3 ends the loop. The weak form may
        // also fail for no reason, which the loop absorbs.
        while (now > most && !MostRunning.compare_exchange_weak(most, now)) {
        }
    }
    void End() { --Running; }
};

} // namespace

TEST(SequencedWorker, ResultsComeInSubmissionOrderWithinBounds)
{
    const struct {
        size_t Capacity;
        size_t Threads;
    } cases[] = {{1, 1}, {4, 1}, {8, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE("capacity " + std::to_string(c.Capacity) + ", threads " + std::to_string(c.Threads));
        constexpr int count = 300;
        TRecord record;
        std::vector<int> taken;
        {
            // The worker lives in a block of its own, inside the life of record that its tasks
            // refer to. Its destructor waits for running tasks, so Begun can be read below without
            // the lock.
            TSequencedWorker<std::string> worker(c.Capacity, c.Threads);
            int next = 0;
            while (int(taken.size()) < count) {
                // Submit raises on a full worker, so the queue is filled only up to Full, and each
                // Take below makes room for one more task.
                while (next < count && !worker.Full()) {
                    const int task = next++;
                    worker.Submit([&record, task] {
                        record.Begin(task);
                        Work(task);
                        record.End();
                        return std::to_string(task);
                    });
                }
                EXPECT_LE(worker.Count(), c.Capacity);
                taken.push_back(std::stoi(worker.Take()));
            }
            EXPECT_EQ(worker.Count(), 0u);
        }
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(taken[size_t(i)], i);
        // An upper bound only: the scheduler need not ever run that many at once.
        EXPECT_LE(record.MostRunning.load(), int(c.Threads));
        // One thread: one task after the other, in the order submitted, whether the thread or
        // Take runs it.
        if (c.Threads == 1) {
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(record.Begun[size_t(i)], i);
        }
    }
}

TEST(SequencedWorker, FirstFailureIsRaisedAtItsTaskAndAtEveryLaterOneUntilCancel)
{
    for (const size_t threads : {size_t(1), size_t(2)}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        TRecord record;
        // Room for all ten tasks, since nothing is taken until the last one is submitted.
        TSequencedWorker<void> worker(10, threads);
        for (int task = 0; task < 10; ++task)
            worker.Submit([&record, task] {
                record.Begin(task);
                Work(task);
                record.End();
                // With two threads task 6 may fail before task 4 does; the failure raised must
                // still be that of task 4, the earlier one in submission order.
                if (task == 4 || task == 6)
                    throw std::runtime_error("task " + std::to_string(task));
            });
        for (int task = 0; task < 10; ++task) {
            if (task < 4) {
                EXPECT_NO_THROW(worker.Take()) << task;
                continue;
            }
            try {
                worker.Take();
                ADD_FAILURE() << "task " << task << " taken without the failure";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "task 4") << task;
            }
        }
        if (threads == 1) {
            // One at a time: nothing after the failed task has begun.
            std::lock_guard lock(record.Lock);
            EXPECT_EQ(record.Begun, (std::vector<int>{0, 1, 2, 3, 4}));
        }
        // Still failed until cancelled; then as new.
        worker.Submit([] {});
        // Submit is still accepted after a failure, but Take goes on raising it, even for a task
        // that cannot fail.
        EXPECT_THROW(worker.Take(), std::runtime_error);
        worker.Cancel();
        // ran is destroyed before the worker, so both tasks that refer to it must have been taken
        // by the end of the loop body.
        std::atomic<int> ran{0};
        worker.Submit([&ran] { ++ran; });
        worker.Submit([&ran] { ++ran; });
        worker.Take();
        worker.Take();
        EXPECT_EQ(ran.load(), 2);
    }
}

TEST(SequencedWorker, CancelAndDestructionWaitForRunningTasksAndDestroyResultsNotTaken)
{
    // Each result owns a token; a result destroyed lets its token go.
    std::vector<std::weak_ptr<int>> tokens(6);
    std::mutex tokensLock;
    std::atomic<bool> release{false};
    std::atomic<bool> firstStarted{false}, firstEnded{false};
    const auto task = [&](int AIndex) {
        return [&, AIndex] {
            // Task 0 spins until released, so one task is sure to be under way when Cancel is
            // called.
            if (AIndex == 0) {
                firstStarted = true;
                while (!release)
                    std::this_thread::yield();
                firstEnded = true;
            }
            auto token = std::make_shared<int>(AIndex);
            std::lock_guard lock(tokensLock);
            // Only a weak reference is kept, so the token lives exactly as long as the result that
            // owns it.
            tokens[size_t(AIndex)] = token;
            return token;
        };
    };
    const auto allGone = [&] {
        std::lock_guard lock(tokensLock);
        // A task that never ran leaves an empty weak_ptr, which also counts as expired.
        for (const std::weak_ptr<int>& token : tokens)
            if (!token.expired())
                return false;
        return true;
    };

    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "destruction");
        release = false;
        firstStarted = firstEnded = false;
        {
            TSequencedWorker<std::shared_ptr<int>> worker(6, 2);
            for (int i = 0; i < 6; ++i)
                worker.Submit(task(i));
            // Without this wait, Cancel could come before task 0 has begun, and firstEnded would
            // depend on timing.
            while (!firstStarted)
                std::this_thread::yield();
            // The first task is running; the second thread may run some of the others.
            std::thread releaser([&] { release = true; });
            if (cancel) {
                // Cancel waits for task 0, which ends only once release is set; that is why
                // another thread sets it.
                worker.Cancel();
                EXPECT_TRUE(firstEnded);
                EXPECT_TRUE(allGone());
                EXPECT_EQ(worker.Count(), 0u);
                // With nothing submitted, Take raises instead of waiting for a result that cannot
                // come.
                EXPECT_THROW(worker.Take(), std::logic_error);
                worker.Submit(task(5));
                EXPECT_EQ(*worker.Take(), 5);
            }
            // A std::thread must be joined before it is destroyed. In the destruction round this
            // also makes sure release is set before the worker's destructor starts to wait for
            // task 0.
            releaser.join();
        }
        EXPECT_TRUE(firstEnded);
        EXPECT_TRUE(allGone());
    }
}

TEST(SequencedWorker, MisuseRaises)
{
    EXPECT_THROW(TSequencedWorker<int>(0), std::logic_error);
    EXPECT_THROW(TSequencedWorker<int>(1, 0), std::logic_error);
    TSequencedWorker<int> worker(2);
    EXPECT_THROW(worker.Take(), std::logic_error);
    worker.Submit([] { return 1; });
    worker.Submit([] { return 2; });
    EXPECT_TRUE(worker.Full());
    // A full worker refuses at once and does not block, and the refused task leaves no trace: the
    // two Takes below give 1 and 2.
    EXPECT_THROW(worker.Submit([] { return 3; }), std::logic_error);
    EXPECT_EQ(worker.Take(), 1);
    EXPECT_EQ(worker.Take(), 2);
}
