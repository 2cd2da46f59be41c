// The release manifest of a client image: the signed list of its files (size, SHA-256, name as the
// update protocol spells it) with a release number that only grows and an optional expiry. It
// travels as two more files of the image, the manifest and its detached Ed25519 signature.
//
// Text, UTF-8, one "\n" after every line:
//   KSCLIENT-MANIFEST <1 or 2>
//   release <number>                            (0 to MaxRelease, digits only)
//   expires <YYYY-MM-DDTHH:MM:SSZ>              (optional, UTC)
//   scope <mask, "\" between folders>           (version 2 only, at least one, in the given order)
//   ...
//   file <size> <SHA-256, 64 lowercase hex> <name, "\" between folders>
//   ...                                         (sorted by name, each name once ignoring case and
//                                                Unicode compatibility forms)
// The scope is the part of the installation the release speaks for: the masks the publisher
// signed (matched by the inventory's rules) and the listed names. Version 1 has no scope lines;
// its scope is the listed names alone. A manifest with no scope is written as version 1, so
// readers that know only version 1 keep reading it.
// The signature file holds the 64 bytes of the signature of the manifest's bytes, nothing else.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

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

    // The largest release number: 18 digits, the most every reader takes.
    static constexpr qint64 MaxRelease = 999999999999999999;

    qint64 Release = 0;
    QDateTime Expires; // UTC; not valid: never expires
    QStringList Scope;  // signed masks ("\" between folders); empty: the listed names only

    const QList<TManifestEntry>& Files() const { return FFiles; }
    // Adds a file; raises ENError (-1) for a name the manifest cannot hold (empty, a control
    // character, "/", an empty, "." or ".." part, a drive) or one it lists already (folded).
    void Add(const TManifestEntry& AEntry);
    // The entry of AName spelled exactly as listed ("/" read as "\"); null when not listed.
    const TManifestEntry* Find(const QString& AName) const;
    // The entry whose name AName resembles without being it: equal once case and Unicode
    // compatibility forms are folded, other in its bytes. Null when there is none.
    const TManifestEntry* Lookalike(const QString& AName) const;
    // AName with case and Unicode compatibility forms folded ("/" read as "\"): two names the
    // manifest could not both hold fold to the same text.
    static QString Folded(const QString& AName);
    // Reads a release number as the manifest writes it (digits only, no leading zero, at most
    // MaxRelease); false for anything else.
    static bool ParseRelease(QStringView AText, qint64& ARelease);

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
    QHash<QString, qsizetype> FIndex; // folded name -> index in FFiles
};
