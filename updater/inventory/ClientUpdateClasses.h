// File inventory of an installation or a share: one entry per file matching path masks, and the
// rule that decides whether two files are the same.
#pragma once

#include "updater/inventory/KsGenerics.h"
#include "platform/DateTime.h"
#include "platform/Files.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

// One file: its folder, name, size, last-write time and (computed on first use) CRC-32.
class TFileInfo {
public:
    TFileInfo(const QString& AFileName, const QString& AFilePath, qint64 ASize, TDateTime AFileTime);
    // From a directory-search entry found in folder APath.
    TFileInfo(const QString& APath, const Platform::TSearchRec& ASearchRec);
    // From a full file name: the folder is searched for the name and the last match is taken;
    // the object is filled only when that entry's size is not zero (otherwise everything stays
    // empty). Raises Exception for an empty name or a name the platform cannot hold.
    explicit TFileInfo(const QString& AFullFileName);

    const QString& FileName() const { return FFileName; }
    const QString& Path() const { return FPath; }
    qint64 Size() const { return FSize; }
    TDateTime FileTime() const { return FDT; }
    // Folder and name joined with one separator.
    QString FullPath() const;
    // CRC-32 of the content, read from disk while not yet known (0 counts as not known, so a
    // genuine 0 is computed again each time). A missing file gives 0; a file that exists but
    // cannot be read raises EFOpenError.
    quint32 CRC32();
    // Sets the CRC-32 found by other means (a list's parallel pass or its checksum cache).
    void SetCRC32(quint32 AValue) { FCRC32 = AValue; }
    // The SHA-256 of the content as the list's ComputeCRCs found it with AWithSha256; empty
    // until then (or when the file could not be read).
    const QByteArray& Sha256() const { return FSha256; }
    // Whether the directory search that found the file saw a regular file (or a symlink to one);
    // false for an entry made otherwise.
    bool IsRegular() const { return FRegular; }
    int Tag() const { return FTag; }
    void SetTag(int AValue) { FTag = AValue; }

    // Same size and exactly the same time (and, with AUseCRC, the same CRC-32). Names and
    // folders take no part. A null AObj is not equal.
    bool Equals(const TFileInfo* AObj, bool AUseCRC);
    // False when a name is empty or a file is missing; otherwise compares the two files by
    // Equals(AUseCRC). Each comparison takes its option; none changes a later one.
    static bool CompareFilesEquals(const QString& AFileName1, const QString& AFileName2, bool AUseCRC);

private:
    friend class TFilesList;
    QString FPath;
    QString FFileName;
    TDateTime FDT = 0;
    quint32 FCRC32 = 0;
    QByteArray FSha256;
    qint64 FSize = 0;
    int FTag = 0;
    bool FRegular = false;
    // From the directory search that found the file (Size 0 and no inode when not known).
    Platform::TFileIdentity FIdentity;
};

// An inventory of one folder tree: item strings are paths relative to the root ("\" between
// folders, no leading separator), compared without regard to case; objects are TFileInfo.
// Once built with at least one file the list is sorted, and Find uses binary search.
// Duplicate keys are kept (a file matched by two masks is listed twice).
class TChecksumCache;

class TFilesList : public TStringList<TFileInfo> {
public:
    TFilesList();

    // Rebuilds the list from the files under ARootDir that match AMasks (empty masks skipped).
    // True when at least one file was found; false for a missing root. Raises Exception for a
    // mask with an empty or blank part (such as one that starts with a separator). With ASort
    // clear the list keeps the order of discovery (a caller that matches entries by key and
    // orders only its result spares the collation of every entry).
    bool BuildFileList(const QStringList& AMasks, const QString& ARootDir, bool ASort = true);
    // Creates and builds a list; when nothing is found AList is reset and the result is false.
    static bool BuildFileList(const QStringList& AMasks, const QString& ARootDir, std::unique_ptr<TFilesList>& AList, bool ASort = true);

    // Computes the CRC-32 of every item whose checksum is not yet known: small files several
    // at a time, large ones with large sequential reads. With AUseCache, a file whose size,
    // write time, change time and inode equal those remembered for it in the user's checksum
    // cache of this root is not read, and the cache is brought up to date afterwards. Raises
    // EFOpenError for a file that cannot be read (or is not a regular file). With AWithSha256
    // every item's SHA-256 is computed too, in the same read (and remembered in the cache).
    void ComputeCRCs(bool AUseCache = true, bool AWithSha256 = false);

    // The folder of the last build.
    const QString& RootDir() const { return FRootDir; }
    // An entry whose name is no valid text (UTF-8): its folder relative to the root ("\\" form,
    // empty for the root) and its name's bytes, every byte outside printable ASCII (and "\\")
    // shown as "\\xNN".
    struct TUndecodable {
        QString Folder;
        QString Name;
    };
    // The entries of the last build that the masks would take but whose names are no text;
    // they are not in the list.
    const QList<TUndecodable>& Undecodable() const { return FUndecodable; }

private:
    // A file whose sums ComputeCRCs reads, with what the search that listed it saw of it.
    struct TSumWork {
        TFileInfo* Info;
        QString RelPath;
        Platform::TFileIdentity Identity;
        bool HasIdentity;
    };
    // The steps of ComputeCRCs. SumsToRead: the items whose sums are not known, after those the
    // cache (may be null) knows are taken from it; ASeen gets every item's name.
    std::vector<TSumWork> SumsToRead(TChecksumCache* ACache, bool AWithSha256, QSet<QString>& ASeen);
    // Reads one file's sums (any thread; one call per item at a time).
    static void ReadSums(TFileInfo& AInfo, bool AWithSha256);
    // Remembers the sums read of the files that did not change meanwhile, drops the cache's
    // entries of names not in ASeen and saves it.
    static void RememberSums(TChecksumCache& ACache, const std::vector<TSumWork>& AWork, qint64 AReadStart, const QSet<QString>& ASeen);

    QString FRootDir;
    QList<TUndecodable> FUndecodable;
    void CollectFiles(const QString& ARoot, const QString& ARelFolder, int AIndex, const QStringList& AParts);
};

// One level of a path mask against one name, without regard to case: "*" any run, "?" one
// character, "[set]" one character of the set (ranges "a-z"; "!" first negates); "*.*" matches
// every name, with or without a dot. Raises Exception for an empty or blank mask.
bool MatchesMask(const QString& AName, const QString& AMask);

// True when ARelPath (either separator) stays inside the folder it is joined to: no drive
// ("C:"), no leading double separator (a network path) and no ".." part. A single leading
// separator is allowed: joining collapses it.
bool IsPathInsideRoot(const QString& ARelPath);
