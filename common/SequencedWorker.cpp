// The sequence, threads and failure of TSequencedWorker.
#include "common/SequencedWorker.h"

#include <algorithm>
#include <stdexcept>

// Tasks carry consecutive sequence numbers: slots from FFirst up to FNextBegin have begun, those
// from FNextBegin on still wait. SubmitItem appends a slot, ThreadMain claims the one at
// FNextBegin, and RunSlot runs it unlocked and records the outcome. TakeItem removes the front
// slot, first running it on the caller's thread if no thread has claimed it. FLock guards this
// sequence state, and a single condition variable announces its changes, so each waiter rechecks
// its own condition. A recorded failure blocks further starts until Cancel clears it.
TSequencedWorkerCore::TSequencedWorkerCore(size_t ACapacity, size_t AThreads) : FCapacity(ACapacity), FThreadLimit(AThreads)
{
    if (ACapacity == 0 || AThreads == 0)
        throw std::logic_error("TSequencedWorker: the capacity and the thread count are at least 1");
}

TSequencedWorkerCore::~TSequencedWorkerCore()
{
    {
        std::lock_guard lock(FLock);
        // Set under the lock, so a thread between testing its condition and going to sleep cannot
        // miss the wake-up.
        FStop = true;
    }
    FChanged.notify_all();
    for (std::thread& thread : FThreads)
        thread.join();
    FSlots.clear();
}

size_t TSequencedWorkerCore::Count() const
{
    std::lock_guard lock(FLock);
    return FSlots.size();
}

bool TSequencedWorkerCore::CanBegin() const
{
    return !FStop && !FHolding && !FFailure && FNextBegin < FFirst + FSlots.size() && FRunning < FThreadLimit;
}

void TSequencedWorkerCore::SubmitItem(std::unique_ptr<TItem> AItem)
{
    {
        std::lock_guard lock(FLock);
        if (FSlots.size() >= FCapacity)
            throw std::logic_error("TSequencedWorker: Submit on a full worker");
        FSlots.push_back(TSlot{std::move(AItem)});
        // One thread more while the tasks not begun outnumber the threads that wait for one.
        const size_t notBegun = FFirst + FSlots.size() - FNextBegin;
        // FRunning is capped because the unsigned subtraction would otherwise wrap. With 2
        // threads, 1 of them running, and 2 tasks not begun, idle is 1 and a third thread starts
        // if the limit allows.
        const size_t idle = FThreads.size() - std::min(FRunning, FThreads.size());
        if (FThreads.size() < FThreadLimit && notBegun > idle) {
            try {
                FThreads.emplace_back([this] { ThreadMain(); });
            } catch (...) {
                // The lock has been held since the push, so no thread can have claimed this slot,
                // and removing it leaves the sequence as it was.
                FSlots.pop_back();
                throw;
            }
        }
    }
    FChanged.notify_all();
}

void TSequencedWorkerCore::RunSlot(std::unique_lock<std::mutex>& ALock, size_t ASeq)
{
    TItem* item = At(ASeq).Item.get();
    ALock.unlock();
    std::exception_ptr failure;
    try {
        item->Run();
    } catch (...) {
        failure = std::current_exception();
    }
    ALock.lock();
    // The slot is still there: a running slot is neither taken nor cancelled.
    --FRunning;
    At(ASeq).State = TState::Done;
    // With several threads a later task may fail first: if 4 fails and then 3, the failure of 3
    // replaces it, so TakeItem raises at 3.
    if (failure && (!FFailure || ASeq < FFailedSeq)) {
        FFailure = failure;
        FFailedSeq = ASeq;
    }
    FChanged.notify_all();
}

void TSequencedWorkerCore::ThreadMain()
{
    std::unique_lock lock(FLock);
    for (;;) {
        FChanged.wait(lock, [this] { return FStop || CanBegin(); });
        if (FStop)
            return;
        const size_t seq = FNextBegin++;
        At(seq).State = TState::Running;
        ++FRunning;
        RunSlot(lock, seq);
    }
}

std::unique_ptr<TSequencedWorkerCore::TItem> TSequencedWorkerCore::TakeItem()
{
    std::unique_lock lock(FLock);
    if (FSlots.empty())
        throw std::logic_error("TSequencedWorker: Take with no task submitted");
    const size_t seq = FFirst;
    for (;;) {
        const TState state = FSlots.front().State;
        if (state == TState::Done)
            break;
        if (state == TState::Waiting) {
            // Tasks begin in order, so nothing after this one runs: run it here, unless a
            // failure before it keeps it from running at all.
            if (FFailure)
                break;
            // Claims the slot before RunSlot releases the lock, so no worker thread can begin it
            // too.
            FNextBegin = seq + 1;
            FSlots.front().State = TState::Running;
            ++FRunning;
            RunSlot(lock, seq);
            continue;
        }
        FChanged.wait(lock);
    }
    std::unique_ptr<TItem> item = std::move(FSlots.front().Item);
    FSlots.pop_front();
    ++FFirst;
    // A slot skipped after a failure leaves FNextBegin behind: taking unbegun task 4 moves FFirst
    // to 5, and FNextBegin must follow.
    FNextBegin = std::max(FNextBegin, FFirst);
    const std::exception_ptr failure = FFailure && seq >= FFailedSeq ? FFailure : nullptr;
    lock.unlock();
    if (failure)
        std::rethrow_exception(failure);
    return item;
}

void TSequencedWorkerCore::Cancel()
{
    std::deque<TSlot> dropped;
    {
        std::unique_lock lock(FLock);
        // The wait releases the lock, and without this flag threads could keep beginning queued
        // tasks meanwhile.
        FHolding = true;
        FChanged.wait(lock, [this] { return FRunning == 0; });
        dropped.swap(FSlots);
        FFirst += dropped.size();
        FNextBegin = FFirst;
        FFailure = nullptr;
        FHolding = false;
    }
    // The results are destroyed here, without the lock.
    dropped.clear();
}
