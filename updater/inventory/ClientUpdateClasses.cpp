// File inventory of an installation or a share: one entry per file matching path masks, and the
// rule that decides whether two files are the same.
#include "updater/inventory/ClientUpdateClasses.h"

#include "common/ParallelFor.h"

#include "common/KsFileUtils.h"
#include "common/Sha256.h"
#include "platform/Exceptions.h"
#include "updater/inventory/ChecksumCache.h"

#include <QDateTime>
#include <algorithm>
#include <QSet>
#include <thread>
#include <vector>

namespace {

bool IsSeparator(QChar c)
{
    return c == u'\\' || c == u'/';
}

// One element of a compiled mask.
struct TMaskToken {
    // "*" compiles to AnyRun, "?" to AnyOne, a bracketed group to Set, and what is left to
    // Literal.
    enum TKind { Literal, AnyOne, AnyRun, Set } Kind;
    QChar Char;                          // Literal: the character, case-folded
    // A single character in a set is stored as a range whose two ends are equal, so matching needs
    // one test only.
    QList<QPair<QChar, QChar>> Ranges;   // Set: inclusive ranges, case-folded
    bool Negated = false;
};

QChar Fold(QChar c)
{
    return c.toCaseFolded();
}

// Turns a mask into tokens once, so that the matcher can step back without parsing again.
// "a[!0-9]*" becomes the literal a, a negated set with the range 0 to 9, and an AnyRun. Characters
// are case-folded here, so the name has to be folded as well.
QList<TMaskToken> CompileMask(const QString& AMask)
{
    QList<TMaskToken> tokens;
    for (qsizetype i = 0; i < AMask.size(); ++i) {
        const QChar c = AMask[i];
        if (c == u'*') {
            // Adjacent stars mean the same as one, so "**" gives a single token.
            if (tokens.isEmpty() || tokens.back().Kind != TMaskToken::AnyRun)
                tokens.append({TMaskToken::AnyRun, {}, {}, false});
        } else if (c == u'?') {
            tokens.append({TMaskToken::AnyOne, {}, {}, false});
        } else if (c == u'[' && AMask.indexOf(u']', i + 1) > i + 1) {
            // A set runs to the next "]"; "[]" and an unclosed "[" are literal characters.
            const qsizetype close = AMask.indexOf(u']', i + 1);
            TMaskToken set{TMaskToken::Set, {}, {}, false};
            qsizetype j = i + 1;
            // "!" negates only when something follows it inside the brackets; "[!]" is a set that
            // holds the character "!".
            if (AMask[j] == u'!' && j + 1 < close) {
                set.Negated = true;
                ++j;
            }
            for (; j < close; ++j) {
                QChar lo = Fold(AMask[j]);
                QChar hi = lo;
                // A dash makes a range only with a character on both sides of it: "[a-f]" is one
                // range, while "[a-]" matches "a" or "-".
                if (j + 2 < close && AMask[j + 1] == u'-') {
                    hi = Fold(AMask[j + 2]);
                    j += 2;
                }
                // A range written backwards, such as "[9-0]", is turned round instead of matching
                // nothing.
                if (hi < lo)
                    std::swap(lo, hi);
                set.Ranges.append({lo, hi});
            }
            tokens.append(set);
            i = close;
        } else {
            tokens.append({TMaskToken::Literal, Fold(c), {}, false});
        }
    }
    return tokens;
}

// AFolded must already be case-folded. AnyRun never matches here, because its length is decided by
// the loop in MatchesMask.
bool TokenMatches(const TMaskToken& AToken, QChar AFolded)
{
    switch (AToken.Kind) {
    case TMaskToken::Literal:
        return AToken.Char == AFolded;
    case TMaskToken::AnyOne:
        return true;
    case TMaskToken::Set: {
        bool inSet = false;
        for (const auto& range : AToken.Ranges)
            if (AFolded >= range.first && AFolded <= range.second) {
                inSet = true;
                break;
            }
        // True for a character found in a plain set or missing from a negated one.
        return inSet != AToken.Negated;
    }
    case TMaskToken::AnyRun:
        break;
    }
    return false;
}

} // namespace

// The mask has to cover the whole name, without regard to case. A blank mask throws instead of
// matching nothing, and "*.*" matches every name, also one without a dot.
bool MatchesMask(const QString& AName, const QString& AMask)
{
    if (AMask.trimmed().isEmpty())
        throw Exception(QStringLiteral("Invalid characters in search pattern"));
    if (AMask == QLatin1String("*.*") || AMask == QLatin1String("*"))
        return true;
    const QList<TMaskToken> tokens = CompileMask(AMask);
    const QString name = AName.toCaseFolded();
    // Iterative wildcard matching: on a mismatch, let the last "*" swallow one more character.
    qsizetype t = 0, n = 0, starToken = -1, starName = 0;
    // starName is where the text after the last star is tried next. For "*bd" on "abbd" the star
    // first takes nothing, then "a" when "b" fails at 0, then "ab" when "d" fails at 2, after
    // which "bd" fits the rest. Only the last star is ever reconsidered, so no recursion is
    // needed.
    while (n < name.size()) {
        if (t < tokens.size() && tokens[t].Kind == TMaskToken::AnyRun) {
            starToken = t++;
            starName = n;
        } else if (t < tokens.size() && TokenMatches(tokens[t], name[n])) {
            ++t;
            ++n;
        } else if (starToken >= 0) {
            t = starToken + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // Stars left over match an empty rest, so "abc*" accepts "abc"; any other token left over
    // means that the name was too short.
    while (t < tokens.size() && tokens[t].Kind == TMaskToken::AnyRun)
        ++t;
    return t == tokens.size();
}

// Judges the text of the path alone and never looks at the disk. An embedded zero character, a
// doubled separator at the start, a colon in second place or a ".." part gives false; an empty
// path gives true.
bool IsPathInsideRoot(const QString& ARelPath)
{
    if (ARelPath.contains(QChar(0)))
        return false;
    if (ARelPath.size() >= 2 && IsSeparator(ARelPath[0]) && IsSeparator(ARelPath[1]))
        return false;
    if (ARelPath.size() >= 2 && ARelPath[1] == u':')
        return false;
    const QStringList parts = QString(ARelPath).replace(u'/', u'\\').split(u'\\');
    // Whole parts are compared, with blanks around them ignored: "a/../b" is refused, while "a..b"
    // is an ordinary name.
    for (const QString& part : parts)
        if (part.trimmed() == QLatin1String(".."))
            return false;
    return true;
}

// ---- TFileInfo

TFileInfo::TFileInfo(const QString& AFileName, const QString& AFilePath, qint64 ASize, TDateTime AFileTime)
    : FPath(AFilePath), FFileName(AFileName), FDT(AFileTime), FSize(ASize)
{
}

// Keeps the identity the search has already read, which spares SumsToRead a second look at the
// file for the cache.
TFileInfo::TFileInfo(const QString& APath, const Platform::TSearchRec& ASearchRec)
    : FPath(APath), FFileName(ASearchRec.Name), FDT(ASearchRec.Time), FSize(ASearchRec.Size), FRegular(ASearchRec.Regular),
      FIdentity(ASearchRec.Identity)
{
}

// Describes one file by its full name. A name that is empty or holds a zero character throws, but
// a file that is missing or has size 0 leaves the object without a name, and CRC32() then returns
// 0 without reading.
TFileInfo::TFileInfo(const QString& AFullFileName)
{
    const QString folder = Platform::ExtractFilePath(AFullFileName);
    const QString name = Platform::ExtractFileName(AFullFileName);
    if (name.isEmpty() || name.contains(QChar(0)) || folder.contains(QChar(0)))
        throw Exception(QStringLiteral("Invalid file name: \"%1\"").arg(AFullFileName));
    const QList<Platform::TSearchRec> found = Platform::FindFiles(JoinPath(folder, name), Platform::faAnyFile & ~Platform::faDirectory);
    if (found.isEmpty())
        return;
    const Platform::TSearchRec& last = found.back();
    if (last.Size == 0)
        return;
    FPath = folder;
    FFileName = last.Name;
    FSize = last.Size;
    FDT = last.Time;
}

QString TFileInfo::FullPath() const
{
    return JoinPath(FPath, FFileName);
}

// Computed at first use and kept, unless ComputeCRCs has filled it in before. 0 stands for "not
// computed", so a file that is missing, or whose checksum really is 0, is looked at again at each
// call.
quint32 TFileInfo::CRC32()
{
    if (FCRC32 == 0) {
        const QString fullPath = FullPath();
        if (!FFileName.isEmpty() && Platform::FileExists(fullPath))
            FCRC32 = FileCRC32(Platform::ToNativePath(fullPath));
    }
    return FCRC32;
}

// Goes from cheap to costly: the contents are read only when size and time agree and AUseCRC asks
// for it. A differing time alone makes two files unequal, even with the same content.
bool TFileInfo::Equals(const TFileInfo* AObj, bool AUseCRC)
{
    if (AObj == this)
        return true;
    if (AObj == nullptr)
        return false;
    if (FSize != AObj->FSize)
        return false;
    if (FDT != AObj->FDT)
        return false;
    // The cast is needed because CRC32() stores its result in the object, so a comparison can
    // change the other one too.
    if (AUseCRC && CRC32() != const_cast<TFileInfo*>(AObj)->CRC32())
        return false;
    return true;
}

bool TFileInfo::CompareFilesEquals(const QString& AFileName1, const QString& AFileName2, bool AUseCRC)
{
    if (AFileName1.isEmpty() || AFileName2.isEmpty())
        return false;
    if (!Platform::FileExists(AFileName1) || !Platform::FileExists(AFileName2))
        return false;
    TFileInfo first(AFileName1);
    TFileInfo second(AFileName2);
    return first.Equals(&second, AUseCRC);
}

// ---- TFilesList

TFilesList::TFilesList()
{
    SetCaseSensitive(false);
    SetSorted(false);
    SetDuplicates(dupAccept);
}

// Starts from an empty list each time. False means that the folder does not exist or that nothing
// was found; a malformed mask throws.
bool TFilesList::BuildFileList(const QStringList& AMasks, const QString& ARootDir, bool ASort)
{
    Clear();
    FRootDir = ARootDir;
    FUndecodable.clear();
    if (!Platform::DirectoryExists(ARootDir))
        return false;
    for (const QString& mask : AMasks) {
        if (mask.isEmpty())
            continue;
        // Each part of a mask stands for one folder level: "bin\*.dll" gives "bin" and "*.dll".
        // Empty parts are kept so that CollectFiles can refuse them.
        const QStringList parts = NormalizeFileName(mask).split(u'\\', Qt::KeepEmptyParts);
        CollectFiles(ARootDir, QString(), 0, parts);
    }
    if (Count() > 0 && ASort)
        Sort();
    return Count() > 0;
}

bool TFilesList::BuildFileList(const QStringList& AMasks, const QString& ARootDir, std::unique_ptr<TFilesList>& AList, bool ASort)
{
    AList = std::make_unique<TFilesList>();
    if (!AList->BuildFileList(AMasks, ARootDir, ASort)) {
        // After false the caller holds a null pointer, not an empty list.
        AList.reset();
        return false;
    }
    return true;
}

// Matches part AIndex of the mask against the entries of one folder and calls itself with AIndex +
// 1 for matching subfolders, so the depth is bounded by the number of parts. ARelFolder grows on
// the way down and becomes the start of the names in the list.
void TFilesList::CollectFiles(const QString& ARoot, const QString& ARelFolder, int AIndex, const QStringList& AParts)
{
    const QString& part = AParts.at(AIndex);
    if (part.trimmed().isEmpty())
        throw Exception(QStringLiteral("Invalid characters in search pattern"));
    const QString searchFolder = ARelFolder.isEmpty() ? ARoot : JoinPath(ARoot, ARelFolder);
    QList<QByteArray> undecodable;
    // The folder is listed whole and filtered with MatchesMask, so the same case-insensitive rules
    // hold for folders, files and undecodable names.
    const QList<Platform::TSearchRec> entries = Platform::FindFiles(JoinPath(searchFolder, QStringLiteral("*")), Platform::faAnyFile, &undecodable);
    for (const QByteArray& raw : undecodable) {
        if (!MatchesMask(QString::fromUtf8(raw), part))
            continue;
        QString shown;
        for (const char c : raw) {
            const uchar b = uchar(c);
            // Printable ASCII stays, other bytes are written in hex: byte E9 becomes "\xe9". The
            // backslash is written as "\x5c", so it cannot be confused with the start of such a
            // sequence.
            shown += (b >= 0x20 && b < 0x7F && b != '\\') ? QString(QChar(b)) : QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
        }
        FUndecodable.append({ARelFolder, shown});
    }
    if (AIndex < AParts.size() - 1) {
        for (const auto& entry : entries)
            if ((entry.Attr & Platform::faDirectory) && MatchesMask(entry.Name, part))
                CollectFiles(ARoot, JoinPath(ARelFolder, entry.Name), AIndex + 1, AParts);
    }
    for (const auto& entry : entries)
        if (!(entry.Attr & Platform::faDirectory) && MatchesMask(entry.Name, part))
            AddData(JoinPath(ARelFolder, entry.Name), std::make_unique<TFileInfo>(searchFolder, entry));
}

// Works in three steps: SumsToRead fills in what the cache knows and returns the rest, ReadSums
// reads those files in parallel, and RememberSums updates the cache. Each work item points to its
// own TFileInfo, so the readers need no lock, but the list must not change meanwhile.
void TFilesList::ComputeCRCs(bool AUseCache, bool AWithSha256)
{
    std::unique_ptr<TChecksumCache> cache;
    if (AUseCache && !FRootDir.isEmpty())
        cache = std::make_unique<TChecksumCache>(FRootDir);
    // Milliseconds to nanoseconds, the unit of the file times. Taken before any file is read,
    // because Store measures from it whether a file had changed too recently to be remembered.
    const qint64 readStart = QDateTime::currentMSecsSinceEpoch() * 1000000;
    QSet<QString> seen;
    const std::vector<TSumWork> work = SumsToRead(cache.get(), AWithSha256, seen);
    // Several readers keep the disk and the processors busy on many small files; one large
    // file is read by one of them with large sequential reads.
    ParallelFor(work.size(), std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 4),
                [&](size_t AIndex) { ReadSums(*work[AIndex].Info, AWithSha256); });
    if (cache)
        RememberSums(*cache, work, readStart, seen);
}

std::vector<TFilesList::TSumWork> TFilesList::SumsToRead(TChecksumCache* ACache, bool AWithSha256, QSet<QString>& ASeen)
{
    std::vector<TSumWork> work;
    for (int i = 0; i < Count(); ++i) {
        TFileInfo* info = Data(i);
        // Entered before any entry is skipped: Retain drops what is not in this set, so a file
        // answered from the cache has to be in it too.
        ASeen.insert(Strings(i));
        // Nothing to do without a name, or when the sums asked for are present; a CRC alone is not
        // enough when a digest is wanted.
        if (info->FileName().isEmpty() || (info->FCRC32 != 0 && (!AWithSha256 || !info->FSha256.isEmpty())))
            continue;
        TSumWork item{info, Strings(i), {}, false};
        if (ACache) {
            // The search that listed the file looked at it already.
            item.Identity = info->FIdentity;
            // Inode 0 means that the search brought no identity, so the file is asked directly. If
            // that fails too, it is still read but not remembered.
            item.HasIdentity = item.Identity.Inode != 0 || Platform::GetFileIdentity(info->FullPath(), item.Identity);
            quint32 crc = 0;
            QByteArray sha;
            // A remembered CRC without a digest counts as a miss when the digest is wanted; the
            // file is then read once for both.
            if (item.HasIdentity && ACache->Lookup(item.RelPath, item.Identity, crc, &sha) && (!AWithSha256 || !sha.isEmpty())) {
                info->FCRC32 = crc;
                info->FSha256 = sha;
                continue;
            }
        }
        work.push_back(std::move(item));
    }
    return work;
}

void TFilesList::ReadSums(TFileInfo& AInfo, bool AWithSha256)
{
    const QString path = Platform::ToNativePath(AInfo.FullPath());
    // A file gone since the listing keeps no checksum; one that cannot be read so raises what
    // went wrong.
    quint32 crc = 0;
    if (AWithSha256) {
        // Both sums in one read of the file.
        thread_local std::vector<char> buffer(1 << 17);
        TSha256 sha;
        if (Platform::ReadRegularFile(path, buffer.data(), qsizetype(buffer.size()), [&](const char* AData, qsizetype ASize) {
                crc = UpdateCRC32(crc, AData, ASize);
                sha.Add(AData, ASize);
            })) {
            // Stored only after the whole file has been read, so a read that breaks off leaves no
            // partial sum behind.
            AInfo.FCRC32 = crc;
            AInfo.FSha256 = sha.Final();
        } else if (Platform::FileExists(path)) {
            AInfo.FCRC32 = FileCRC32(path);
        }
    } else if (TryFileCRC32(path, crc)) {
        AInfo.FCRC32 = crc;
    } else if (Platform::FileExists(path)) {
        AInfo.FCRC32 = FileCRC32(path);
    }
}

// Compares the identity after reading with the one before: a file rewritten meanwhile could have
// given a mix of old and new bytes, and its sum would later pass as valid. A file that has
// vanished fails the comparison as well.
void TFilesList::RememberSums(TChecksumCache& ACache, const std::vector<TSumWork>& AWork, qint64 AReadStart, const QSet<QString>& ASeen)
{
    for (const TSumWork& item : AWork) {
        Platform::TFileIdentity after;
        // Remembered only when the file did not change while it was read.
        if (item.HasIdentity && Platform::GetFileIdentity(item.Info->FullPath(), after) && after.Size == item.Identity.Size
            && after.WriteTimeNs == item.Identity.WriteTimeNs && after.ChangeTimeNs == item.Identity.ChangeTimeNs && after.Inode == item.Identity.Inode)
            ACache.Store(item.RelPath, item.Identity, item.Info->FCRC32, AReadStart, item.Info->FSha256);
    }
    // Must come before Save so that forgotten files leave the cache file. The cache belongs to the
    // root folder, so a list built with narrower masks also drops entries that a wider list had
    // stored.
    ACache.Retain(ASeen);
    ACache.Save();
}
