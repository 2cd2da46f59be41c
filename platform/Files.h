// Files and folders: attributes, times, rename, copy, delete and search.
// Paths may use "\" or "/": both separate folders here. Functions that return bool set errno
// on failure so that RaiseLastOSError reports why; those that change files also keep which file
// the failure concerned (LastFileFailure).
#pragma once

#include "platform/DateTime.h"
#include <QList>
#include <QString>

#include <functional>

namespace Platform {

// File attribute bits as the system writes them in inventories.
enum : int {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
    faNormal = 0x80,
    faAnyFile = 0x1FF,
};

// What tells whether a file's content may have changed: a write changes the size or the times,
// a replaced file has another inode, and the change time cannot be set back by a program.
struct TFileIdentity {
    qint64 Size = 0;
    qint64 WriteTimeNs = 0;  // last write, nanoseconds since 1970 (UTC)
    qint64 ChangeTimeNs = 0; // last change of content or attributes, nanoseconds since 1970
    quint64 Inode = 0;
    quint64 Device = 0;
};
// Why the last failed file operation of this thread failed: the error number and the file it
// concerned (native path), for instance the target of a copy on a full disk but the source of a
// copy that may not be read. Kept by the functions below that write, rename, delete, create or
// read files, until the next failure of this thread; Error 0 when there was none.
struct TFileFailure {
    int Error = 0;
    QString Path;
};
TFileFailure LastFileFailure();
// Records a failure of the caller's own (errno AError about APath) as LastFileFailure; returns
// false, with errno kept as AError.
bool SetFileFailure(int AError, const QString& APath);

// "\" -> "/" (the file-system boundary) and back ("/" -> "\").
QString ToNativePath(const QString& APath);
QString FromNativePath(const QString& APath);

bool FileExists(const QString& AFileName);        // a file, not a folder
bool DirectoryExists(const QString& APath);
bool ForceDirectories(const QString& APath);      // creates the whole chain; true when it exists after
QString GetCurrentDir();                          // with "/" separators, no trailing one
bool SetCurrentDir(const QString& APath);
QString ExtractFilePath(const QString& AFileName); // folder with trailing separator as written
QString ExtractFileName(const QString& AFileName);

// Attributes: read-only = no write bit for the owner; hidden = a name starting with ".";
// faDirectory for folders; faArchive for every plain file. -1 when the path does not exist.
int FileGetAttr(const QString& AFileName);
// Sets the read-only state from faReadOnly; other bits are ignored ("archive only" = writable).
bool FileSetAttr(const QString& AFileName, int AAttr);

qint64 FileSize(const QString& AFileName);       // -1 when missing
// Last-write time in local time with milliseconds.
bool GetLastWriteTime(const QString& AFileName, TDateTime& ATime);
bool SetLastWriteTime(const QString& AFileName, TDateTime ATime);
// Same time in the DOS date form (2-second resolution, as a 32-bit date/time word); 0 for a
// time outside 1980..2107, and 0 back for a word that holds no valid date.
int DateTimeToFileDate(TDateTime ATime);
TDateTime FileDateToDateTime(int AFileDate);

// Renames, replacing an existing target when AReplace (the target must not be a folder);
// without AReplace an existing target fails with EEXIST. A plain file moves across file systems
// by copy and delete.
bool RenameFile(const QString& AOldName, const QString& ANewName, bool AReplace = false);
// Copies content, mode and last-write time; fails (EEXIST) when ANewName exists and
// AFailIfExists. The copy is made beside the target, flushed and renamed into place (a target
// that is a symbolic link is written through), so a failure never leaves a partial file under
// ANewName. Without AFlush the data is not flushed per file: the caller flushes the file system
// once after many copies (FlushFileSystem).
bool CopyFile(const QString& AExistingName, const QString& ANewName, bool AFailIfExists, bool AFlush = true);
// Files only; removes the entry itself whatever its mode (a symlink, never what it points to).
bool DeleteFile(const QString& AFileName);
// Copies content, mode (less write for others and the set-ID and sticky bits) and last-write time straight into ANewName, made anew (whatever was under
// that name before is unlinked, never written through): meant
// for a companion file that is renamed into place later. A failure or a kill can leave a partial
// file there, which has not got the source's time. Only a regular file is copied (a symlink is
// followed, unless AFollowLinks is false: then a link in its place fails with ELOOP): anything
// else fails with EINVAL before ANewName is touched, and is never read.
// With AFailIfExists an existing ANewName is left as it is and the call fails with EEXIST. With
// AStartWriteback the copy's way to the disk is started, not waited for, so that a flush of the
// file system after many copies has less left to write. The copy takes the bytes up to the size
// the source has when it is opened. With AOnBytes the copy's bytes pass through the caller's
// hands: the copy goes in pieces, each read back from ANewName (which only the caller can write
// while the copy lasts) and handed over once written, so that what the caller sees is what the
// copy holds; when it returns false the copy stops and fails with EFBIG. With AMaxSize >= 0 a
// source longer than that is not copied: the call fails with EFBIG for the source before
// ANewName is made.
bool CopyFileContent(const QString& AExistingName, const QString& ANewName, bool AFailIfExists = false, bool AStartWriteback = false,
                     const std::function<bool(const char*, qsizetype)>& AOnBytes = {}, qint64 AMaxSize = -1,
                     bool AFollowLinks = true);
// Gives the file AExistingName a second name ANewName (fails with EEXIST when that exists; with
// EPERM, EXDEV or EMLINK where the file system has no hard links or no more of them).
bool CreateHardLink(const QString& AExistingName, const QString& ANewName);
// The permission bits (owner, group, others) of a file, following symlinks; -1 when there is
// no such file.
int FilePermissions(const QString& AFileName);
// Gives ANewFile, which is about to replace a file with permission bits AReplacedMode (-1: it
// replaces nothing), its mode: a replaced file's mode is kept; a new file is executable for all
// when it starts with an ELF header or "#!", else readable by all and writable by its owner.
bool SetReplacementMode(const QString& ANewFile, int AReplacedMode);
// True when both names are entries of one file (same device and inode; a symlink is compared as
// itself, not what it points to); false when either is missing.
bool SameFile(const QString& AName1, const QString& AName2);
// True when something (a file, a folder, a symlink even to nothing) is at APath.
bool PathExists(const QString& APath);
bool RemoveDir(const QString& APath);            // empty folders only
// Writes and flushes the file's data to disk.
bool FlushFile(const QString& AFileName);
// Appends AData to the file in one write, creating it when missing; with ARewrite the file is
// made empty first. False when the file cannot be opened or the whole of AData not written
// (nothing of a short write is kept then).
bool AppendToFile(const QString& AFileName, const QByteArray& AData, bool ARewrite = false);
// Fills AIdentity from the file (following symlinks); false when it cannot be read.
bool GetFileIdentity(const QString& AFileName, TFileIdentity& AIdentity);
// True when AFileName names a regular file, following symlinks; false (errno set) for a
// missing file, a folder, a FIFO, a device or a socket.
bool IsRegularFile(const QString& AFileName);
// Reads a regular file (a symlink is followed) from its start to its end in pieces of up to
// ASize bytes into ABuffer, handing each piece to AConsume. False (errno set) when the file
// cannot be opened, is no regular file (nothing is read then) or a read fails.
bool ReadRegularFile(const QString& AFileName, char* ABuffer, qsizetype ASize, const std::function<void(const char*, qsizetype)>& AConsume);

struct TSearchRec {
    QString Name;     // the entry's name without folder
    int Attr = 0;
    qint64 Size = 0;
    TDateTime Time = 0; // last-write time, local, with milliseconds
    TFileIdentity Identity; // as GetFileIdentity gives it, from the same look at the entry
    bool Regular = false;   // a regular file, or a symbolic link to one
};

// Entries of one folder whose names match the mask of AFolderAndMask ("dir\*.ocx"): "*" and "?"
// as the system matches them, case-insensitively, "*.*" and "*" match every name; hidden
// (dot) entries are seen whatever AAttr; "." and ".." are never returned. AAttr filters like the system's search:
// folders are returned only when faDirectory is in AAttr. An absent folder gives an empty list.
QList<TSearchRec> FindFiles(const QString& AFolderAndMask, int AAttr = faAnyFile);
// The same search; entries whose names are no valid text in the file-name encoding (so no
// QString can name them) are not returned but their raw names are added to AUndecodable, when
// the name, read with replacement characters, matches the mask.
QList<TSearchRec> FindFiles(const QString& AFolderAndMask, int AAttr, QList<QByteArray>* AUndecodable);
// The system's wildcard rule that FindFiles uses, for one name: "?" is one character, or none
// at a "." or the end of the name; "*." matches names without a dot; "x.*" also matches "x".
bool MatchesWildcard(const QString& AName, const QString& AMask);

} // namespace Platform
