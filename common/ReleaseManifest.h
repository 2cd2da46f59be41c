// The release manifest of a client image: the signed list of its files (size, SHA-256, name as the
// update protocol spells it) with a release number that only grows and an optional expiry. It
// travels as two more files of the image, the manifest and its detached Ed25519 signature.
//
// Text, UTF-8, one "\n" after every line:
//   KSCLIENT-MANIFEST 1
//   release <number>
//   expires <YYYY-MM-DDTHH:MM:SSZ>              (optional, UTC)
//   file <size> <SHA-256, 64 lowercase hex> <name, "\" between folders>
//   ...                                         (sorted by name, each name once ignoring case)
// The signature file holds the 64 bytes of the signature of the manifest's bytes, nothing else.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

struct TManifestEntry {
    QString Name; // relative, "\" between folders
    qint64 Size = 0;
    QByteArray Sha256; // 32 bytes
};

class TReleaseManifest {
public:
    // The fixed names of the manifest and its signature in the image's root folder.
    static const QString FileName;
    static const QString SignatureName;
    // The largest manifest and signature file a reader takes (anything longer is no manifest).
    static constexpr qint64 MaxTextSize = 64 * 1024 * 1024;
    static constexpr qint64 MaxSignatureSize = 4096;

    qint64 Release = 0;
    QDateTime Expires; // UTC; not valid: never expires

    const QList<TManifestEntry>& Files() const { return FFiles; }
    // Adds a file; raises ENError (-1) for a name the manifest cannot hold (empty, a control
    // character, "/", an empty, "." or ".." part, a drive) or one it lists already (case ignored).
    void Add(const TManifestEntry& AEntry);
    // The entry of AName, compared without regard to case ("/" read as "\"); null when not listed.
    const TManifestEntry* Find(const QString& AName) const;

    // The manifest's text, files sorted by name.
    QByteArray Text() const;
    // Reads a manifest's text. Raises ENError (-1) "Манифест выпуска поврежден: <what>" for
    // anything that is not exactly the format above.
    static TReleaseManifest Parse(const QByteArray& AText);
    // Whether AName is the manifest's or the signature's own name (case ignored).
    static bool IsOwnFile(const QString& AName);

    // Every regular file below AFolder (symlinks followed) but the manifest, its signature and the
    // update transaction's ".~new"/".~del" files, hashed. Raises ENError (-1) naming a file that
    // cannot be read, is no regular file or whose name the manifest cannot hold.
    static TReleaseManifest OfFolder(const QString& AFolder);

private:
    QList<TManifestEntry> FFiles;
    QHash<QString, qsizetype> FIndex; // case-folded name -> index in FFiles
};
