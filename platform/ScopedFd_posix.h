// TScopedFd: a POSIX file descriptor with one owner, for the platform's _posix sources.
#pragma once

namespace Platform {

// Owns a file descriptor and closes it on every path; closing never changes errno, so a caller
// that reports errno after an early return reports the failure that made it return.
class TScopedFd {
public:
    TScopedFd() = default;
    explicit TScopedFd(int AFd) noexcept : FFd(AFd) {}
    ~TScopedFd() { Reset(); }
    TScopedFd(TScopedFd&& AOther) noexcept : FFd(AOther.Release()) {}
    TScopedFd& operator=(TScopedFd&& AOther) noexcept;
    TScopedFd(const TScopedFd&) = delete;
    TScopedFd& operator=(const TScopedFd&) = delete;

    int Get() const { return FFd; }
    bool IsValid() const { return FFd >= 0; }
    // Gives the descriptor up without closing it.
    int Release() noexcept;
    // Closes the held descriptor (errno kept) and takes AFd.
    void Reset(int AFd = -1) noexcept;
    // Closes now and reports whether close succeeded (errno set when not): a write error that a
    // network or full file system reports late shows up here.
    bool Close() noexcept;

private:
    int FFd = -1;
};

} // namespace Platform
