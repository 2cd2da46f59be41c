// The check of a signed release that both engines run when the client INI file names trusted
// keys: the manifest and its signature from the update's source, every file the run brings in
// against the manifest, and the installation the commit will leave against it too.
#pragma once

#include "common/Ed25519Key.h"
#include "common/ReleaseManifest.h"

#include <QHash>
#include <QList>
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

    // The check the client INI file asks for: the PEM files of UpdateTrustedKeys (";"-separated,
    // relative to the INI file's folder; quote a name with blanks) and the release this
    // installation accepted last, which Remember writes back. Null when the file names no key (or
    // there is no INI file): the run then checks nothing. Raises for a named key file that cannot
    // be read or holds no Ed25519 public key.
    static std::unique_ptr<TReleaseCheck> ForClient(const TUpdaterParams& AParams);

    // AKeys: at least one; AAcceptedRelease: the lowest release accepted (-1: any);
    // ARemember is called with the manifest's release by Remember.
    TReleaseCheck(QList<TEd25519Key> AKeys, qint64 AAcceptedRelease, std::function<void(qint64)> ARemember = {});

    // Takes the manifest and its signature as the source gives them (null: missing from it).
    // Refuses a missing manifest or signature, a signature none of the keys made, a damaged
    // manifest, a release lower than the one accepted last and a manifest whose expiry has passed.
    void Accept(const QByteArray* AManifest, const QByteArray* ASignature);
    const TReleaseManifest& Manifest() const { return FManifest; }

    // The size the manifest gives AName (as the protocol spells it), which the run is about to
    // bring in; refuses a name the manifest does not list.
    qint64 ExpectedSize(const QString& AName) const;
    // Refuses AName, about to be brought in, when ASize is not the manifest's size for it (or it
    // is not listed).
    void CheckSize(const QString& AName, qint64 ASize) const;
    // Raises the refusal of a file that turned out longer than the manifest's size.
    [[noreturn]] static void RaiseTooLong(const QString& AName, qint64 AExpected);
    // The run brought AName into ANewFile (its ".~new" file, full path) and its bytes had ASize
    // and ASha256 as they passed; refuses a size or digest other than the manifest's.
    void Brought(const QString& AName, const QString& ANewFile, qint64 ASize, const QByteArray& ASha256);

    // Before the commit of the current transaction in AFolder: every file the masks cover, as the
    // commit will leave the folder, must be one the manifest lists with its size and SHA-256 (a
    // new file the run did not hash as it passed is hashed now; an unchanged one is not read again
    // while the checksum cache knows it), and every file of the manifest the masks cover must be
    // there. Refuses with one line per file found wanting.
    void CheckInstallation(const QString& AFolder, const QStringList& AMasks);

    // After a successful commit: the manifest's release becomes the one accepted last.
    void Remember();

    // Whether the relative name ARelPath ("\" between folders) is one the masks take, by the
    // inventory's rules (each level matched against that level's part).
    static bool MaskCovers(const QStringList& AMasks, const QString& ARelPath);

private:
    // The manifest entry a relative name of the installation stands for (the manifest's own
    // files: their accepted bytes); null when none.
    const TManifestEntry* EntryFor(const QString& ARelPath) const;

    QList<TEd25519Key> FKeys;
    qint64 FAccepted;
    std::function<void(qint64)> FRemember;
    bool FAcceptedManifest = false;
    TReleaseManifest FManifest;
    // The manifest's and the signature's own bytes as entries.
    TManifestEntry FOwnManifest, FOwnSignature;
    // The ".~new" files checked as their bytes passed ("/" form).
    QHash<QString, bool> FChecked;
};
