// Named mutex: an exclusive lock on a file in the user's private runtime folder (or, for a
// folder several users share, a lock file inside that folder); the kernel releases it when the
// holding process dies. Characters a file name cannot hold are replaced.
#pragma once

#include <QString>
#include <memory>

namespace Platform {

// The lock is held by one open file (not by the process), like flock: a second Create in the same
// process does not get it either. Any thread may call; one object is not for concurrent use.
class TNamedMutex {
public:
    ~TNamedMutex(); // releases the lock
    TNamedMutex(const TNamedMutex&) = delete;
    TNamedMutex& operator=(const TNamedMutex&) = delete;

    // Creates the mutex initially owned. Returns null when the lock file cannot be made (errno
    // says why). AAlreadyExisted is true when another holder (this or another process) has it;
    // the returned object then does not own it.
    static std::unique_ptr<TNamedMutex> Create(const QString& AName, bool& AAlreadyExisted);
    // True when somebody holds a mutex of that name (the system's "open existing" succeeds),
    // this process included. Only looks: never takes the lock, so it cannot make a concurrent
    // Create fail.
    static bool Exists(const QString& AName);
    // The lock file that stands for the name. Raises EOSError when there is no runtime folder.
    static QString LockFileName(const QString& AName);
    // The lock of a folder shared by several users (an installation every member of a group
    // updates): the lock file AFileName itself, inside that folder, which every user who may
    // write the folder can take. A new lock file gets its mode before it appears under its name:
    // read and write for the folder's group too when the folder is group-writable (its group,
    // as a set-group-ID folder gives it). One that cannot be opened for writing (made by a user
    // for himself alone) is replaced. Null when the folder takes no lock file (errno says why:
    // EACCES, EROFS, ...); AAlreadyExisted as for Create.
    static std::unique_ptr<TNamedMutex> CreateInFolder(const QString& AFileName, bool& AAlreadyExisted);

    bool Owned() const { return FOwned; }

private:
    // The platform's hold on the lock (the open lock file); null when not owned.
    struct TLock;
    TNamedMutex(std::unique_ptr<TLock> ALock, bool AOwned);
    // Takes the whole-file lock on the open lock file AFd (kept by the result, or closed).
    static std::unique_ptr<TNamedMutex> TakeLock(int AFd, bool& AAlreadyExisted);
    std::unique_ptr<TLock> FLock;
    bool FOwned;
};

} // namespace Platform
