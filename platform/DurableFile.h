// Writing files that must survive a crash: new content beside the target, flushed, renamed over it.
#pragma once

#include <QByteArray>
#include <QString>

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

struct TDurableOptions {
    // Flush the file's data before the rename and the folder after it. A caller that writes many
    // files and flushes their file system once (FlushFileSystem) turns it off.
    bool Flush = true;
    // Replace an existing target; when false Commit fails with EEXIST if the target exists.
    bool Replace = true;
    // Permissions of a target that did not exist; -1 = 0666 less the process's umask. A replaced
    // target keeps its own permissions.
    int NewMode = -1;
};

// Streams new content for a file into a temporary beside it and puts it in place on Commit:
// the file's data flushed, renamed over the target, the folder flushed, so that after a crash the
// target holds either the old or the whole new content. A target that is a symbolic link is
// written through to the file the link names (the link stays). Destroyed without Commit, it
// removes the temporary and leaves the target as it was. Failures raise EOSError naming the
// target. One object per thread.
class TDurableFile {
public:
    explicit TDurableFile(const QString& ATarget, const TDurableOptions& AOptions = TDurableOptions());
    ~TDurableFile();
    TDurableFile(const TDurableFile&) = delete;
    TDurableFile& operator=(const TDurableFile&) = delete;

    void Write(const char* AData, qsizetype ASize);
    void Write(const QByteArray& ABytes) { Write(ABytes.constData(), ABytes.size()); }
    void Commit();

    // The temporary's descriptor, for metadata (fchmod, futimens) before Commit.
    int Handle() const { return FFd.Get(); }
    // The file written at Commit: the target, or the file its link names.
    const QString& TargetPath() const { return FTarget; }

private:
    [[noreturn]] void Fail(int AError) const;

    QString FTarget;
    QByteArray FTemp;
    TScopedFd FFd;
    TDurableOptions FOptions;
    bool FCommitted = false;
};

// Replaces the file's content with ABytes durably (TDurableFile in one call). Raises EOSError.
void WriteFileDurably(const QString& APath, const QByteArray& ABytes, const TDurableOptions& AOptions = TDurableOptions());
// Flushes a folder's entries (creations, renames and removals in it) to disk. Raises EOSError.
void FlushFolder(const QString& AFolder);
// Flushes every file written on the file system that holds APath (syncfs). Raises EOSError.
void FlushFileSystem(const QString& APath);

} // namespace Platform
