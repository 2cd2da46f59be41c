// The check of a signed release that both engines run when the client INI file names trusted
// keys: the manifest and its signature from the update's source, every file the run brings in
// against the manifest, and the installation the commit will leave against it too.
#pragma once

#include "common/Ed25519Key.h"
#include "common/ReleaseManifest.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TUpdaterParams;

// One update run's check. Every refusal raises ENError (-1) with one Russian line that names the
// file and the reason, logged. Main thread, but Brought may be called from any one thread at a
// time.
class TReleaseCheck {
public:
    // The client INI key that names the trusted public keys.
    static const QString TrustedKeysParam;
    // The installation's rollback floor: a file in the installation folder holding the release
    // accepted last, in decimal and a line end. One for every user who updates the installation,
    // written by the commit that brings the release in.
    static const QString FloorName;

    // The floor kept in AFolder: -1 when there is none; raises (one Russian line) when the file
    // exists but cannot be read or holds anything but a release number.
    static qint64 ReadFloor(const QString& AFolder);

    // The check the client INI file asks for: the PEM files of every UpdateTrustedKeys line of the
    // merged view (";"-separated, relative to the folder the INI file really lies in, links
    // followed; quote a name with blanks) and the installation's floor in AFolder (also the
    // release an older updater kept in the user's settings, when higher). Null when no line has
    // a value (or there is no INI file): the run then checks nothing. Raises for a value that
    // names no file, a named key file that cannot be read (with the system's reason) or holds no
    // Ed25519 public key, and a floor that cannot be read.
    static std::unique_ptr<TReleaseCheck> ForClient(const TUpdaterParams& AParams, const QString& AFolder);

    // AKeys: at least one; AAcceptedRelease: the lowest release accepted (-1: any);
    // ARemember is called with the manifest's release by Remember.
    TReleaseCheck(QList<TEd25519Key> AKeys, qint64 AAcceptedRelease, std::function<void(qint64)> ARemember = {});

    // Files of the installation (relative names, "\" between folders) never in the release's
    // scope unless the manifest lists them: the updater, the INI file, the key files.
    void SetProtected(const QStringList& ARelPaths);

    // Takes the manifest and its signature as the source gives them (null: missing from it).
    // Refuses a missing manifest or signature, a signature none of the keys made, a damaged
    // manifest, a release lower than the one accepted last and a manifest whose expiry has passed.
    void Accept(const QByteArray* AManifest, const QByteArray* ASignature);
    const TReleaseManifest& Manifest() const { return FManifest; }

    // Whether the relative name ARelPath ("\" or "/" between folders) is in the release's scope:
    // listed, or (not a protected file) taken by a signed scope mask.
    bool InScope(const QString& ARelPath) const;
    // Refuses the deletion of ARelPath, which an answer asks for, when the name is outside the
    // release's scope or one the manifest lists.
    void CheckDelete(const QString& ARelPath) const;

    // The size the manifest gives AName (as the protocol spells it), which the run is about to
    // bring in; refuses a name the manifest does not list, also one that differs from a listed
    // name only by case or Unicode folding.
    qint64 ExpectedSize(const QString& AName) const;
    // Refuses AName, about to be brought in, when ASize is not the manifest's size for it (or it
    // is not listed).
    void CheckSize(const QString& AName, qint64 ASize) const;
    // Raises the refusal of a file that turned out longer than the manifest's size.
    [[noreturn]] static void RaiseTooLong(const QString& AName, qint64 AExpected);
    // The run brought AName into ANewFile (its ".~new" file, full path) and its bytes had ASize
    // and ASha256 as they passed; refuses a size or digest other than the manifest's.
    void Brought(const QString& AName, const QString& ANewFile, qint64 ASize, const QByteArray& ASha256);

    // What a ".~new" an earlier run left (ANewFile) can be for AName, found by hashing it again
    // (never through a link, never blocking): the release's file, which then counts as brought;
    // the start of it, shorter than the manifest says; or a file that cannot be the release's
    // (longer, of the full size with another digest, unreadable, no regular file), which is
    // deleted here so that the run fetches it again.
    enum TKept { kpRelease, kpPart, kpDiscarded };
    TKept Kept(const QString& AName, const QString& ANewFile);

    // Before the commit of the current transaction in AFolder: every file of the release's scope,
    // as the commit will leave the folder, must be one the manifest lists with its size and
    // SHA-256 (a new file the run did not hash as it passed is hashed now; an unchanged one is
    // not read again while the checksum cache knows it), and every file of the manifest must be
    // there, whatever the masks (AMasks, the answers' masks, no longer bound the check). Refuses
    // with one line per file found wanting. Then the manifest's release is written as the floor
    // into the transaction, so that the commit raises it together with the files.
    void CheckInstallation(const QString& AFolder, const QStringList& AMasks = {});

    // After a successful commit: tells the remember callback the release accepted.
    void Remember();

    // Whether the relative name ARelPath ("\" between folders) is one the masks take, by the
    // inventory's rules (each level matched against that level's part).
    static bool MaskCovers(const QStringList& AMasks, const QString& ARelPath);

private:
    // The manifest entry a relative name of the installation stands for (the manifest's own
    // files: their accepted bytes); null when none.
    const TManifestEntry* EntryFor(const QString& ARelPath) const;

    // Writes the manifest's release as the installation's floor into the transaction.
    void WriteFloor(const QString& AFolder);
    // Whether ARelPath is the floor, the transaction's, a protected or the manifest's own file.
    bool Reserved(const QString& ARelPath) const;

    QList<TEd25519Key> FKeys;
    QSet<QString> FProtected; // folded relative names
    qint64 FAccepted;
    std::function<void(qint64)> FRemember;
    bool FAcceptedManifest = false;
    TReleaseManifest FManifest;
    // The manifest's and the signature's own bytes as entries.
    TManifestEntry FOwnManifest, FOwnSignature;
    // The ".~new" files checked as their bytes passed ("/" form).
    QHash<QString, bool> FChecked;
};
