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
#include <QStringList>
#include <QTimeZone>

#include <cstdio>
#include <optional>

#ifndef KS_VERSION_TEXT
#define KS_VERSION_TEXT "unknown"
#endif

namespace {

const char Usage[] =
    "usage: ksclient-sign keygen PRIVATE-KEY PUBLIC-KEY\n"
    "       ksclient-sign sign --key PRIVATE-KEY [--release N] [--expires DATE] IMAGE\n"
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
    "  sign     lists every file of IMAGE with its size and SHA-256 and writes the release\n"
    "           manifest ksclient.manifest and its signature ksclient.manifest.sig into IMAGE.\n"
    "           --release N: the release number, at least that of the manifest there already\n"
    "           (default: one more than it, or 1). --expires DATE: the moment after which clients\n"
    "           refuse the manifest, YYYY-MM-DD (midnight UTC) or YYYY-MM-DDTHH:MM:SSZ.\n"
    "  verify   checks that IMAGE's manifest is signed by one of the keys, has not expired, and\n"
    "           lists every file of IMAGE with its size and SHA-256, and nothing else.\n"
    "\n"
    "Exit status: 0 done (verify: the image is sound), 1 a check failed or an error, 2 usage.\n";

void Print(FILE* AStream, const QString& AText)
{
    const QByteArray bytes = AText.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), AStream);
}

int UsageError(const QString& AText = QString())
{
    if (!AText.isEmpty())
        Print(stderr, QStringLiteral("ksclient-sign: ") + AText + u'\n');
    std::fputs(Usage, stderr);
    return 2;
}

QByteArray ReadSmallFile(const QString& APath, qint64 AMax, bool& AOk)
{
    QFile file(APath);
    AOk = file.open(QIODevice::ReadOnly) && file.size() <= AMax;
    return AOk ? file.readAll() : QByteArray();
}

void WriteFileReplacing(const QString& APath, const QByteArray& ABytes)
{
    QSaveFile file(APath);
    if (!file.open(QIODevice::WriteOnly) || file.write(ABytes) != ABytes.size() || !file.commit())
        throw ENError(QStringLiteral("Не удалось записать файл: ") + APath, -1);
}

std::optional<QDateTime> ParseDate(const QString& AText)
{
    QDateTime moment = QDateTime::fromString(AText, Qt::ISODate);
    if (AText.size() == 10) {
        const QDate date = QDate::fromString(AText, Qt::ISODate);
        if (date.isValid())
            return QDateTime(date, QTime(0, 0), Qt::UTC);
        return std::nullopt;
    }
    if (!moment.isValid() || !AText.endsWith(u'Z'))
        return std::nullopt;
    return moment.toUTC();
}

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

int Sign(const QStringList& AArgs)
{
    QString keyFile, image;
    std::optional<qint64> release;
    QDateTime expires;
    for (qsizetype i = 0; i < AArgs.size(); ++i) {
        const QString& a = AArgs[i];
        if ((a == QLatin1String("--key") || a == QLatin1String("--release") || a == QLatin1String("--expires")) && i + 1 >= AArgs.size())
            return UsageError(a + QStringLiteral(" needs a value"));
        if (a == QLatin1String("--key")) {
            keyFile = AArgs[++i];
        } else if (a == QLatin1String("--release")) {
            bool ok = false;
            release = AArgs[++i].toLongLong(&ok);
            if (!ok || *release < 0)
                return UsageError(QStringLiteral("the release is a number of 0 or more"));
        } else if (a == QLatin1String("--expires")) {
            const std::optional<QDateTime> date = ParseDate(AArgs[++i]);
            if (!date)
                return UsageError(QStringLiteral("--expires takes YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ"));
            expires = *date;
        } else if (image.isEmpty() && !a.startsWith(QLatin1String("--"))) {
            image = a;
        } else {
            return UsageError(QStringLiteral("unexpected argument ") + a);
        }
    }
    if (keyFile.isEmpty() || image.isEmpty())
        return UsageError();
    const TEd25519Key key = TEd25519Key::LoadPrivate(keyFile);
    const QDir dir(image);
    // The release number only grows: never below the manifest the image holds already.
    qint64 previous = -1;
    bool ok = false;
    const QByteArray old = ReadSmallFile(dir.filePath(TReleaseManifest::FileName), TReleaseManifest::MaxTextSize, ok);
    if (ok)
        previous = TReleaseManifest::Parse(old).Release;
    if (release && *release < previous) {
        Print(stderr, QStringLiteral("ksclient-sign: release %1 is lower than the image's release %2\n").arg(*release).arg(previous));
        return 1;
    }
    TReleaseManifest manifest = TReleaseManifest::OfFolder(image);
    manifest.Release = release ? *release : previous + 1 > 0 ? previous + 1 : 1;
    manifest.Expires = expires;
    const QByteArray text = manifest.Text();
    const QByteArray signature = key.Sign(text);
    // The signature first: a client that reads between the two writes finds a pair that does not
    // verify, never an unsigned manifest taken for a signed one.
    WriteFileReplacing(dir.filePath(TReleaseManifest::SignatureName), signature);
    WriteFileReplacing(dir.filePath(TReleaseManifest::FileName), text);
    Print(stdout, QStringLiteral("signed %1: release %2, %3 files, key %4%5\n")
                      .arg(image)
                      .arg(manifest.Release)
                      .arg(manifest.Files().size())
                      .arg(key.Id(), expires.isValid() ? QStringLiteral(", expires ") + expires.toString(Qt::ISODate) : QString()));
    return 0;
}

int Verify(const QStringList& AArgs)
{
    QStringList keyFiles;
    QString image;
    for (qsizetype i = 0; i < AArgs.size(); ++i) {
        if (AArgs[i] == QLatin1String("--key")) {
            if (i + 1 >= AArgs.size())
                return UsageError(QStringLiteral("--key needs a value"));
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
    if (manifest.Expires.isValid() && manifest.Expires <= QDateTime::currentDateTimeUtc()) {
        Print(stderr, QStringLiteral("ksclient-sign: the manifest expired at %1\n").arg(manifest.Expires.toString(Qt::ISODate)));
        ++problems;
    }
    const TReleaseManifest actual = TReleaseManifest::OfFolder(image);
    for (const TManifestEntry& file : actual.Files()) {
        const TManifestEntry* listed = manifest.Find(file.Name);
        if (!listed) {
            Print(stderr, QStringLiteral("ksclient-sign: %1: not in the manifest\n").arg(file.Name));
            ++problems;
        } else if (listed->Size != file.Size || listed->Sha256 != file.Sha256) {
            Print(stderr, QStringLiteral("ksclient-sign: %1: differs from the manifest\n").arg(file.Name));
            ++problems;
        }
    }
    for (const TManifestEntry& listed : manifest.Files())
        if (!actual.Find(listed.Name)) {
            Print(stderr, QStringLiteral("ksclient-sign: %1: listed in the manifest but missing\n").arg(listed.Name));
            ++problems;
        }
    if (problems)
        return 1;
    Print(stdout, QStringLiteral("verified %1: release %2, %3 files, key %4\n").arg(image).arg(manifest.Release).arg(manifest.Files().size()).arg(signer->Id()));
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
    if (command == QLatin1String("--help") || command == QLatin1String("/?")) {
        std::fputs(Usage, stdout);
        std::fputs(Help, stdout);
        return 0;
    }
    if (command == QLatin1String("--version")) {
        std::printf("ksclient-sign %s\n", KS_VERSION_TEXT);
        return 0;
    }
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
    return UsageError(QStringLiteral("unknown command ") + command);
}
