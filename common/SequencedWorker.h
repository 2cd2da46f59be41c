// TSequencedWorker: tasks run ahead on threads of their own while their owner takes the results
// one by one in the order it submitted them; the pipelines of the updater (copies made ahead,
// chunks written behind, requests sent ahead) are built on it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// The part that does not depend on the result type: the sequence of tasks, the threads, the
// failure. See TSequencedWorker for the contract.
class TSequencedWorkerCore {
public:
    TSequencedWorkerCore(const TSequencedWorkerCore&) = delete;
    TSequencedWorkerCore& operator=(const TSequencedWorkerCore&) = delete;

    // Tasks submitted and not yet taken.
    size_t Count() const;
    size_t Capacity() const { return FCapacity; }
    bool Full() const { return Count() >= FCapacity; }
    // Drops every task not taken: those not begun are never run, those running are waited for;
    // their results are destroyed here, on the calling thread. A failure is forgotten, so the
    // worker takes new tasks as a new one would.
    void Cancel();

protected:
    // One task and the place for its result.
    struct TItem {
        virtual ~TItem() = default;
        // Runs the task and keeps what it returns; an exception passes to the caller.
        virtual void Run() = 0;
    };

    TSequencedWorkerCore(size_t ACapacity, size_t AThreads);
    // Cancels and joins the threads.
    ~TSequencedWorkerCore();

    void SubmitItem(std::unique_ptr<TItem> AItem);
    // The oldest item, run; raises its failure (or the failure that stopped the sequence before it
    // began).
    std::unique_ptr<TItem> TakeItem();

private:
    enum class TState { Waiting, Running, Done };
    struct TSlot {
        std::unique_ptr<TItem> Item;
        TState State = TState::Waiting;
    };

    // The slot of sequence number ASeq (under the lock).
    TSlot& At(size_t ASeq) { return FSlots[ASeq - FFirst]; }
    // Whether a thread may begin the next task now (under the lock).
    bool CanBegin() const;
    // Runs the slot ASeq, which the caller has marked running, without the lock; takes the lock
    // back and records the outcome.
    void RunSlot(std::unique_lock<std::mutex>& ALock, size_t ASeq);
    void ThreadMain();

    const size_t FCapacity;
    const size_t FThreadLimit;
    mutable std::mutex FLock;
    // FChanged: a task ended, or one may begin, or the worker stops.
    std::condition_variable FChanged;
    std::deque<TSlot> FSlots; // in submission order; the front is the next to be taken
    size_t FFirst = 0;        // sequence number of the front slot
    size_t FNextBegin = 0;    // sequence number of the first slot not begun
    size_t FRunning = 0;      // tasks running, on the threads or in TakeItem
    bool FHolding = false;    // Cancel waits: nothing begins
    bool FStop = false;
    // The failure of the earliest task that failed: no task begins after it until Cancel.
    std::exception_ptr FFailure;
    size_t FFailedSeq = 0;
    std::vector<std::thread> FThreads;
};

// A bounded, ordered pipeline of tasks. The owner submits tasks; up to AThreads threads run them
// in the order submitted (with one thread, one at a time, each after the one before it); the
// owner takes the results in the same order. A result not taken waits, so at most ACapacity tasks
// are held between Submit and Take: that bounds memory and how far the threads run ahead.
//
// Threads: one thread at a time, the owner, calls every method, the destructor included; a task
// never calls its own worker. A task runs on one of the worker's threads, or on the owner's thread
// inside Take when no thread has begun it yet (so the owner never waits for a task that has not
// started). The threads start on demand, the first with the first task.
//
// Failures: a task that raises stops the sequence: the tasks after it that have not begun are
// never run. Take returns the results of the tasks before it, raises that exception at the
// failed task, and raises it again at every task after it until Cancel. A task that raises
// is not retried.
//
// Destruction: the tasks not begun are dropped, the worker waits for the running ones, and the
// results not taken are destroyed on the owner's thread (a result that owns something, such as a
// file, cleans up in its destructor).
template <typename TResult>
class TSequencedWorker : public TSequencedWorkerCore {
public:
    using TTask = std::function<TResult()>;

    // ACapacity and AThreads are at least 1. No thread starts before the first Submit.
    explicit TSequencedWorker(size_t ACapacity, size_t AThreads = 1) : TSequencedWorkerCore(ACapacity, AThreads) {}
    ~TSequencedWorker() = default;

    // Puts ATask after the tasks submitted before. Raises std::logic_error when the worker is
    // full (take a result first).
    void Submit(TTask ATask)
    {
        auto item = std::make_unique<TTyped>();
        item->Task = std::move(ATask);
        SubmitItem(std::move(item));
    }

    // The result of the oldest task not taken, waiting for it, or running it here when no thread
    // has begun it; raises what it raised (see Failures). Raises std::logic_error when no task is
    // there to take.
    TResult Take()
    {
        std::unique_ptr<TItem> item = TakeItem();
        if constexpr (!std::is_void_v<TResult>)
            return std::move(*static_cast<TTyped&>(*item).Result);
    }

private:
    using TStored = std::conditional_t<std::is_void_v<TResult>, bool, TResult>;
    struct TTyped final : TItem {
        TTask Task;
        std::optional<TStored> Result;
        void Run() override
        {
            // The task and what it holds are released as soon as it has run.
            TTask task = std::move(Task);
            Task = nullptr;
            if constexpr (std::is_void_v<TResult>) {
                task();
                Result.emplace(true);
            } else {
                Result.emplace(task());
            }
        }
    };
};
