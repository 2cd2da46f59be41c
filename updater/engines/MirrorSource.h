// The mirrors of a signed image: web servers, caches or CDNs that serve the image folder signed by
// ksclient-sign as it is. Nothing a mirror serves is trusted: the manifest must carry a trusted
// signature, and every byte of a file brought from a mirror is checked against the manifest's size
// and SHA-256 as it passes. A mirror that fails or serves a wrong byte is left for the next one.
//
// A file's address on a mirror is the mirror's base URL followed by the manifest's name of the
// file as a URL path: "\" between folders becomes "/", and each part is percent-encoded UTF-8
// (everything but letters, digits and "-._~"): "Формы\Отчет 1.dll" on http://mirror/ksclient/ is
// http://mirror/ksclient/%D0%A4%D0%BE%D1%80%D0%BC%D1%8B/%D0%9E%D1%82%D1%87%D0%B5%D1%82%201.dll.
#pragma once

#include "common/ReleaseManifest.h"
#include "server/http/HTTPClient.h"
#include "updater/transaction/UpdaterTransaction.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class IfxHttpFetch;

// The client INI key that names the mirrors: one or more base URLs, in the order they are tried,
// separated by ";" or blanks.
extern const QString UpdateMirrorParam;

// The base URLs of a value of UpdateMirror, in order, each ending in "/". Raises ENError (-1) for
// an entry that is no http or https URL with a host.
QStringList ParseMirrorList(const QString& AValue);
// The address of the manifest's file AName on the mirror whose base URL is ABase (ending in "/").
QString MirrorFileURL(const QString& ABase, const QString& AName);

// One change that brings an installation in step with a manifest.
struct TManifestChange {
    QString Name; // relative, "\" between folders; for actCopy the manifest's spelling
    TActionUpdate Action = actCopy;
};

// Compares the files of AFolder that AMasks take with AManifest: a file of the manifest (that the
// masks take) missing from the folder or with another size or SHA-256 is to be copied; a file of
// the folder the manifest does not list (or lists in another spelling) is to be deleted. Copies
// first in the manifest's order, then deletions by name. The manifest's own two
// files, the transaction's files and the library in use while a new one waits beside it are left
// out. Only a file whose size is the manifest's is hashed, and not again while the checksum cache
// knows it unchanged.
QList<TManifestChange> CompareWithManifest(const TReleaseManifest& AManifest, const QString& AFolder, const QStringList& AMasks);

// The fetches of one update run from the mirrors, in order: the current mirror serves until it
// fails, then the next one takes over (for the file at hand and the ones after it). Main thread.
class TMirrorFetch {
public:
    // AMirrors: base URLs as ParseMirrorList gives them; APlan: proxy, headers and stall bound of
    // every fetch. A transfer slower than AMinRate bytes a second on average over a whole stall
    // bound counts as a failure of its mirror as well (0: no such bound).
    TMirrorFetch(QStringList AMirrors, std::unique_ptr<IfxHttpFetch> AFetch, TfxHttpPlan APlan, qint64 AMinRate = 1024);
    ~TMirrorFetch();

    // The mirror that serves now; -1 once every mirror has failed.
    int Current() const { return FCurrent < FMirrors.size() ? int(FCurrent) : -1; }
    const QStringList& Mirrors() const { return FMirrors; }
    // Leaves the current mirror for the next, logging AReason.
    void Leave(const QString& AReason);

    // The whole file AName of the current mirror (at most AMax bytes); nothing when the mirror
    // answers that it has no such file (404 or 410). Raises what the fetch raises otherwise
    // (the caller leaves the mirror then).
    std::optional<QByteArray> Small(const QString& AName, qint64 AMax);

    // Brings the manifest's file AEntry into ANewFile (its ".~new" file, full path) from the
    // mirrors, from the current one on: a part left by an earlier attempt is hashed and the rest
    // asked for from its length with Range (a whole ANewFile of the right digest is kept as it
    // is); a server that sends the whole file instead is written from the start. Every byte is
    // checked as it passes: a file that grows past the manifest's size is cut off at once, and
    // one whose size or SHA-256 is not the manifest's is removed and its mirror left. True when a
    // mirror brought it whole and right; false when none could (ANewFile then holds nothing
    // wrong: at most a part that was right so far). Raises only a failure to write ANewFile.
    // AProgress, when given, is told the bytes of the file held so far.
    bool Fetch(const TManifestEntry& AEntry, const QString& ANewFile, const std::function<void(qint64)>& AProgress = {});

    // The connections opened so far, and the bytes received from mirrors.
    int ConnectionsOpened() const;
    qint64 BytesReceived() const { return FReceived; }

private:
    // One try of the current mirror; raises what it raises (a write failure as EMirrorLocal).
    bool TryCurrent(const TManifestEntry& AEntry, const QString& ANewFile, const std::function<void(qint64)>& AProgress);

    QStringList FMirrors;
    qsizetype FCurrent = 0;
    std::unique_ptr<IfxHttpFetch> FFetch;
    TfxHttpPlan FPlan;
    qint64 FMinRate;
    qint64 FReceived = 0;
};
