// Update engines: the interface every source of an update offers, the base class with its
// class-level services, the run that both engines update inside, the engine that updates from
// a shared folder and the one that updates from the application server. The sources are split
// by engine: ClientUpdateUtils.cpp (base and run), .Share.cpp and .Server.cpp; the server's
// answers are read by ServerAnswers, and a download's chunks written by ChunkWriter.
#pragma once

#include "common/XMLUtils.h"
#include "updater/transaction/UpdaterTransaction.h"
#include "platform/com/Com.h"
#include "platform/com/ComObject.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class IProgressForm;
class TFilesList;
class TNServer;
class TNServerSendAhead;
class TUpdaterParams;

// An engine that brings the installation folder in step with one source.
struct IUpdateEngine : IUnknown {
    static constexpr IID IID_ = MakeGuid("{8782DE51-506C-4A0F-BD16-A5AE8F2CF70B}");
    // Names of the required resources, as found at construction.
    virtual QStringList GetRequiredResources() = 0;
    // Prepares the source; EndUpdate undoes it and is called even after a failure.
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    // True when at least one file differs from the source. Raises when the source is unusable.
    virtual bool HasChanges() = 0;
    // Updates the files of the named resources inside one transaction; on any error the
    // transaction is rolled back and the error raised again.
    virtual void Update(const QStringList& ANames) = 0;
    // Command-line text that lets a new updater process use the same source.
    virtual QString GetEngineParams() = 0;

protected:
    ~IUpdateEngine() = default;
};

// Base of the engines. Reads the resource description of the updater's parameters at construction.
class TUpdateEngine : public TComObject<IUpdateEngine> {
public:
    QStringList GetRequiredResources() final { return FResNames; }
    void BeginUpdate() override {}
    void EndUpdate() override {}
    QString GetEngineParams() override { return QString(); }

    // The running program's folder with a trailing separator ("\" form).
    static QString GetExePath();
    // The first folder of a ";"-separated list that exists (quote names with blanks), as
    // written in the list but trimmed. None: logs "Ни один путь из списка <list> не доступен. "
    // and raises it as ENError (-1) when ARaiseException, else returns an empty text. Shows the
    // wait cursor meanwhile. Main thread.
    static QString LookupPath(const QString& APathes, bool ARaiseException);
    // Starts the updater of this installation detached with UpdaterArguments. Does not wait.
    static void StartUpdater(bool AInteractive, const QString& AEngineParams);
    // The updater's arguments when started from this process: this process's own switches,
    // "/ROOTPROCESS:<pid>", "/UPDATEMODE" unless AInteractive, and AEngineParams (one argument,
    // so a folder with blanks stays whole) when not empty.
    static QStringList UpdaterArguments(bool AInteractive, const QString& AEngineParams);
    // Moves a file aside before it is replaced or deleted (see the transaction).
    static void PrepareReplace(const QString& AFileName);

    // The PATH masks of the named resources, in document order without duplicates (case
    // ignored). Raises GetChildNode's error when the container or a component's ITEM is missing.
    QStringList GetResourceMasks(const QStringList& ANames) const;

    // Asks the current server session for the update settings it publishes and stores them in
    // AParams: the resource description and the update-server INI text (in memory), the
    // default kind, shared folder and folder list (persisted). Raises the task's error, the XML
    // error of an unreadable answer and EConvertError for a default kind that is not a number.
    static void LoadParamsFromServer(TUpdaterParams& AParams);
    // Stores the update settings of a "get_resource_description" result text (warnings and
    // hints already stripped) in AParams. Raises the XML reader's error for a text that is
    // no document, and EConvertError for a client_update_type_default that is no integer.
    static void ApplyServerParams(TUpdaterParams& AParams, const QString& AResultText);
    // Opens a session on the separate update server when AParams.ConnectionIni names one:
    // true with the session in AServer. False (AServer untouched) without one. Raises what the
    // session raises, with AServer reset.
    static bool GetUpdateServerConnection(const TUpdaterParams& AParams, std::unique_ptr<TNServer>& AServer);

    // The installation folder the engine works on: GetExePath unless set otherwise (tools and
    // tests that update another folder).
    const QString& ExePath() const { return FExePath; }
    void SetExePath(const QString& APath);
    // Whether Update shows a progress window; off unless the program turns it on for its run.
    void SetShowProgress(bool AShow) { FShowProgress = AShow; }

protected:
    // Raises when the resource description of AParams is not XML or has no root element.
    explicit TUpdateEngine(const TUpdaterParams& AParams);
    ~TUpdateEngine() override;

    // True for the transaction's own files: new copies, backups and the journal.
    static bool IsTransactionFile(const QString& AName);
    // Every "\\" of APath as one "\".
    static QString CollapseBackslashes(QString APath);

    QString FExePath;
    bool FShowProgress = false;
    TXMLNode FResData;
    QStringList FResNames;
    // The update server's session while BeginUpdate has one open; requests go there meanwhile.
    std::unique_ptr<TNServer> FUpdateServer;
};

// One update run's file transaction in the installation folder, in the manner of a save file:
// made, it has finished or undone a run killed there earlier and is the current transaction;
// Commit puts every recorded change into place; destroyed without a successful Commit, it rolls
// every change back (never raising). Either way the transaction is freed with it.
class TUpdateRun {
public:
    // Raises what the recovery of an interrupted run raises (no transaction is left then).
    explicit TUpdateRun(const QString& AFolder);
    ~TUpdateRun();
    TUpdateRun(const TUpdateRun&) = delete;
    TUpdateRun& operator=(const TUpdateRun&) = delete;

    // Commits the transaction; raises what the commit raises, and the destructor then rolls back.
    void Commit();

private:
    bool FCommitted = false;
};

class TCopyAhead;

// Updates the installation from a shared folder holding a reference copy of it.
class TUpdateFromShare : public TUpdateEngine {
public:
    // AUpdatePath is normalised; AExShare tells that it came from the extended list.
    TUpdateFromShare(const TUpdaterParams& AParams, const QString& AUpdatePath, bool AExShare);

    bool HasChanges() override;
    void Update(const QStringList& ANames) override;
    // "/UPDATESHAREPATH:" + the folder.
    QString GetEngineParams() override;

    // Compares share and installation for the masks and calls AVisitor once per change with the
    // relative path and actCopy (copy from the share) or actDelete (delete locally): copies
    // first, in sorted order, then deletions. Raises ENError (-1) for a missing or invalid
    // share, and for a path that would leave the installation folder (before any visit). The
    // installation takes the share's spelling of a name: a local file whose name differs from
    // the share's only in case is deleted in the same run.
    void ForEachChange(const QStringList& AMasks, const std::function<void(const QString&, TActionUpdate)>& AVisitor);

    const QString& UpdatePath() const { return FUpdatePath; }
    bool ExShare() const { return FExShare; }

private:
    struct TChange;
    struct TChanges;
    // The steps of ForEachChange. ListShare lists the share for the masks; it raises for a
    // share that is missing, lacks the client's files or holds a name that is no text.
    std::unique_ptr<TFilesList> ListShare(const QStringList& AMasks) const;
    // What differs between the listings of the share and the installation (ALocal may be null).
    static TChanges Compare(const TFilesList& AShare, const TFilesList* ALocal);
    // Raises for a path that leaves the installation and for a share file to copy that is not
    // a regular file, before anything is changed.
    void CheckChanges(const TChanges& AChanges) const;
    // Names to the transaction every installed file the changes may move aside.
    void PlanReplace(const TChanges& AChanges) const;
    // The share's file and the installation's file of a relative path.
    QString SourceOf(const QString& ARelPath) const;
    QString TargetOf(const QString& ARelPath) const;
    // Brings one file into its ".~new" companion (the copy made ahead by ACopier as job AJob
    // when there is one) after moving the old file aside.
    void CopyFromShare(const QString& ARelPath, TCopyAhead* ACopier, size_t AJob);

    QString FUpdatePath;
    bool FExShare = false;
    bool FIsUpdate = false;
    std::unique_ptr<IProgressForm> FProgForm;
};

// Updates the installation from the application server: the server compares the local inventory
// of the requested resources with its own and names the files to copy or delete; each file to
// copy arrives in base64 chunks under its ".~new" name inside the update transaction.
class TUpdateFromServer : public TUpdateEngine {
public:
    // AParams (its update server's INI text) is read again by BeginUpdate: it must outlive the
    // engine.
    explicit TUpdateFromServer(const TUpdaterParams& AParams);
    ~TUpdateFromServer() override;

    // Logs "Update from server..." and, when an update server is published, opens a session on
    // it that every request of this engine then uses until EndUpdate. Raises when that session
    // cannot be opened (nothing is switched then).
    void BeginUpdate() override;
    // Back to the main session ("Switching back to main server.."); the update session is freed.
    void EndUpdate() override;
    // True when the server names at least one file for the required resources.
    bool HasChanges() override;
    // Compares, then deletes and downloads what the server names, inside one transaction that
    // is committed, or rolled back and the error raised again. A NAME that would leave the
    // installation folder fails the run before anything is touched.
    void Update(const QStringList& ANames) override;

    // Sends the inventory of the named resources' files and returns the root of the answer.
    TXMLNode CompareWithServer(const QStringList& ANames);
    // Appends one FILE entry (NAME, SIZE, TIME, CRC) per local file matching AMasks, in sorted
    // order; the transaction's own ".~new"/".~del" files are left out. Raises ENError (-1)
    // "Указанный путь: <folder> не доступен. " when the installation folder is missing.
    void AddLocalFiles(const QStringList& AMasks, const TXMLNode& AContainer);
    // Obtains the file ANAME of the server into its ".~new" name and records it in the
    // transaction: a complete ".~new" of an earlier run whose CRC-32 equals ACRC (not 0) is
    // reused; with a known ACRC a shorter one (a run that failed part-way) is fetched on from its
    // length, and fetched whole again when the result does not match; otherwise the file is
    // fetched in chunks. Raises for a chunk that does not match its part_size, an answer without
    // data, two empty rounds in a row, and content whose CRC-32 differs from a known ACRC.
    // ASize (negative: unknown) is the server's size of the file: the download's progress shows
    // it, and the request for the next chunk is sent ahead only while it says there is one.
    void DownloadFile(const QString& AName, quint32 ACRC, qint64 ASize = -1);

    // The session this engine's requests go to: the update server's while one is open, else the
    // process-wide one.
    TNServer& Server() const;

private:
    // Runs a task document on Server() (through the session that sends chunk requests ahead while
    // files are downloaded), shows and strips the server's warnings and hints, and returns the
    // answer's root element.
    TXMLNode ExecTask(const TXMLNode& ATask);
    // The ".~new" file that the download of the server's file AName goes to.
    QString NewFileName(const QString& AName) const;
    // The text a job sends for the chunk request of AName at AOffset.
    QString ChunkRequestText(const QString& AName, qint64 AOffset) const;
    // Fetches the file AName from AOffset on into ANewFile (made anew at 0, else written on from
    // AOffset) and flushes it; returns the CRC-32 of the whole file, ACRC being that of its first
    // AOffset bytes. ASize: the server's size of the file for the progress (negative: unknown).
    // ATime: the time the last answer gives the file.
    quint32 FetchFile(const QString& AName, const QString& ANewFile, qint64 AOffset, quint32 ACRC, qint64 ASize,
                      QString& ATime);

    const TUpdaterParams& FParams;
    std::unique_ptr<IProgressForm> FProgForm;
    // While Update downloads: the session that sends requests ahead, and the first request of the
    // file downloaded after the current one (empty: none, or one that may not start at 0).
    std::unique_ptr<TNServerSendAhead> FAhead;
    QString FNextFileRequest;
    // The size of the server's chunks, as the last one that did not end its file had it.
    qint64 FChunkStep;
};
