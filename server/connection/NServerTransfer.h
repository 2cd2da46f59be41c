// Which exchanges are transfers: the transports bound the wait for a transfer's answer as a
// stall, and the wait for a task the server computes by a bound of its own.
#pragma once

// While an object of this class lives on a thread, the tasks that thread sends are transfers (the
// chunks of a file): the server answers them as soon as it has read the bytes, so the wait for
// such an answer has the transport's stall bound, not the longer bound of a task the server
// computes before it answers. Nests; one thread's scope says nothing about another thread's.
class TNServerTransferScope {
public:
    TNServerTransferScope() : FOuter(FActive) { FActive = true; }
    ~TNServerTransferScope() { FActive = FOuter; }
    TNServerTransferScope(const TNServerTransferScope&) = delete;
    TNServerTransferScope& operator=(const TNServerTransferScope&) = delete;
    static bool Active() { return FActive; }

private:
    const bool FOuter;
    static inline thread_local bool FActive = false;
};
