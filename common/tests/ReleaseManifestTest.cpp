// Release manifests and their Ed25519 signatures: the text format read strictly, signatures that
// verify only with the key that made them over the very bytes signed, and key files that keep the
// private key private.
#include "common/Ed25519Key.h"
#include "common/NError.h"
#include "common/ReleaseManifest.h"
#include "common/Sha256.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks release manifests from building to reading back, and the Ed25519 keys that sign such
// text. A TReleaseManifest is filled by Add or OfFolder, written by Text and read by Parse; Find
// looks a name up exactly, Lookalike finds one that differs but folds to the same. Keys are
// generated, used to sign and verify, and taken through private and public key files. Refusals
// come as ENError, which ErrorOf turns into text for the tests to compare, and files are written
// only under a QTemporaryDir.
QByteArray Hex64(char AFill)
{
    return QByteArray(64, AFill);
}

// Gives the message of the ENError raised, or an empty string if the call ended normally. An
// exception of another type passes through and fails the test.
QString ErrorOf(const std::function<void()>& ACall)
{
    try {
        ACall();
    } catch (const ENError& e) {
        return e.Msg();
    }
    return QString();
}

// Makes the parent folders first, so a name such as MODULES/sub/forms.bpl works in an empty
// folder. ASSERT_TRUE leaves only this function, and the caller goes on. The file is flushed and
// closed when f goes out of scope.
void WriteFile(const QString& APath, const QByteArray& ABytes)
{
    QDir().mkpath(QFileInfo(APath).path());
    QFile f(APath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ABytes);
}

} // namespace

TEST(ReleaseManifest, TextReadsBackAsWritten)
{
    TReleaseManifest manifest;
    manifest.Release = 202612180001;
    manifest.Expires = QDateTime(QDate(2027, 1, 31), QTime(12, 30), Qt::UTC);
    manifest.Add({QStringLiteral("MODULES\\Отчеты.bpl"), 3, TSha256::Of("abc")});
    // An empty file is a valid entry: size 0 and the digest of no bytes.
    manifest.Add({QStringLiteral("ClientHost"), 0, TSha256::Of("")});
    const QByteArray text = manifest.Text();
    // The first file line has size 0, which is ClientHost, although it was added second: the text
    // does not keep the order of adding.
    EXPECT_TRUE(text.startsWith("KSCLIENT-MANIFEST 1\nrelease 202612180001\nexpires 2027-01-31T12:30:00Z\nfile 0 "));
    const TReleaseManifest back = TReleaseManifest::Parse(text);
    EXPECT_EQ(back.Release, manifest.Release);
    EXPECT_EQ(back.Expires, manifest.Expires);
    ASSERT_EQ(back.Files().size(), 2);
    // Names match as listed ("/" read as "\\"); another spelling is only a look-alike.
    const TManifestEntry* entry = back.Find(QStringLiteral("MODULES/Отчеты.bpl"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(back.Find(QStringLiteral("modules/отчеты.BPL")), nullptr);
    EXPECT_EQ(back.Lookalike(QStringLiteral("modules/отчеты.BPL")), entry);
    // A name listed exactly is not its own look-alike, so a caller can tell an exact match from a
    // near one.
    EXPECT_EQ(back.Lookalike(QStringLiteral("MODULES\\Отчеты.bpl")), nullptr);
    EXPECT_EQ(entry->Size, 3);
    EXPECT_EQ(entry->Sha256, TSha256::Of("abc"));
    // Parsing and writing again must give the same bytes, because a signature covers bytes and not
    // meaning.
    EXPECT_EQ(back.Text(), text);
}

// Version 2 carries the signed scope; a manifest without one stays version 1, which every
// reader takes.
TEST(ReleaseManifest, ScopeMakesVersionTwoAndReadsBack)
{
    TReleaseManifest manifest;
    manifest.Release = TReleaseManifest::MaxRelease;
    manifest.Add({QStringLiteral("a.bpl"), 1, TSha256::Of("a")});
    EXPECT_TRUE(manifest.Text().startsWith("KSCLIENT-MANIFEST 1\n"));
    manifest.Scope = QStringList{QStringLiteral("*.BPL"), QStringLiteral("MODULES\\*.*")};
    const QByteArray text = manifest.Text();
    // The scope lines keep their order and stand between the release and the files; there is no
    // expires line because Expires was not set.
    EXPECT_TRUE(text.startsWith("KSCLIENT-MANIFEST 2\nrelease 999999999999999999\nscope *.BPL\nscope MODULES\\*.*\nfile 1 ")) << text.constData();
    const TReleaseManifest back = TReleaseManifest::Parse(text);
    EXPECT_EQ(back.Scope, manifest.Scope);
    EXPECT_EQ(back.Release, TReleaseManifest::MaxRelease);
    EXPECT_EQ(back.Text(), text);
}

// Names that case or Unicode folding makes one (the Kelvin sign, the long s, fullwidth letters)
// cannot both be listed, and one is the other's look-alike.
TEST(ReleaseManifest, FoldedLookalikesAreOneName)
{
    TReleaseManifest manifest;
    manifest.Add({QStringLiteral("ClientHost"), 1, TSha256::Of("a")});
    manifest.Add({QStringLiteral("kernel.bpl"), 1, TSha256::Of("a")});
    // Folding turns U+017F into s, U+212A into k and U+FF54 into t, so each row becomes clienthost
    // or kernel.bpl. The fullwidth letter needs compatibility normalization as well, since case
    // folding alone leaves it as it is.
    const struct {
        const char* Case;
        QString Name;
    } cases[] = {
        {"upper case", QStringLiteral("CLIENTHOST")},
        {"long s", QStringLiteral("ClientHo\u017Ft")},
        {"Kelvin sign", QStringLiteral("\u212Aernel.bpl")},
        {"fullwidth letter", QStringLiteral("ClientHos\uFF54")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manifest.Find(c.Name), nullptr) << c.Case;
        EXPECT_NE(manifest.Lookalike(c.Name), nullptr) << c.Case;
        // Add works on a temporary copy, so no row can change the manifest the next rows are
        // checked against.
        EXPECT_FALSE(ErrorOf([&] { TReleaseManifest(manifest).Add({c.Name, 1, TSha256::Of("b")}); }).isEmpty()) << c.Case;
    }
    qint64 release = 0;
    // Eighteen nines is the largest release taken. The next number, with nineteen digits, would
    // still fit a qint64, so its refusal below is a rule of the format and not an overflow.
    EXPECT_TRUE(TReleaseManifest::ParseRelease(u"999999999999999999", release));
    // The last string is an Arabic-Indic five: a digit to Unicode, but only ASCII digits count
    // here.
    for (const char16_t* bad : {u"1000000000000000000", u"+5", u" 5", u"05", u"", u"٥"})
        EXPECT_FALSE(TReleaseManifest::ParseRelease(bad, release)) << QString::fromUtf16(bad).toStdString();
}

TEST(ReleaseManifest, AnythingButTheExactFormatIsDamaged)
{
    const QByteArray sha = Hex64('a');
    const QByteArray good = "KSCLIENT-MANIFEST 1\nrelease 7\nfile 3 " + sha + " a.bpl\n";
    // The rows below are built from this text or its parts, so it must parse, or they would fail
    // for a reason other than the one they name.
    ASSERT_NO_THROW(TReleaseManifest::Parse(good));
    // replace() changes its object in place, hence the copy of good in the rows that use it. Rows
    // about a misplaced or bad scope first raise the version to 2, so that the version is not what
    // gets them refused.
    const struct {
        const char* Case;
        QByteArray Text;
    } cases[] = {
        {"no last line end", good.chopped(1)},
        {"CR LF line ends", QByteArray(good).replace("\n", "\r\n")},
        {"other format version", QByteArray(good).replace("MANIFEST 1", "MANIFEST 3")},
        {"signed release", QByteArray(good).replace("release 7", "release -7")},
        {"release with a leading zero", QByteArray(good).replace("release 7", "release 07")},
        {"no release", "KSCLIENT-MANIFEST 1\nfile 3 " + sha + " a.bpl\n"},
        {"expiry without its zone", QByteArray(good).replace("release 7\n", "release 7\nexpires 2027-01-01T00:00:00\n")},
        {"expiry after the files", good + "expires 2027-01-01T00:00:00Z\n"},
        {"upper-case digest", QByteArray(good).replace(sha, Hex64('A'))},
        {"short digest", QByteArray(good).replace(sha, sha.left(63))},
        {"empty name", QByteArray(good).replace(" a.bpl", " ")},
        {"name leaves the folder", QByteArray(good).replace("a.bpl", "..\\a.bpl")},
        {"name with a drive", QByteArray(good).replace("a.bpl", "C:\\a.bpl")},
        {"name with a slash", QByteArray(good).replace("a.bpl", "sub/a.bpl")},
        {"same name twice, case aside", good + "file 3 " + sha + " A.BPL\n"},
        {"name not UTF-8", QByteArray(good).replace("a.bpl", "a\xff.bpl")},
        {"empty line", good + "\n"},
        {"release beyond the range", QByteArray(good).replace("release 7", "release 1000000000000000000")},
        {"scope in version 1", QByteArray(good).replace("release 7\n", "release 7\nscope *.bpl\n")},
        {"version 2 without a scope", QByteArray(good).replace("MANIFEST 1", "MANIFEST 2")},
        {"scope after the files", QByteArray(good).replace("MANIFEST 1", "MANIFEST 2").replace("release 7\n", "release 7\nscope *.bpl\n") + "scope *.so\n"},
        {"scope leaves the folder", QByteArray(good).replace("MANIFEST 1", "MANIFEST 2").replace("release 7\n", "release 7\nscope ..\\*.*\n")},
        {"look-alike name listed twice", good + "file 3 " + sha + " a.bp\xef\xbd\x8c\n"},
    };
    // Only the common prefix is compared; the reason that follows it is left open.
    for (const auto& c : cases)
        EXPECT_TRUE(ErrorOf([&] { TReleaseManifest::Parse(c.Text); }).startsWith(QStringLiteral("Манифест выпуска поврежден: "))) << c.Case;
}

TEST(ReleaseManifest, FolderListsEveryFileButItsOwnAndTheTransactions)
{
    QTemporaryDir dir;
    WriteFile(dir.filePath(QStringLiteral("ClientHost")), "client");
    WriteFile(dir.filePath(QStringLiteral("MODULES/sub/forms.bpl")), "forms");
    WriteFile(dir.filePath(QStringLiteral("core.bpl.~new")), "left by a run");
    WriteFile(dir.filePath(TReleaseManifest::FileName), "old manifest");
    WriteFile(dir.filePath(TReleaseManifest::SignatureName), "old signature");
    const TReleaseManifest manifest = TReleaseManifest::OfFolder(dir.path());
    // Five files were written and two are listed: the manifest, its signature and the .~new file
    // stay out.
    ASSERT_EQ(manifest.Files().size(), 2);
    // Entries carry the path below the folder with backslashes, whatever separator the disk uses.
    const TManifestEntry* forms = manifest.Find(QStringLiteral("MODULES\\sub\\forms.bpl"));
    ASSERT_NE(forms, nullptr);
    EXPECT_EQ(forms->Size, 5);
    EXPECT_EQ(forms->Sha256, TSha256::Of("forms"));
    // A FIFO is never read (it would block): the listing fails naming it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe.bpl"))).constData(), 0600), 0);
    EXPECT_TRUE(ErrorOf([&] { TReleaseManifest::OfFolder(dir.path()); }).contains(QStringLiteral("pipe.bpl")));
}

TEST(Ed25519Key, SignatureVerifiesOnlyWithItsKeyOverTheSignedBytes)
{
    const TEd25519Key key = TEd25519Key::Generate();
    const TEd25519Key other = TEd25519Key::Generate();
    const QByteArray text = "KSCLIENT-MANIFEST 1\nrelease 1\n";
    const QByteArray signature = key.Sign(text);
    // An Ed25519 signature has a fixed length of 64 bytes. The test stops here otherwise, because
    // byte 10 is changed below.
    ASSERT_EQ(signature.size(), 64);
    EXPECT_TRUE(key.Verify(text, signature));
    EXPECT_FALSE(other.Verify(text, signature));
    QByteArray changed = text;
    // The last byte is the line end, so size() - 2 is the digit: release 1 becomes release 2 with
    // the length unchanged.
    changed[changed.size() - 2] = '2';
    EXPECT_FALSE(key.Verify(changed, signature));
    QByteArray flipped = signature;
    // XOR with 1 turns over one bit and so always changes the byte; a fixed value could by chance
    // equal the one already there.
    flipped[10] = char(flipped[10] ^ 1);
    EXPECT_FALSE(key.Verify(text, flipped));
    // A signature of the wrong length is answered with false, like a wrong one, not with an
    // exception.
    EXPECT_FALSE(key.Verify(text, signature.left(63)));
    EXPECT_NE(key.Id(), other.Id());
}

TEST(Ed25519Key, KeyFilesKeepThePrivateKeyPrivate)
{
    QTemporaryDir dir;
    const QString privateFile = dir.filePath(QStringLiteral("publisher.key"));
    const QString publicFile = dir.filePath(QStringLiteral("publisher.pub"));
    const TEd25519Key key = TEd25519Key::Generate();
    key.SavePrivate(privateFile);
    key.SavePublic(publicFile);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(privateFile).constData(), &st), 0);
    // The mask drops the file type bits from st_mode; 0600 leaves reading and writing to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Never written over: a second key pair must not destroy the first one's secret.
    const QByteArray before = [&] { QFile f(privateFile); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    EXPECT_TRUE(ErrorOf([&] { TEd25519Key::Generate().SavePrivate(privateFile); }).contains(privateFile));
    const QByteArray after = [&] { QFile f(privateFile); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    // The error alone would not prove the file whole, since opening it for writing could have
    // emptied it before the failure.
    EXPECT_EQ(before, after);

    const QByteArray text = "signed";
    const TEd25519Key loadedPrivate = TEd25519Key::LoadPrivate(privateFile);
    const TEd25519Key loadedPublic = TEd25519Key::LoadPublic(publicFile);
    // Signing with one loaded file and verifying with the other shows that both halves survive
    // being saved, and still belong together.
    EXPECT_TRUE(loadedPublic.Verify(text, loadedPrivate.Sign(text)));
    EXPECT_EQ(loadedPublic.Id(), key.Id());
    // A key loaded from the public file cannot sign, and it raises instead of returning an empty
    // signature.
    EXPECT_FALSE(ErrorOf([&] { loadedPublic.Sign(text); }).isEmpty());
    // A client is never handed the secret by mistake, nor a file that is no key.
    EXPECT_TRUE(ErrorOf([&] { TEd25519Key::LoadPublic(privateFile); }).contains(QStringLiteral("закрытый ключ")));
    // The BEGIN and END lines are well formed, so the refusal has to come from what stands between
    // them.
    WriteFile(dir.filePath(QStringLiteral("junk.pub")), "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    EXPECT_FALSE(ErrorOf([&] { TEd25519Key::LoadPublic(dir.filePath(QStringLiteral("junk.pub"))); }).isEmpty());
    // A key file that cannot be read is refused with the system's reason; a FIFO does not block.
    EXPECT_TRUE(ErrorOf([&] { TEd25519Key::LoadPublic(dir.filePath(QStringLiteral("missing.pub"))); }).contains(QString::fromLocal8Bit(std::strerror(ENOENT))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe.pub"))).constData(), 0600), 0);
    // The FIFO has no writer, so an ordinary blocking open for reading would hang the test here.
    EXPECT_TRUE(ErrorOf([&] { TEd25519Key::LoadPublic(dir.filePath(QStringLiteral("pipe.pub"))); }).contains(QStringLiteral("это не обычный файл")));
    // Root is not held back by permission bits, so chmod to 0 would not produce EACCES and the
    // check is skipped.
    if (::geteuid() != 0) {
        ::chmod(QFile::encodeName(publicFile).constData(), 0);
        EXPECT_TRUE(ErrorOf([&] { TEd25519Key::LoadPublic(publicFile); }).contains(QString::fromLocal8Bit(std::strerror(EACCES))));
    }
}
