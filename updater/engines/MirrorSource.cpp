// The mirrors of a signed image: their list, the addresses of files on them, the comparison of the
// installation with the manifest, and the checked fetches of files.
#include "updater/engines/MirrorSource.h"

#include "common/BootLog.h"
#include "common/NError.h"
#include "common/Sha256.h"
#include "platform/Files.h"
#include "platform/Names.h"
#include "server/http/HTTPFetch.h"
#include "updater/engines/ReleaseCheck.h"
#include "updater/inventory/ClientUpdateClasses.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cerrno>

const QString UpdateMirrorParam = QStringLiteral("UpdateMirror");

// The order of the list is kept, and it is the order in which mirrors are tried. A run of
// semicolons and blanks counts as one separator, and an empty value gives an empty list. One bad
// item fails the whole value; it is not skipped.
QStringList ParseMirrorList(const QString& AValue)
{
    QStringList result;
    for (const QString& item : AValue.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts)) {
        const QUrl url(item, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // The scheme was lower-cased above, so capitals are accepted. The host is tested
        // separately because a URL can be valid without one.
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
            RaiseLogged(QStringLiteral("Неверный адрес зеркала обновления в параметре %1: %2").arg(UpdateMirrorParam, item));
        QString base = item;
        if (!base.endsWith(u'/'))
            base += u'/';
        result << base;
    }
    return result;
}

// Accepts names with either slash. Data\my file.txt is split into two parts and becomes
// Data/my%20file.txt after the base; empty parts from a leading or doubled separator vanish.
QString MirrorFileURL(const QString& ABase, const QString& AName)
{
    QString url = ABase;
    if (!url.endsWith(u'/'))
        url += u'/';
    const QStringList parts = QString(AName).replace(u'/', u'\\').split(u'\\', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            url += u'/';
        // Each part is encoded by itself, since encoding the whole path would turn its slashes
        // into %2F.
        url += QString::fromLatin1(QUrl::toPercentEncoding(parts[i]));
    }
    return url;
}

namespace {

// Names that the comparison must not take for surplus files. The journal is matched by its
// beginning, so names that continue after it count as well.
bool IsTransactionName(const QString& AName)
{
    return AName.endsWith(QLatin1String(".~new"), Qt::CaseInsensitive) || AName.endsWith(QLatin1String(".~del"), Qt::CaseInsensitive)
           || AName.startsWith(TUpdaterTransaction::JournalName, Qt::CaseInsensitive);
}

// A failure to write the download itself: not the mirror's fault, the run fails with it.
struct EMirrorLocal {
    // The original exception, which Fetch raises again with its type intact. The struct is not
    // derived from std::exception, so the handler that blames the mirror cannot catch it.
    std::exception_ptr Failure;
};

// What a mirror's answer is written to: the ".~new" file, hashed as the bytes pass and held to
// the manifest's size and to the least rate.
class TFileSink : public IfxFetchSink {
public:
    // AFile must stand at AKept, and AHash must already cover the first AKept bytes. The file, the
    // hash and AProgress are held by reference and must outlive the sink.
    TFileSink(QFile& AFile, qint64 AKept, qint64 ASize, TSha256& AHash, const QString& AName, int AWindowMs, qint64 AMinRate,
              const std::function<void(qint64)>& AProgress)
        : FFile(AFile), FPos(AKept), FSize(ASize), FHash(AHash), FName(AName), FWindowMs(AWindowMs), FMinRate(AMinRate),
          FProgress(AProgress)
    {
    }

    void Begin(const TfxFetchHead& AHead) override
    {
        // A resume was asked for, but the answer starts at byte 0. Position, hash and file go back
        // together; if one kept its old state, the digest would not describe the file.
        if (AHead.Start == 0 && FPos > 0) {
            // The whole file after all: the part kept goes.
            FPos = 0;
            FHash = TSha256();
            if (!FFile.resize(0) || !FFile.seek(0))
                Local();
        }
        // A negative length is unknown and passes; Write then still guards the upper limit, and
        // TryCurrent compares the final size.
        if (AHead.Length >= 0 && AHead.Length != FSize)
            throw Exception(QStringLiteral("the mirror's file has %1 bytes, the manifest says %2").arg(AHead.Length).arg(FSize));
        FWindow.start();
        FWindowPos = FPos;
    }

    void Write(const char* AData, qint64 ASize) override
    {
        // Tested before writing, so no surplus byte reaches the file: at position 90 of 100, a
        // block of 10 passes and one of 11 raises.
        if (FPos + ASize > FSize)
            throw Exception(QStringLiteral("the mirror's file is longer than the manifest's %1 bytes").arg(FSize));
        if (FFile.write(AData, ASize) != ASize)
            Local();
        FHash.Add(AData, qsizetype(ASize));
        FPos += ASize;
        // Counts what this request brought, whereas FPos also includes the part kept from earlier.
        Received += ASize;
        if (FProgress)
            FProgress(FPos);
        // A mirror that keeps sending, but too slowly to finish in reasonable time, is left too.
        if (FWindowMs > 0 && FMinRate > 0 && FWindow.elapsed() >= FWindowMs) {
            // 30000 bytes in a window of 5000 ms make 30000 * 1000 / 5000 = 6000 bytes a second.
            // The test runs only when data arrives, so it does not notice a silent mirror.
            const qint64 rate = (FPos - FWindowPos) * 1000 / qMax<qint64>(1, FWindow.elapsed());
            if (rate < FMinRate)
                throw Exception(QStringLiteral("the mirror sends %1 bytes a second, less than %2").arg(rate).arg(FMinRate));
            // Every window is measured afresh, so a fast start does not make up for a later crawl.
            FWindow.start();
            FWindowPos = FPos;
        }
    }

    qint64 Pos() const { return FPos; }
    qint64 Received = 0;

private:
    [[noreturn]] void Local()
    {
        // Saved first, because later calls may change errno.
        const int error = errno;
        // RaiseFileError builds the usual file error; it is caught at once and wrapped, so that it
        // passes through the fetch without counting against the mirror.
        try {
            Platform::SetFileFailure(error, FFile.fileName());
            RaiseFileError(QStringLiteral("Не удалось обновить файл: ") + FName, Platform::LastFileFailure());
        } catch (...) {
            throw EMirrorLocal{std::current_exception()};
        }
    }

    QFile& FFile;
    qint64 FPos;
    const qint64 FSize;
    TSha256& FHash;
    const QString FName;
    const int FWindowMs;
    const qint64 FMinRate;
    const std::function<void(qint64)>& FProgress;
    QElapsedTimer FWindow;
    qint64 FWindowPos = 0;
};

// A small file into memory, at most AMax bytes.
class TBytesSink : public IfxFetchSink {
public:
    explicit TBytesSink(qint64 AMax) : FMax(AMax) {}
    // A new answer replaces what an earlier one left.
    void Begin(const TfxFetchHead&) override { Bytes.clear(); }
    void Write(const char* AData, qint64 ASize) override
    {
        // A file of exactly FMax bytes still passes.
        if (Bytes.size() + ASize > FMax)
            throw Exception(QStringLiteral("the file is longer than %1 bytes").arg(FMax));
        Bytes.append(AData, qsizetype(ASize));
    }
    QByteArray Bytes;

private:
    const qint64 FMax;
};

QString StatusText(const TfxFetchHead& AHead)
{
    return QStringLiteral("HTTP %1 %2").arg(AHead.StatusCode).arg(AHead.StatusText);
}

} // namespace

// Missing files and files of another size are known to differ without being read; only the rest
// are hashed. The result holds the copies in manifest order, then the deletions sorted by name.
// Files outside AMasks appear in neither.
QList<TManifestChange> CompareWithManifest(const TReleaseManifest& AManifest, const QString& AFolder, const QStringList& AMasks)
{
    TFilesList list;
    list.BuildFileList(AMasks, AFolder, false);
    QHash<QString, int> local; // exact name -> index
    for (int i = 0; i < list.Count(); ++i)
        local.insert(list.Strings(i), i);

    QList<TManifestChange> copies, deletions;
    QList<const TManifestEntry*> toHash;
    QSet<int> listed;
    for (const TManifestEntry& entry : AManifest.Files()) {
        if (!TReleaseCheck::MaskCovers(AMasks, entry.Name))
            continue;
        // The lookup is case-sensitive: a local file spelled with other capitals is not found, so
        // the manifest's name becomes a copy and the local spelling a deletion.
        const auto found = local.constFind(entry.Name);
        if (found == local.cend()) {
            copies.append({entry.Name, actCopy});
            continue;
        }
        // Marked before the sizes are compared, so a file that is to be replaced does not also
        // count as surplus.
        listed.insert(*found);
        if (list.Data(*found)->Size() != entry.Size)
            copies.append({entry.Name, actCopy});
        else
            toHash.append(&entry);
    }
    for (int i = 0; i < list.Count(); ++i) {
        const QString& name = list.Strings(i);
        // Files absent from the manifest that must stay: the transaction's own, the manifest's own
        // and the newly arrived client library.
        if (listed.contains(i) || IsTransactionName(name) || TReleaseManifest::IsOwnFile(name)
            || name.compare(Platform::SrvLinkArrivalName, Qt::CaseInsensitive) == 0)
            continue;
        deletions.append({name, actDelete});
    }
    // Only the files whose size is the manifest's are read, through the checksum cache.
    QSet<QString> hashNames;
    for (const TManifestEntry* entry : std::as_const(toHash))
        hashNames.insert(entry->Name);
    // Runs backwards because removing an item shifts those behind it. The indexes in local and
    // listed are void from here on, which is why the deletions were collected earlier.
    for (int i = list.Count() - 1; i >= 0; --i)
        if (!hashNames.contains(list.Strings(i)))
            list.Delete(i);
    list.Sort();
    list.ComputeCRCs(true, true);
    QHash<QString, QByteArray> digests;
    for (int i = 0; i < list.Count(); ++i)
        digests.insert(list.Strings(i), list.Data(i)->Sha256());
    QList<TManifestChange> changed;
    for (const TManifestEntry& entry : AManifest.Files())
        if (hashNames.contains(entry.Name) && digests.value(entry.Name) != entry.Sha256)
            changed.append({entry.Name, actCopy});
    std::sort(deletions.begin(), deletions.end(), [](const TManifestChange& A, const TManifestChange& B) { return A.Name < B.Name; });
    // Copies in the manifest's order.
    QList<TManifestChange> result;
    // The two groups were found in separate passes. If the manifest lists A, B, C, with B altered
    // and C missing, copies holds C and changed holds B; walking the manifest once more gives B,
    // C.
    QSet<QString> copyNames;
    for (const TManifestChange& c : std::as_const(copies))
        copyNames.insert(c.Name);
    for (const TManifestChange& c : std::as_const(changed))
        copyNames.insert(c.Name);
    for (const TManifestEntry& entry : AManifest.Files())
        if (copyNames.contains(entry.Name))
            result.append({entry.Name, actCopy});
    return result + deletions;
}

TMirrorFetch::TMirrorFetch(QStringList AMirrors, std::unique_ptr<IfxHttpFetch> AFetch, TfxHttpPlan APlan, qint64 AMinRate)
    : FMirrors(std::move(AMirrors)), FFetch(std::move(AFetch)), FPlan(std::move(APlan)), FMinRate(AMinRate)
{
}

TMirrorFetch::~TMirrorFetch() = default;

int TMirrorFetch::ConnectionsOpened() const
{
    return FFetch->ConnectionsOpened();
}

// Moves on for good: later files start with the next mirror. Once the list is used up the call
// does nothing.
void TMirrorFetch::Leave(const QString& AReason)
{
    if (FCurrent >= FMirrors.size())
        return;
    LogRecord(QStringLiteral("Mirror left: %1: %2").arg(FMirrors[FCurrent], AReason));
    ++FCurrent;
}

// Needs a current mirror, as FCurrent indexes the list unchecked. A file the mirror does not have
// is an empty result and not an error, which lets the caller judge its absence; other statuses
// outside 200 to 299 raise.
std::optional<QByteArray> TMirrorFetch::Small(const QString& AName, qint64 AMax)
{
    TBytesSink sink(AMax);
    const TfxFetchHead head = FFetch->Get(MirrorFileURL(FMirrors[FCurrent], AName), 0, FPlan, sink);
    FReceived += sink.Bytes.size();
    if (head.StatusCode == 404 || head.StatusCode == 410)
        return std::nullopt;
    if (head.StatusCode < 200 || head.StatusCode > 299)
        throw Exception(StatusText(head));
    return sink.Bytes;
}

// True means that ANewFile is complete and has the manifest's digest. False means the content was
// wrong and has been deleted. A failed request raises and leaves the part received, from which the
// next mirror can go on.
bool TMirrorFetch::TryCurrent(const TManifestEntry& AEntry, const QString& ANewFile, const std::function<void(qint64)>& AProgress)
{
    // A part kept from an earlier attempt, and what it hashes to.
    TSha256 hash;
    // A negative size counts as nothing kept.
    qint64 kept = qMax<qint64>(0, Platform::FileSize(ANewFile));
    // A file longer than the manifest's cannot be the beginning of the right one.
    if (kept > AEntry.Size) {
        Platform::DeleteFile(ANewFile);
        kept = 0;
    }
    QFile file(Platform::ToNativePath(ANewFile));
    if (kept > 0) {
        if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
            kept = 0;
        } else {
            QByteArray buffer(1 << 20, Qt::Uninitialized);
            qint64 read = 0;
            // Reading the part back brings both the hash and the file position to kept, where the
            // download goes on. For 1500000 bytes the reads are at most 1048576 and then 451424.
            while (read < kept) {
                const qint64 n = file.read(buffer.data(), qMin<qint64>(buffer.size(), kept - read));
                if (n <= 0)
                    break;
                hash.Add(buffer.constData(), qsizetype(n));
                read += n;
            }
            // The part could not be read in full, so its hash is useless and the file is fetched
            // from the start.
            if (read != kept) {
                file.close();
                kept = 0;
                hash = TSha256();
            }
        }
        if (kept == AEntry.Size) {
            if (hash.Final() == AEntry.Sha256)
                return true; // whole and right already
            // Full length but wrong content: there is nothing to resume, so the file is truncated
            // below and the hash begun anew.
            file.close();
            kept = 0;
            hash = TSha256();
        }
    }
    if (kept == 0) {
        file.close();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            try {
                Platform::SetFileFailure(errno, ANewFile);
                RaiseFileError(QStringLiteral("Не удалось обновить файл: ") + AEntry.Name, Platform::LastFileFailure());
            } catch (...) {
                throw EMirrorLocal{std::current_exception()};
            }
        }
    } else {
        LogRecord(QStringLiteral("Resuming %1 at byte %2").arg(AEntry.Name).arg(kept));
    }

    TFileSink sink(file, kept, AEntry.Size, hash, AEntry.Name, FPlan.StallTimeoutMs, FMinRate, AProgress);
    TfxFetchHead head;
    try {
        head = FFetch->Get(MirrorFileURL(FMirrors[FCurrent], AEntry.Name), kept, FPlan, sink);
    } catch (...) {
        // Bytes of a broken transfer count in the total as well.
        FReceived += sink.Received;
        throw;
    }
    FReceived += sink.Received;
    if (head.StatusCode < 200 || head.StatusCode > 299)
        throw Exception(StatusText(head));
    // Closed before the file is deleted below or handed back to the caller.
    file.close();
    if (sink.Pos() == AEntry.Size && hash.Final() == AEntry.Sha256)
        return true;
    // Wrong bytes never stay; a kept part may have been what was wrong, so one more try from 0.
    Platform::DeleteFile(ANewFile);
    LogRecord(QStringLiteral("Mirror %1: %2 does not match the signed manifest (%3 bytes)").arg(FMirrors[FCurrent], AEntry.Name).arg(sink.Pos()));
    // Happens at most once per call from Fetch: the file is gone, so the second attempt starts
    // with kept at 0. A file that came out short is not retried on this mirror.
    if (kept > 0 && sink.Pos() == AEntry.Size)
        return TryCurrent(AEntry, ANewFile, AProgress);
    return false;
}

// Tries the current mirror and those after it, leaving each one that fails. False means that none
// is left, which Update turns into EMirrorsFailed.
bool TMirrorFetch::Fetch(const TManifestEntry& AEntry, const QString& ANewFile, const std::function<void(qint64)>& AProgress)
{
    while (FCurrent < FMirrors.size()) {
        try {
            if (TryCurrent(AEntry, ANewFile, AProgress))
                return true;
            Leave(QStringLiteral("%1 does not match the signed manifest").arg(AEntry.Name));
        } catch (const EMirrorLocal& e) {
            // A local write error would recur with every mirror, so none is left for it and the
            // caller gets the original error.
            std::rethrow_exception(e.Failure);
        } catch (const std::exception& e) {
            Leave(AEntry.Name + QStringLiteral(": ") + GetErrorText(e));
        }
    }
    return false;
}
