// The check of a signed release: manifest and signature, files brought in, the installation left.
#include "updater/engines/ReleaseCheck.h"

#include "common/BootLog.h"
#include "common/ClientIniParams.h"
#include "common/DelimitedText.h"
#include "common/Identity.h"
#include "common/KsFileUtils.h"
#include "common/NError.h"
#include "common/Sha256.h"
#include "platform/Files.h"
#include "platform/Names.h"
#include "platform/OutsideFile.h"
#include "updater/inventory/ClientUpdateClasses.h"
#include "updater/params/Updater_Params.h"
#include "updater/transaction/UpdaterTransaction.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>

// Decides whether an update may proceed on the word of a signed manifest, and keeps a
// per-installation release number below which older releases are refused. ForClient builds a check
// from the client INI, and Accept must succeed before the other checks mean anything, because it
// fills the manifest that EntryFor looks names up in. Files then pass through Brought or Kept,
// which note each matching ".~new" file in FChecked. CheckInstallation compares the transaction's
// pending changes and the files that stay with the manifest, reusing those notes instead of
// hashing again. Only when no problem is found does it queue the new floor through WriteFloor.
// Refusals are raised through RaiseLogged, so a caller that gets control back has passed.
const QString TReleaseCheck::TrustedKeysParam = QStringLiteral("UpdateTrustedKeys");
const QString TReleaseCheck::FloorName = QStringLiteral("ksclient.release");

namespace {

// A path in "/" form without doubled separators, for comparing names of one folder.
QString Slashed(const QString& APath)
{
    QString path = Platform::ToNativePath(APath);
    // One replace pass is not enough for longer runs: "a///b" becomes "a//b" first and "a/b" on
    // the second pass, so the loop goes on until no pair is left.
    while (path.contains(QLatin1String("//")))
        path.replace(QLatin1String("//"), QLatin1String("/"));
    return path;
}

// The many lines of a refusal, at most the first twenty, in one text.
QString Lines(const QStringList& ALines)
{
    // With 23 problems the text holds the first 20 lines and a last line that counts the other 3.
    const qsizetype shown = 20;
    QString text = ALines.mid(0, shown).join(u'\n');
    if (ALines.size() > shown)
        text += QStringLiteral("\nи еще файлов: %1").arg(ALines.size() - shown);
    return text;
}

} // namespace

// Gives -1 only when nothing lies at the floor's path. A floor that is there but cannot be read or
// parsed raises instead, since taking it for a missing one would let an older release in.
qint64 TReleaseCheck::ReadFloor(const QString& AFolder)
{
    const QString path = QDir(Platform::ToNativePath(AFolder)).filePath(FloorName);
    // QFileInfo::exists follows links and is false for a dangling one, so the link itself is asked
    // about too; otherwise a broken link would pass for an installation without a floor.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return -1;
    QString reason;
    QByteArray text;
    if (!Platform::ReadOutsideFile(path, 64, text, reason))
        RaiseLogged(QStringLiteral("Не удалось прочитать принятый выпуск установки %1 (%2)").arg(path, reason));
    qint64 release = -1;
    // The closing newline, which WriteFloor puts there, shows that the number is whole: "123\n"
    // gives 123, while a file cut short to "12" is refused instead of being read as a lower floor.
    // It is taken off before the parsing.
    if (!text.endsWith('\n') || !TReleaseManifest::ParseRelease(QString::fromLatin1(text.chopped(1)), release))
        RaiseLogged(QStringLiteral("Не удалось прочитать принятый выпуск установки %1 (это не номер выпуска)").arg(path));
    return release;
}

// Null means that no signature check is configured: there is no INI file, or no line gives the
// setting a value. Once a value is there, a key that does not load or a value without a key name
// raises, so a damaged setting cannot pass for an absent one.
std::unique_ptr<TReleaseCheck> TReleaseCheck::ForClient(const TUpdaterParams& AParams, const QString& AFolder)
{
    if (IniFileName.isEmpty() || !Platform::FileExists(IniFileName))
        return nullptr;
    // Every line of the merged view that carries the setting counts, not only the one the merge
    // picks: a further empty line must not switch the check off. Each non-empty value must name
    // at least one key.
    QStringList values;
    for (const QString& line : ClientIniLines()) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0 && QStringView(line).left(eq).trimmed().compare(TrustedKeysParam, Qt::CaseInsensitive) == 0
            && !QStringView(line).mid(eq + 1).trimmed().isEmpty())
            values << line.mid(eq + 1).trimmed();
    }
    if (values.isEmpty())
        return nullptr;
    // Relative names are the INI file's neighbours where the file really is, not where a link
    // to it lies (the installation folder is no place for keys).
    const QString real = QFileInfo(Platform::ToNativePath(IniFileName)).canonicalFilePath();
    // canonicalFilePath is empty when the path cannot be resolved; the folder of the INI path as
    // given serves then.
    const QString iniFolder = QFileInfo(real.isEmpty() ? Platform::ToNativePath(IniFileName) : real).absolutePath();
    QList<TEd25519Key> keys;
    QSet<QString> loaded;
    for (const QString& value : std::as_const(values)) {
        qsizetype named = 0;
        for (const QString& item : SplitDelimitedText(value, u';')) {
            const QString name = Platform::ToNativePath(item.trimmed());
            if (name.isEmpty())
                continue;
            // Counted before the duplicate test, so a value that only repeats a key loaded for an
            // earlier line still counts as naming one.
            ++named;
            // The cleaned absolute path is what duplicates are found by: "k.pub" and
            // "sub/../k.pub" are one key and are loaded once. The same set later gives the key
            // files to protect.
            const QString path = QDir::cleanPath(QDir::isAbsolutePath(name) ? name : QDir(iniFolder).filePath(name));
            if (loaded.contains(path))
                continue;
            loaded.insert(path);
            try {
                keys << TEd25519Key::LoadPublic(path);
            } catch (const ENError& e) {
                RaiseLogged(e.Msg());
            }
        }
        // A value such as ";" is not empty and so got past the filter above, but splits into blank
        // items only. It is refused here, as it would otherwise add no key without a word.
        if (named == 0)
            RaiseLogged(QStringLiteral("Параметр %1=%2 файла %3 не называет ни одного файла ключа").arg(TrustedKeysParam, value, IniFileName));
    }
    // The floor is the installation's; an older updater kept one per user, which still counts.
    const qint64 floor = std::max(ReadFloor(AFolder), AParams.AcceptedRelease());
    auto check = std::make_unique<TReleaseCheck>(std::move(keys), floor);
    // The updater, the INI file (and where its link points) and the key files are never the
    // release's to change unless it lists them.
    const QDir root(QFileInfo(Platform::ToNativePath(AFolder)).absoluteFilePath());
    QStringList own{Platform::UpdaterFileName, Platform::ToNativePath(IniFileName), real};
    own << QStringList(loaded.begin(), loaded.end());
    QStringList names;
    for (const QString& path : std::as_const(own)) {
        if (path.isEmpty())
            continue;
        // Bare names are taken as lying in the installation folder, and the others are made
        // relative to it. With the root /opt/ks, /opt/ks/keys/k.pub becomes "keys/k.pub" and is
        // protected, while /etc/k.pub becomes "../../etc/k.pub" and is dropped, being outside the
        // installation.
        const QString rel = root.relativeFilePath(QDir::isAbsolutePath(path) ? path : root.filePath(path));
        if (!rel.startsWith(QLatin1String("../")) && rel != QLatin1String(".."))
            names << rel;
    }
    check->SetProtected(names);
    return check;
}

// Replaces the earlier set instead of adding to it. Names are stored folded because Reserved folds
// the name it looks up; both sides must keep to the same form.
void TReleaseCheck::SetProtected(const QStringList& ARelPaths)
{
    FProtected.clear();
    for (const QString& name : ARelPaths)
        FProtected.insert(TReleaseManifest::Folded(name));
}

TReleaseCheck::TReleaseCheck(QList<TEd25519Key> AKeys, qint64 AAcceptedRelease, std::function<void(qint64)> ARemember)
    : FKeys(std::move(AKeys)), FAccepted(AAcceptedRelease), FRemember(std::move(ARemember))
{
}

// The order matters: the signature is verified over the raw bytes before anything in them is
// parsed, and release and expiry are judged only on a manifest that a key vouches for.
// FAcceptedManifest is set last, so a refusal on a first call leaves WriteFloor and Remember
// without effect even though FManifest may be filled already.
void TReleaseCheck::Accept(const QByteArray* AManifest, const QByteArray* ASignature)
{
    const QString& name = TReleaseManifest::FileName;
    if (!AManifest)
        RaiseLogged(QStringLiteral("Источник обновления не содержит подписанного манифеста выпуска ") + name);
    if (!ASignature)
        RaiseLogged(QStringLiteral("Источник обновления не содержит подписи манифеста выпуска ") + TReleaseManifest::SignatureName);
    const TEd25519Key* signer = nullptr;
    // The first key that verifies is kept and the rest are not tried; one matching key is enough.
    // The pointer refers into FKeys and is used again for the log record at the end.
    for (const TEd25519Key& key : FKeys)
        if (!signer && key.Verify(*AManifest, *ASignature))
            signer = &key;
    if (!signer)
        RaiseLogged(QStringLiteral("Подпись манифеста выпуска ") + name + QStringLiteral(" не подтверждается ни одним доверенным ключом"));
    try {
        FManifest = TReleaseManifest::Parse(*AManifest);
    } catch (const ENError& e) {
        RaiseLogged(e.Msg() + QStringLiteral(" (") + name + u')');
    }
    // The accepted release itself passes, so the same release can be installed again: with 7
    // accepted before, 7 and 8 go on and 6 is refused. A floor of -1 stands for no release
    // accepted yet.
    if (FManifest.Release < FAccepted)
        RaiseLogged(QStringLiteral("Манифест выпуска %1 устарел: выпуск %2 старше принятого ранее выпуска %3")
                        .arg(name)
                        .arg(FManifest.Release)
                        .arg(FAccepted));
    // A manifest without a valid expiry date does not expire. The moment of expiry itself already
    // counts as expired, and both times are compared in UTC.
    if (FManifest.Expires.isValid() && FManifest.Expires <= QDateTime::currentDateTimeUtc())
        RaiseLogged(QStringLiteral("Манифест выпуска %1 устарел: срок его действия истек %2").arg(name, FManifest.Expires.toString(Qt::ISODate)));
    // A manifest cannot hold its own digest, nor that of the signature made over it, so entries
    // for these two files are made from the bytes just verified. EntryFor hands them out, and the
    // two files then go through the same size and SHA-256 checks as the listed ones.
    FOwnManifest = TManifestEntry{name, AManifest->size(), TSha256::Of(*AManifest)};
    FOwnSignature = TManifestEntry{TReleaseManifest::SignatureName, ASignature->size(), TSha256::Of(*ASignature)};
    FAcceptedManifest = true;
    LogRecord(QStringLiteral("Release manifest: release %1, %2 files, signed by key %3")
                  .arg(FManifest.Release)
                  .arg(FManifest.Files().size())
                  .arg(signer->Id()));
}

// Takes a name with either separator and with or without one leading separator. Null means the
// release does not list it. The pointer refers to data held by this object, so it must not be kept
// across another Accept.
const TManifestEntry* TReleaseCheck::EntryFor(const QString& ARelPath) const
{
    QString name = QString(ARelPath).replace(u'/', u'\\');
    if (name.startsWith(u'\\'))
        name.remove(0, 1);
    if (name == TReleaseManifest::FileName)
        return &FOwnManifest;
    if (name == TReleaseManifest::SignatureName)
        return &FOwnSignature;
    // The CORBA client library from the server arrives under a name of its own, and is the
    // library's file all the same.
    if (name == Platform::SrvLinkArrivalName)
        name = Platform::SrvLinkFileName;
    return FManifest.Find(name);
}

// Names that a scope mask alone does not open to the release: the protected files, the floor with
// its companions such as its ".~new", the transaction's journal and the manifest's own files.
// InScope asks this only after EntryFor, so a listed name is not held back here.
bool TReleaseCheck::Reserved(const QString& ARelPath) const
{
    const QString folded = TReleaseManifest::Folded(ARelPath);
    return FProtected.contains(folded) || folded == TReleaseManifest::Folded(FloorName)
           || folded.startsWith(TReleaseManifest::Folded(FloorName) + u'.') || folded.startsWith(TUpdaterTransaction::JournalName)
           || TReleaseManifest::IsOwnFile(ARelPath);
}

bool TReleaseCheck::InScope(const QString& ARelPath) const
{
    QString name = QString(ARelPath).replace(u'/', u'\\');
    if (name.startsWith(u'\\'))
        name.remove(0, 1);
    // A listed file is in scope whatever the masks say. Masks decide only for unlisted names, and
    // there a reserved name stays out even if a mask covers it.
    if (EntryFor(name))
        return true;
    return !Reserved(name) && MaskCovers(FManifest.Scope, name);
}

// What remains deletable is a file the manifest does not list, that is not reserved and that a
// scope mask covers. The listed case is tested first because InScope is true for listed files too
// and would let them through.
void TReleaseCheck::CheckDelete(const QString& ARelPath) const
{
    QString name = QString(ARelPath).replace(u'/', u'\\');
    if (name.startsWith(u'\\'))
        name.remove(0, 1);
    if (EntryFor(name))
        RaiseLogged(QStringLiteral("Файл ") + name + QStringLiteral(" указан в подписанном манифесте выпуска: удалять его нельзя"));
    if (!InScope(name))
        RaiseLogged(QStringLiteral("Файл ") + name + QStringLiteral(" вне состава подписанного выпуска: удалять его нельзя"));
}

// Raises for a name the manifest does not list, so Brought and Kept, which come through here
// first, can use EntryFor's result without a null test.
qint64 TReleaseCheck::ExpectedSize(const QString& AName) const
{
    const TManifestEntry* entry = EntryFor(AName);
    if (!entry) {
        QString name = QString(AName).replace(u'/', u'\\');
        if (name.startsWith(u'\\'))
            name.remove(0, 1);
        // Tells a name that is listed in a similar spelling from one that is not listed at all, so
        // the message can show the manifest's spelling. The arrival name is turned into the
        // library's here as in EntryFor, since that is the name the manifest would hold.
        if (const TManifestEntry* like = FManifest.Lookalike(name == Platform::SrvLinkArrivalName ? Platform::SrvLinkFileName : name))
            RaiseLogged(QStringLiteral("Файл %1 не указан в подписанном манифесте выпуска: там он записан как %2").arg(name, like->Name));
        RaiseLogged(QStringLiteral("Файл ") + name + QStringLiteral(" не указан в подписанном манифесте выпуска"));
    }
    return entry->Size;
}

void TReleaseCheck::RaiseTooLong(const QString& AName, qint64 AExpected)
{
    RaiseLogged(QStringLiteral("Файл %1 не совпадает с подписанным манифестом выпуска: он длиннее %2 байт").arg(AName).arg(AExpected));
}

void TReleaseCheck::CheckSize(const QString& AName, qint64 ASize) const
{
    const qint64 expected = ExpectedSize(AName);
    if (ASize != expected)
        RaiseLogged(QStringLiteral("Файл %1 не совпадает с подписанным манифестом выпуска: размер %2 байт, а в манифесте %3")
                        .arg(AName)
                        .arg(ASize)
                        .arg(expected));
}

// Takes size and digest from the caller and does not read the file, so both must belong to the
// bytes actually written to ANewFile. The size check runs first and also makes sure that an entry
// exists.
void TReleaseCheck::Brought(const QString& AName, const QString& ANewFile, qint64 ASize, const QByteArray& ASha256)
{
    CheckSize(AName, ASize);
    if (ASha256 != EntryFor(AName)->Sha256)
        RaiseLogged(QStringLiteral("Файл ") + AName + QStringLiteral(" не совпадает с подписанным манифестом выпуска: другая сумма SHA-256"));
    // The path is stored in Slashed form because CheckInstallation looks up the transaction's
    // paths in that form; another spelling would merely cause the file to be hashed again.
    FChecked.insert(Slashed(ANewFile), true);
}

namespace {

// The digest of a file of the installation's companions, read as an outside file.
bool HashOutside(const QString& APath, QByteArray& ASha256, qint64& ASize)
{
    TSha256 hash;
    QString reason;
    // Hashes piece by piece, so a large file need not be held in memory. Inside the lambda ASize
    // is the length of the piece and hides the output parameter, and both outputs are set only
    // when the whole file was read.
    if (!Platform::ReadOutsideFileInPieces(APath, [&hash](const char* AData, qsizetype ASize) { hash.Add(AData, ASize); }, reason))
        return false;
    ASize = hash.Size();
    ASha256 = hash.Final();
    return true;
}

} // namespace

// Sorts a copy left by an earlier run. With 1000 bytes expected, 1000 bytes of the right digest
// are the release's file, 400 bytes are kept as a part, and 1200 bytes or 1000 with another digest
// are deleted, as is a copy that cannot be read. A part is judged by length alone: its bytes are
// not yet known to be right, so the finished file still has to be checked.
TReleaseCheck::TKept TReleaseCheck::Kept(const QString& AName, const QString& ANewFile)
{
    const qint64 expected = ExpectedSize(AName);
    QByteArray sha;
    qint64 size = -1;
    const bool read = HashOutside(ANewFile, sha, size);
    if (read && size == expected && sha == EntryFor(AName)->Sha256) {
        FChecked.insert(Slashed(ANewFile), true);
        LogRecord(QStringLiteral("Kept copy is the release's: ") + Platform::ToNativePath(ANewFile));
        return kpRelease;
    }
    if (read && size < expected)
        return kpPart;
    Platform::DeleteFile(ANewFile);
    LogRecord(QStringLiteral("Kept copy discarded, it cannot be the release's file: ") + Platform::ToNativePath(ANewFile));
    return kpDiscarded;
}

// Matches level by level and not across separators. A mask of two levels can cover a path of one
// or two parts but not one of three; a shorter path is compared with the mask's leading levels
// only. An empty or blank level covers nothing, and one covering mask is enough.
bool TReleaseCheck::MaskCovers(const QStringList& AMasks, const QString& ARelPath)
{
    const QStringList parts = QString(ARelPath).replace(u'/', u'\\').split(u'\\');
    for (const QString& mask : AMasks) {
        if (mask.isEmpty())
            continue;
        const QStringList levels = NormalizeFileName(mask).split(u'\\', Qt::KeepEmptyParts);
        if (parts.size() > levels.size())
            continue;
        bool covered = true;
        for (qsizetype i = 0; covered && i < parts.size(); ++i)
            covered = !levels[i].trimmed().isEmpty() && MatchesMask(parts[i], levels[i]);
        if (covered)
            return true;
    }
    return false;
}

// Judges the installation as it will be after the commit, before the commit happens: first the
// arriving files, then those that stay, then the manifest's files found in neither group. Problems
// are collected and raised together, so one run shows the whole extent, and the floor is written
// only if there are none.
void TReleaseCheck::CheckInstallation(const QString& AFolder, const QStringList& AMasks)
{
    Q_UNUSED(AMasks);
    // The closing "/" keeps a neighbour out: without it the root "/opt/ks" would also match
    // "/opt/ks2/a.dll".
    const QString root = Slashed(AFolder).endsWith(u'/') ? Slashed(AFolder) : Slashed(AFolder) + u'/';
    // What the commit does: each ".~new" replaces (or becomes) its target, each ".~del" backup
    // goes, and with it its target unless a new file takes its place.
    QSet<QString> arriving, leaving;
    QStringList newFiles;
    for (const QString& recorded : TUpdaterTransaction::GlobalChanges()) {
        const QString path = Slashed(recorded);
        if (!path.startsWith(root))
            continue;
        // Both suffixes are five characters long, so "Forms/a.dll.~new" and "Forms/a.dll.~del"
        // both give "Forms/a.dll", the name of the target.
        const QString rel = path.mid(root.size()).chopped(5);
        if (path.endsWith(QLatin1String(".~new"))) {
            arriving.insert(rel);
            newFiles << path;
        } else {
            leaving.insert(rel);
        }
    }
    QStringList problems;
    QSet<QString> present; // exact manifest names the installation will hold as listed
    // Brings both names of the library to the one the manifest lists, as EntryFor does. Without it
    // a library that arrived under its other name would be noted in a form the search for missing
    // files does not look for.
    const auto libraryName = [](const QString& AName) { return AName == Platform::SrvLinkArrivalName ? Platform::SrvLinkFileName : AName; };
    // The new files: checked as their bytes passed, or (a copy an earlier run left) hashed now.
    for (const QString& path : newFiles) {
        const QString rel = path.mid(root.size()).chopped(5);
        const QString name = QString(rel).replace(u'/', u'\\');
        // The floor is written by this class and is not part of the release, so a pending one must
        // not be reported as an unlisted file.
        if (name == FloorName)
            continue;
        const TManifestEntry* entry = EntryFor(name);
        QByteArray sha;
        qint64 size = -1;
        // A listed file found wanting is named once, not also as missing.
        if (entry)
            present.insert(libraryName(name));
        if (!entry)
            problems << QStringLiteral("Файл ") + name + QStringLiteral(" не указан в подписанном манифесте выпуска");
        else if (FChecked.contains(path))
            continue;
        else if (!HashOutside(path, sha, size))
            problems << QStringLiteral("Файл ") + name + QStringLiteral(" не удалось прочитать для проверки");
        else if (size != entry->Size || sha != entry->Sha256)
            problems << QStringLiteral("Файл ") + name + QStringLiteral(" не совпадает с подписанным манифестом выпуска");
    }
    // The files that stay as they are: those the scope masks take and those the manifest lists,
    // whatever the masks of the answers were.
    QStringList masks = FManifest.Scope;
    for (const TManifestEntry& entry : FManifest.Files())
        masks << entry.Name;
    masks << Platform::SrvLinkArrivalName;
    TFilesList list;
    list.BuildFileList(masks, AFolder, false);
    QSet<QString> seen;
    // Runs from the end because Delete shifts the entries after the one removed; those still to be
    // visited keep their index. Of a name that occurs more than once, one entry stays.
    for (int i = list.Count() - 1; i >= 0; --i) {
        const QString rel = QString(list.Strings(i)).replace(u'\\', u'/');
        const bool transactionFile = rel.endsWith(QLatin1String(".~new"), Qt::CaseInsensitive)
                                     || rel.endsWith(QLatin1String(".~del"), Qt::CaseInsensitive)
                                     || rel.startsWith(TUpdaterTransaction::JournalName, Qt::CaseInsensitive);
        // Targets that are being replaced or removed are left out because their present content
        // does not outlive the commit; their new copies were checked above. The sets hold names
        // with "/", hence the conversion of each list name first.
        if (transactionFile || arriving.contains(rel) || leaving.contains(rel) || seen.contains(rel) || !InScope(rel))
            list.Delete(i);
        else
            seen.insert(rel);
    }
    const bool newSrvLink = arriving.contains(Platform::SrvLinkArrivalName);
    list.Sort();
    // Comes after the filtering, so no checksum is asked for files that are about to go or are out
    // of scope.
    list.ComputeCRCs(true, true);
    for (int i = 0; i < list.Count(); ++i) {
        const QString& name = list.Strings(i);
        // The library in use stays until its new copy, checked above, takes its place.
        if (newSrvLink && name == Platform::SrvLinkFileName)
            continue;
        const TManifestEntry* entry = EntryFor(name);
        // Noted before the comparison, so a listed file with wrong content is reported as
        // differing and not as missing too.
        if (entry)
            present.insert(libraryName(name));
        if (!entry)
            problems << QStringLiteral("Файл ") + name + QStringLiteral(" установки не указан в подписанном манифесте выпуска");
        else if (list.Data(i)->Size() != entry->Size || list.Data(i)->Sha256() != entry->Sha256)
            problems << QStringLiteral("Файл ") + name + QStringLiteral(" установки не совпадает с подписанным манифестом выпуска");
    }
    // Nothing the release holds may be withheld, whatever the answers covered.
    for (const TManifestEntry& entry : FManifest.Files())
        if (!present.contains(entry.Name) && !(entry.Name == Platform::SrvLinkFileName && newSrvLink))
            problems << QStringLiteral("Файл ") + entry.Name + QStringLiteral(" из подписанного манифеста выпуска отсутствует в установке");
    if (!problems.isEmpty())
        RaiseLogged(Lines(problems));
    LogRecord(QStringLiteral("Release manifest check: %1 new and %2 kept files as signed").arg(newFiles.size()).arg(list.Count()));
    WriteFloor(AFolder);
}

void TReleaseCheck::WriteFloor(const QString& AFolder)
{
    // Without an accepted manifest there is no release to record, and a floor that already holds
    // this release needs no new file in the transaction.
    if (!FAcceptedManifest || ReadFloor(AFolder) == FManifest.Release)
        return;
    const QString target = QDir(Platform::ToNativePath(AFolder)).filePath(FloorName);
    const QString newFile = target + QStringLiteral(".~new");
    // Readable by everyone who runs the client, writable as the installation folder is by its
    // group, never by others.
    const QFileInfo folder(Platform::ToNativePath(AFolder));
    // 0644 gives the owner writing and everyone reading; in a folder its group may write to, 0020
    // is added and the mode becomes 0664.
    const unsigned mode = 0644 | (folder.permission(QFile::WriteGroup) ? 0020 : 0);
    QString reason;
    if (!Platform::WriteNewFile(newFile, QByteArray::number(FManifest.Release) + '\n', mode, reason))
        RaiseLogged(QStringLiteral("Не удалось записать принятый выпуск установки %1 (%2)").arg(target, reason));
    ::PrepareReplace(target);
    // The new floor joins the same transaction as the release's files, so it replaces the old one
    // at the commit together with them, not ahead of them.
    TUpdaterTransaction::GlobalAddChange(newFile, actCopy);
}

// Passes the release on to the callback given to the constructor; without a callback or an
// accepted manifest it does nothing.
void TReleaseCheck::Remember()
{
    if (FAcceptedManifest && FRemember)
        FRemember(FManifest.Release);
}
