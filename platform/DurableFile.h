// Writing files that must survive a crash: new content beside the target, flushed, renamed over it.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace Platform {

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

    // The file written at Commit: the target, or the file its link names.
    const QString& TargetPath() const { return FTarget; }

private:
    // The platform's side: the temporary and its open file (DurableFile_posix.h reaches it).
    struct TState;
    friend struct TDurableFileNative;
    [[noreturn]] void Fail(int AError) const;

    QString FTarget;
    std::unique_ptr<TState> FState;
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
