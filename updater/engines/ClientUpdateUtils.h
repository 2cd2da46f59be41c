// Update engines: the interface every source of an update offers, the base class with its
// class-level services, and the engine that updates from a shared folder.
#pragma once

#include "common/XMLUtils.h"
#include "platform/com/Com.h"
#include "platform/com/ComObject.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class IProgressForm;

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

// Set by the program once connected: while true the engines show a progress window.
extern bool ShowUpdateProgress;

// Base of the engines. Reads the resource description (UpdaterParams) at construction.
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

    // The installation folder the engine works on: GetExePath unless set otherwise (tools and
    // tests that update another folder).
    const QString& ExePath() const { return FExePath; }
    void SetExePath(const QString& APath);

protected:
    // Raises when the resource description is not XML or has no root element.
    TUpdateEngine();

    QString FExePath;
    TXMLNode FResData;
    QStringList FResNames;
};

// Updates the installation from a shared folder holding a reference copy of it.
class TUpdateFromShare : public TUpdateEngine {
public:
    // AUpdatePath is normalised; AExShare tells that it came from the extended list.
    TUpdateFromShare(const QString& AUpdatePath, bool AExShare);

    bool HasChanges() override;
    void Update(const QStringList& ANames) override;
    // "/UPDATESHAREPATH:" + the folder.
    QString GetEngineParams() override;

    // Compares share and installation for the masks and calls AVisitor once per change with the
    // relative path and 0 (copy from the share) or 1 (delete locally): copies first, in sorted
    // order, then deletions. Raises ENError (-1) for a missing or invalid share, and for a
    // path that would leave the installation folder (before any visit).
    void ForEachChange(const QStringList& AMasks, const std::function<void(const QString&, int)>& AVisitor);

    const QString& UpdatePath() const { return FUpdatePath; }
    bool ExShare() const { return FExShare; }

private:
    void ApplyShareChange(const QString& ARelPath, int AAction);
    void CopyFromShare(const QString& ARelPath);
    [[noreturn]] void RaiseLogged(const QString& AText) const;

    QString FUpdatePath;
    bool FExShare = false;
    bool FIsUpdate = false;
    std::unique_ptr<IProgressForm> FProgForm;
};
