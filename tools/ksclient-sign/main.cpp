// ksclient-sign: the publisher's tool for a signed client image. Makes an Ed25519 key pair, signs
// an image folder (writes its release manifest and the manifest's detached signature into it) and
// verifies an image folder against public keys, as a client that trusts those keys would.
#include "common/Ed25519Key.h"
#include "common/NError.h"
#include "common/ReleaseManifest.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QStringList>
#include <QTimeZone>

#include <cstdio>
#include <optional>

#ifndef KS_VERSION_TEXT
// Makes Ed25519 key pairs, signs image folders and checks signed ones. main picks the command and
// turns exceptions into exit status 1; the commands print their own refusals and return the
// status. Signing and checking rest on the same steps: the folder is listed afresh with
// TReleaseManifest::OfFolder, and a manifest found in it is parsed only after its signature has
// verified. Signing makes all its checks before its two writes, so a refused run leaves the image
// as it was.
#define KS_VERSION_TEXT "unknown"
#endif

namespace {

const char Usage[] =
    "usage: ksclient-sign keygen PRIVATE-KEY PUBLIC-KEY\n"
    "       ksclient-sign sign --key PRIVATE-KEY [--release N] [--expires DATE|DAYSd|never|keep]\n"
    "                          [--scope MASK ...] [--files LIST] IMAGE\n"
    "       ksclient-sign verify --key PUBLIC-KEY [--key PUBLIC-KEY ...] IMAGE\n";

const char Help[] =
    "\n"
    "Signs the client image that the reference server or a shared folder publishes, so that a\n"
    "client whose Vkt2Clnt.ini names the public key in UpdateTrustedKeys installs only the files\n"
    "of the publisher's release.\n"
    "\n"
    "  keygen   writes a new Ed25519 key pair: the private key to PRIVATE-KEY (a new file, mode\n"
    "           0600, never overwritten; the key is never printed) and the public key to\n"
    "           PUBLIC-KEY (PEM). Prints the public key's id.\n"
    "  sign     lists every file of IMAGE with its size and SHA-256 (printed, one line each) and\n"
    "           writes the release manifest ksclient.manifest and its signature\n"
    "           ksclient.manifest.sig into IMAGE.\n"
    "           --release N: the release number, 0 to 999999999999999999, not below the release\n"
    "           of the manifest in IMAGE when that one is signed by the same key. Default: one\n"
    "           more than that release; without such a manifest --release is required (a manifest\n"
    "           the key did not sign is never believed).\n"
    "           --expires: the moment after which clients refuse the manifest, YYYY-MM-DD\n"
    "           (midnight UTC), YYYY-MM-DDTHH:MM:SSZ or DAYSd (that many days from now); never:\n"
    "           no expiry; keep: the expiry of the manifest signed before. Default: 90 days from\n"
    "           now. A moment already past is refused; the tool says when it replaces, keeps or\n"
    "           drops an earlier expiry.\n"
    "           --scope MASK (again for more): the part of an installation the release speaks\n"
    "           for, as the masks of the resource description (\"*.bpl\", \"MODULES\\*.*\");\n"
    "           clients delete or change files only within it and the files listed. Without it\n"
    "           the scope is the files listed, and files dropped from the image stay on clients.\n"
    "           --files LIST: the exact list of files to sign, one name a line (LIST - reads\n"
    "           standard input); a file of IMAGE not on the list, or one listed but missing, is\n"
    "           refused.\n"
    "  verify   checks that IMAGE's manifest is signed by one of the keys, is readable by the\n"
    "           client, has not expired, and lists every file of IMAGE with its size and SHA-256,\n"
    "           and nothing else.\n"
    "\n"
    "Exit status: 0 done (verify: the image is sound), 1 a check failed or an error, 2 usage.\n";

// The expiry sign writes when told nothing.
constexpr int DefaultExpiryDays = 90;

// Writes UTF-8 whatever the locale, so Cyrillic file names come out the same everywhere. The text
// is passed as bytes and not as a format, so a percent sign in a file name is printed as it
// stands.
void Print(FILE* AStream, const QString& AText)
{
    const QByteArray bytes = AText.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), AStream);
}

// Returns the usage status 2, so a command can end with "return UsageError(...)". Without a text
// only the usage is printed.
int UsageError(const QString& AText = QString())
{
    if (!AText.isEmpty())
        Print(stderr, QStringLiteral("ksclient-sign: ") + AText + u'\n');
    std::fputs(Usage, stderr);
    return 2;
}

// The size is compared before anything is read, so an oversized file is never loaded. AOk is
// needed because an empty file also gives an empty array; a file that is too large looks to the
// callers like one that cannot be opened.
QByteArray ReadSmallFile(const QString& APath, qint64 AMax, bool& AOk)
{
    QFile file(APath);
    AOk = file.open(QIODevice::ReadOnly) && file.size() <= AMax;
    return AOk ? file.readAll() : QByteArray();
}

// QSaveFile writes to a temporary file and commit puts it in the place of the target. When any of
// the three steps fails the old file stays untouched and the exception ends the command.
void WriteFileReplacing(const QString& APath, const QByteArray& ABytes)
{
    QSaveFile file(APath);
    if (!file.open(QIODevice::WriteOnly) || file.write(ABytes) != ABytes.size() || !file.commit())
        throw ENError(QStringLiteral("Не удалось записать файл: ") + APath, -1);
}

// Tells the forms apart by the final "d" and by the length. Everything else gives nothing, "never"
// and "keep" included, so callers must compare those two words first.
std::optional<QDateTime> ParseDate(const QString& AText)
{
    if (AText.size() >= 2 && AText.endsWith(u'd')) {
        bool ok = false;
        const int days = AText.chopped(1).toInt(&ok);
        // toInt alone would accept a sign, so "+30d" is caught by the test of the first character.
        // "0d" falls to the lower limit; the upper one is about a hundred years.
        if (!ok || days < 1 || days > 36500 || !AText.at(0).isDigit())
            return std::nullopt;
        return QDateTime::currentDateTimeUtc().addDays(days).addMSecs(-QDateTime::currentDateTimeUtc().time().msec());
    }
    QDateTime moment = QDateTime::fromString(AText, Qt::ISODate);
    // Ten characters can only be a bare date, which is set to midnight UTC explicitly so that the
    // zone of this machine plays no part. "2031-02-30" has the right length but is no valid date
    // and gives nothing.
    if (AText.size() == 10) {
        const QDate date = QDate::fromString(AText, Qt::ISODate);
        if (date.isValid())
            return QDateTime(date, QTime(0, 0), Qt::UTC);
        return std::nullopt;
    }
    // A time without "Z" would mean local time, and the same command would then sign different
    // moments on different machines. An offset such as "+03:00" is refused too.
    if (!moment.isValid() || !AText.endsWith(u'Z'))
        return std::nullopt;
    return moment.toUTC();
}

// The ISO text of a UTC moment ends in "Z", so a printed expiry can be given back to --expires as
// it is.
QString DateText(const QDateTime& AMoment)
{
    return AMoment.toUTC().toString(Qt::ISODate);
}

// The manifest IMAGE holds, when its signature verifies with AKey and it reads; else nothing,
// with the reason in AWhy.
std::optional<TReleaseManifest> SignedBefore(const QDir& AImage, const TEd25519Key& AKey, QString& AWhy)
{
    bool ok = false;
    const QByteArray text = ReadSmallFile(AImage.filePath(TReleaseManifest::FileName), TReleaseManifest::MaxTextSize, ok);
    if (!ok) {
        // The word IMAGE in the reasons is a placeholder that Sign replaces with the folder's path
        // before printing.
        AWhy = QStringLiteral("IMAGE holds no manifest");
        return std::nullopt;
    }
    const QByteArray signature = ReadSmallFile(AImage.filePath(TReleaseManifest::SignatureName), TReleaseManifest::MaxSignatureSize, ok);
    // A signature that is missing or too large and one that does not verify get the same reason,
    // since in both cases the release number cannot be believed. Returning here keeps unsigned
    // text away from Parse.
    if (!ok || !AKey.Verify(text, signature)) {
        AWhy = QStringLiteral("the manifest in IMAGE is not signed by key ") + AKey.Id() + QStringLiteral(", so its release is not taken");
        return std::nullopt;
    }
    // A manifest can be signed and still not parse. It then counts as no manifest, and Sign asks
    // for --release.
    try {
        return TReleaseManifest::Parse(text);
    } catch (const ENError& e) {
        AWhy = e.Msg();
        return std::nullopt;
    }
}

// The names of a --files list, "\" between folders; empty lines skipped.
std::optional<QStringList> ReadFileList(const QString& AList)
{
    QFile file;
    // "-" takes the standard input that is already open. Otherwise the comma expression sets the
    // name first and yields the result of open.
    const bool opened = AList == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly) : (file.setFileName(AList), file.open(QIODevice::ReadOnly));
    if (!opened)
        return std::nullopt;
    QStringList names;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Brings a line to the form of the manifest's names: "bin/a.dll" with a CRLF ending
        // becomes "bin\a.dll". Trimming serves only the test for an empty line, so spaces at
        // either end stay part of the name.
        const QString name = QString::fromUtf8(line).remove(u'\r').replace(u'/', u'\\');
        if (!name.trimmed().isEmpty())
            names << name;
    }
    return names;
}

// The private key is saved first: if that throws, the public key file is not touched. The message
// names the id and the two paths only.
int Keygen(const QStringList& AArgs)
{
    if (AArgs.size() != 2)
        return UsageError();
    const TEd25519Key key = TEd25519Key::Generate();
    key.SavePrivate(AArgs[0]);
    key.SavePublic(AArgs[1]);
    Print(stdout, QStringLiteral("key %1: private key %2 (mode 0600), public key %3\n").arg(key.Id(), AArgs[0], AArgs[1]));
    return 0;
}

// Settles the arguments, the release, the expiry and the file list in that order, then builds,
// signs and writes the manifest. The manifest signed before gives both the lower limit of the
// release and the expiry for "keep".
int Sign(const QStringList& AArgs)
{
    QString keyFile, image, expiresText, listFile;
    // Empty until --release is seen; 0 is a valid release and cannot stand for "not given".
    std::optional<qint64> release;
    QStringList scope;
    for (qsizetype i = 0; i < AArgs.size(); ++i) {
        const QString& a = AArgs[i];
        const bool valued = a == QLatin1String("--key") || a == QLatin1String("--release") || a == QLatin1String("--expires")
                            || a == QLatin1String("--scope") || a == QLatin1String("--files");
        // Tested once ahead of the branches, so each of them can take AArgs[++i] without a range
        // check of its own.
        if (valued && i + 1 >= AArgs.size())
            return UsageError(a + QStringLiteral(" needs a value"));
        if (a == QLatin1String("--key")) {
            keyFile = AArgs[++i];
        } else if (a == QLatin1String("--release")) {
            qint64 value = 0;
            if (!TReleaseManifest::ParseRelease(AArgs[++i], value))
                return UsageError(QStringLiteral("the release is a number from 0 to %1, digits only").arg(TReleaseManifest::MaxRelease));
            release = value;
        } else if (a == QLatin1String("--expires")) {
            expiresText = AArgs[++i];
            // Refusing a bad text here is what lets ParseDate be dereferenced further down. An
            // empty value is refused as well, so an empty expiresText later means that the option
            // was not given.
            if (expiresText != QLatin1String("never") && expiresText != QLatin1String("keep") && !ParseDate(expiresText))
                return UsageError(QStringLiteral("--expires takes YYYY-MM-DD, YYYY-MM-DDTHH:MM:SSZ, DAYSd, never or keep"));
        } else if (a == QLatin1String("--scope")) {
            scope << QString(AArgs[++i]).replace(u'/', u'\\');
        } else if (a == QLatin1String("--files")) {
            listFile = AArgs[++i];
        } else if (image.isEmpty() && !a.startsWith(QLatin1String("--"))) {
            // The first argument without "--" is the image; a second one falls through to the
            // error.
            image = a;
        } else {
            return UsageError(QStringLiteral("unexpected argument ") + a);
        }
    }
    if (keyFile.isEmpty() || image.isEmpty())
        return UsageError();
    const TEd25519Key key = TEd25519Key::LoadPrivate(keyFile);
    const QDir dir(image);
    if (!dir.exists()) {
        Print(stderr, QStringLiteral("ksclient-sign: %1: no such folder\n").arg(image));
        return 1;
    }
    // The release number only grows, but only a manifest this key signed tells what it was: a
    // number planted in the folder must not decide the next release.
    QString why;
    const std::optional<TReleaseManifest> before = SignedBefore(dir, key, why);
    // Past this check at least one of before and release is set. The later uses of before->Release
    // when no release was given depend on it.
    if (!before && !release) {
        Print(stderr, QStringLiteral("ksclient-sign: %1; give the release with --release N\n").arg(why.replace(QLatin1String("IMAGE"), image)));
        return 1;
    }
    // An equal number passes: over a signed release 7, --release 7 signs the image again and
    // --release 6 is refused.
    if (before && release && *release < before->Release) {
        Print(stderr, QStringLiteral("ksclient-sign: release %1 is lower than the image's signed release %2\n").arg(*release).arg(before->Release));
        return 1;
    }
    // Guards the + 1 below, which would otherwise go beyond the largest release. It concerns the
    // default only; a number given with --release was checked when it was parsed.
    if (!release && before->Release >= TReleaseManifest::MaxRelease) {
        Print(stderr, QStringLiteral("ksclient-sign: the image's release %1 is the largest clients read; no later release can be signed\n").arg(before->Release));
        return 1;
    }

    // The expiry: the default, a date, none, or the earlier one kept; never one already past.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // An invalid QDateTime stands for "no expiry", both when there is no earlier manifest and when
    // the earlier one never expires. For "never", expires simply stays in that state.
    const QDateTime earlier = before ? before->Expires : QDateTime();
    QDateTime expires;
    QString expiryNote;
    if (expiresText == QLatin1String("never")) {
        expiryNote = earlier.isValid() ? QStringLiteral("never expires (the earlier expiry %1 is dropped)").arg(DateText(earlier)) : QStringLiteral("never expires");
    } else if (expiresText == QLatin1String("keep")) {
        if (!before) {
            Print(stderr, QStringLiteral("ksclient-sign: --expires keep: %1\n").arg(why.replace(QLatin1String("IMAGE"), image)));
            return 1;
        }
        // Copies the earlier state even when it is "no expiry". A kept moment that has passed
        // meanwhile is refused below like a new one.
        expires = earlier;
        expiryNote = earlier.isValid() ? QStringLiteral("expires %1 (the earlier expiry, kept)").arg(DateText(earlier)) : QStringLiteral("never expires (as before, kept)");
    } else {
        const bool byDefault = expiresText.isEmpty();
        // The milliseconds are taken off so that the signed moment is the one DateText prints: now
        // at 12:00:00.250 gives 12:00:00 ninety days later.
        expires = byDefault ? now.addDays(DefaultExpiryDays).addMSecs(-now.time().msec()) : *ParseDate(expiresText);
        expiryNote = QStringLiteral("expires %1").arg(DateText(expires));
        if (byDefault)
            expiryNote += QStringLiteral(" (the default, %1 days; --expires never for none)").arg(DefaultExpiryDays);
        if (earlier.isValid())
            expiryNote += QStringLiteral(" (the earlier expiry %1 is replaced)").arg(DateText(earlier));
    }
    // The same comparison as in Verify, so what is signed here has not expired by that rule.
    // Today's date as YYYY-MM-DD is refused, because it means the midnight UTC that began the day.
    if (expires.isValid() && expires <= now) {
        Print(stderr, QStringLiteral("ksclient-sign: the expiry %1 has passed already\n").arg(DateText(expires)));
        return 1;
    }

    // The entries come from the folder itself. A --files list can only make the run fail; it never
    // adds or drops an entry.
    TReleaseManifest manifest = TReleaseManifest::OfFolder(image);
    if (!listFile.isEmpty()) {
        // The exact list: anything else in the folder is not signed, and nothing listed may lack.
        const std::optional<QStringList> names = ReadFileList(listFile);
        if (!names) {
            Print(stderr, QStringLiteral("ksclient-sign: %1: cannot be read\n").arg(listFile));
            return 1;
        }
        // Problems are counted and not returned at once, so one run reports every name that is
        // wrong in either direction.
        int problems = 0;
        QSet<QString> listed;
        for (const QString& name : *names) {
            listed.insert(name);
            if (!manifest.Find(name)) {
                Print(stderr, QStringLiteral("ksclient-sign: %1: on the list but not in %2\n").arg(name, image));
                ++problems;
            }
        }
        // The other direction, from the folder to the list. The set compares names exactly, so a
        // difference in case alone makes a file count as not listed.
        for (const TManifestEntry& file : manifest.Files())
            if (!listed.contains(file.Name)) {
                Print(stderr, QStringLiteral("ksclient-sign: %1: in %2 but not on the list\n").arg(file.Name, image));
                ++problems;
            }
        if (problems)
            return 1;
    }
    // Without --release the number goes up by one: a signed release 41 gives 42.
    manifest.Release = release ? *release : before->Release + 1;
    manifest.Expires = expires;
    manifest.Scope = scope;
    // These very bytes are parsed, signed and written. Building the text a second time for one of
    // the steps would risk a signature that does not match the file.
    const QByteArray text = manifest.Text();
    // Never sign what a client could not read.
    const TReleaseManifest written = TReleaseManifest::Parse(text);
    const QByteArray signature = key.Sign(text);
    // The signature first: a client that reads between the two writes finds a pair that does not
    // verify, never an unsigned manifest taken for a signed one.
    WriteFileReplacing(dir.filePath(TReleaseManifest::SignatureName), signature);
    // If this write fails, the new signature lies beside the old manifest. SignedBefore then finds
    // no signed release there, and the next run needs --release.
    WriteFileReplacing(dir.filePath(TReleaseManifest::FileName), text);
    // Taken from the manifest as parsed back, so the list shows what a reader of the written file
    // gets.
    for (const TManifestEntry& file : written.Files())
        Print(stdout, QStringLiteral("  %1 %2 %3\n").arg(file.Size).arg(QString::fromLatin1(file.Sha256.toHex()), file.Name));
    for (const QString& mask : manifest.Scope)
        Print(stdout, QStringLiteral("  scope %1\n").arg(mask));
    Print(stdout, QStringLiteral("signed %1: release %2, %3 files, key %4, %5\n")
                      .arg(image)
                      .arg(manifest.Release)
                      .arg(manifest.Files().size())
                      .arg(key.Id(), expiryNote));
    return 0;
}

// Stops at once when the manifest or its signature is lacking or no key matches, since an unsigned
// list proves nothing about the files. After that, problems are counted and all of them reported.
int Verify(const QStringList& AArgs)
{
    QStringList keyFiles;
    QString image;
    for (qsizetype i = 0; i < AArgs.size(); ++i) {
        if (AArgs[i] == QLatin1String("--key")) {
            if (i + 1 >= AArgs.size())
                return UsageError(QStringLiteral("--key needs a value"));
            // Repeated keys add up here, while Sign keeps only the last one given.
            keyFiles << AArgs[++i];
        } else if (image.isEmpty() && !AArgs[i].startsWith(QLatin1String("--"))) {
            image = AArgs[i];
        } else {
            return UsageError(QStringLiteral("unexpected argument ") + AArgs[i]);
        }
    }
    if (keyFiles.isEmpty() || image.isEmpty())
        return UsageError();
    QList<TEd25519Key> keys;
    for (const QString& file : keyFiles)
        keys << TEd25519Key::LoadPublic(file);
    const QDir dir(image);
    bool ok = false;
    const QByteArray text = ReadSmallFile(dir.filePath(TReleaseManifest::FileName), TReleaseManifest::MaxTextSize, ok);
    if (!ok) {
        Print(stderr, QStringLiteral("ksclient-sign: %1: no manifest\n").arg(image));
        return 1;
    }
    const QByteArray signature = ReadSmallFile(dir.filePath(TReleaseManifest::SignatureName), TReleaseManifest::MaxSignatureSize, ok);
    if (!ok) {
        Print(stderr, QStringLiteral("ksclient-sign: %1: no signature\n").arg(image));
        return 1;
    }
    // One matching key is enough. signer points into keys, so that list must not change before the
    // last message prints the signer's id.
    const TEd25519Key* signer = nullptr;
    for (const TEd25519Key& key : keys)
        if (key.Verify(text, signature))
            signer = &key;
    if (!signer) {
        Print(stderr, QStringLiteral("ksclient-sign: %1: the signature is not one of the given keys\n").arg(image));
        return 1;
    }
    const TReleaseManifest manifest = TReleaseManifest::Parse(text);
    int problems = 0;
    // Counted as a problem without returning, so an expired manifest still has its files compared.
    // One without an expiry skips the test.
    if (manifest.Expires.isValid() && manifest.Expires <= QDateTime::currentDateTimeUtc()) {
        Print(stderr, QStringLiteral("ksclient-sign: the manifest expired at %1\n").arg(DateText(manifest.Expires)));
        ++problems;
    }
    // Sizes and hashes are worked out anew from the files, to be held against the signed values.
    const TReleaseManifest actual = TReleaseManifest::OfFolder(image);
    for (const TManifestEntry& file : actual.Files()) {
        const TManifestEntry* listed = manifest.Find(file.Name);
        // Names the listed entry that the file resembles, which tells more than "not in the
        // manifest". The entry itself may be reported as missing by the loop further down.
        if (!listed && manifest.Lookalike(file.Name)) {
            Print(stderr, QStringLiteral("ksclient-sign: %1: listed in the manifest as %2\n").arg(file.Name, manifest.Lookalike(file.Name)->Name));
            ++problems;
        } else if (!listed) {
            Print(stderr, QStringLiteral("ksclient-sign: %1: not in the manifest\n").arg(file.Name));
            ++problems;
        } else if (listed->Size != file.Size || listed->Sha256 != file.Sha256) {
            Print(stderr, QStringLiteral("ksclient-sign: %1: differs from the manifest\n").arg(file.Name));
            ++problems;
        }
    }
    // The loop above sees only files that exist, so a listed file deleted from the image would go
    // unnoticed without this one.
    for (const TManifestEntry& listed : manifest.Files())
        if (!actual.Find(listed.Name)) {
            Print(stderr, QStringLiteral("ksclient-sign: %1: listed in the manifest but missing\n").arg(listed.Name));
            ++problems;
        }
    if (problems)
        return 1;
    Print(stdout, QStringLiteral("verified %1: release %2, %3 files, key %4, %5%6\n")
                      .arg(image)
                      .arg(manifest.Release)
                      .arg(manifest.Files().size())
                      .arg(signer->Id(), manifest.Expires.isValid() ? QStringLiteral("expires ") + DateText(manifest.Expires) : QStringLiteral("never expires"),
                           manifest.Scope.isEmpty() ? QStringLiteral(", scope: the files listed") : QStringLiteral(", scope ") + manifest.Scope.join(u' ')));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return UsageError();
    const QString command = args.takeFirst();
    // Help and version are recognised only as the first argument; after a command they go to that
    // command's own parser.
    if (command == QLatin1String("--help") || command == QLatin1String("/?")) {
        std::fputs(Usage, stdout);
        std::fputs(Help, stdout);
        return 0;
    }
    if (command == QLatin1String("--version")) {
        std::printf("ksclient-sign %s\n", KS_VERSION_TEXT);
        return 0;
    }
    // Errors thrown while loading keys, parsing a manifest or writing files end here with status
    // 1, apart from the status 2 of a wrong command line.
    try {
        if (command == QLatin1String("keygen"))
            return Keygen(args);
        if (command == QLatin1String("sign"))
            return Sign(args);
        if (command == QLatin1String("verify"))
            return Verify(args);
    } catch (const std::exception& e) {
        Print(stderr, QStringLiteral("ksclient-sign: ") + GetErrorText(e) + u'\n');
        return 1;
    }
    // Reached only when no command matched, since each of the three returns from inside the try
    // block.
    return UsageError(QStringLiteral("unknown command ") + command);
}
