// The update from a shared folder with a signed release: a share whose files, manifest or
// signature are not the publisher's is refused before the commit with the installation as it was;
// the untampered share, also after a key roll-over, updates.
#include "updater/engines/ClientUpdateUtils.h"
#include "updater/engines/ReleaseCheck.h"
#include "updater/tests/SignedImage.h"

#include "common/Ed25519Key.h"
#include "common/NError.h"
#include "common/ReleaseManifest.h"
#include "updater/params/Updater_Params.h"
#include "updater/transaction/UpdaterTransaction.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace TestFiles;

namespace {

const char* const Resources = R"(<RESOURCELIST><RESOURCE>
  <RESOURCE NAME="CLIENT" REQUIRED="1"><ITEM><ITEM PATH="CLIENTHOST"/><ITEM PATH="*.SO"/><ITEM PATH="*.BPL"/><ITEM PATH="MODULES\*.*"/></ITEM></RESOURCE>
</RESOURCE></RESOURCELIST>)";

// The installation as "path=content", without the copies a rolled-back run keeps for the next.
QStringList Installed(const QString& AFolder)
{
    QStringList files = Snapshot(AFolder);
    files.removeIf([](const QString& AEntry) { return AEntry.section(u'=', 0, 0).endsWith(QLatin1String(".~new")); });
    return files;
}

} // namespace

// The cases of a table reach into the fixture, so it is open.
class SignedShare : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(FShare.isValid() && FInstall.isValid());
        Share = FShare.path();
        Install = FInstall.path();
        Params.SetResData(QString::fromUtf8(Resources));
        // Times apart, as size and time decide what the share update copies.
        for (const char* name : {"srvlink.so", "CLIENTHOST", "a.bpl", "MODULES/forms.bpl"})
            SetTime(Write(Share, name, QByteArray(name).replace("srvlink.so", "corba") + " 2"), Time(1, 10));
        SetTime(Write(Install, "srvlink.so", "corba 2"), Time(1, 10));
        SetTime(Write(Install, "CLIENTHOST", "CLIENTHOST 1"), Time(1, 1));
        Write(Install, "old.bpl", "old");
        Write(Install, "notes.txt", "not the client's");
        SignFolder(Share, Key, 5);
    }
    void TearDown() override { TUpdaterTransaction::GlobalFreeInstance(); }

    // Runs the update with a check that trusts AKeys and accepted AAccepted last; the refusal's
    // text, or empty when the update went through.
    QString Update(const QList<TEd25519Key>& AKeys, qint64 AAccepted = -1)
    {
        ComPtr<TUpdateFromShare> engine(new TUpdateFromShare(Params, Share, false));
        engine->SetExePath(Install);
        engine->SetReleaseCheck(std::make_unique<TReleaseCheck>(AKeys, AAccepted, [this](qint64 ARelease) { Remembered = ARelease; }));
        try {
            engine->Update({"CLIENT"});
        } catch (const ENError& e) {
            EXPECT_EQ(e.Code(), -1);
            return e.Msg();
        }
        return QString();
    }

    QTemporaryDir FShare, FInstall;
    QString Share, Install;
    TUpdaterParams Params;
    TEd25519Key Key = TEd25519Key::Generate();
    qint64 Remembered = -1;
};

TEST_F(SignedShare, PublishersReleaseUpdatesAndIsRemembered)
{
    EXPECT_EQ(Update({Key}, 4).toStdString(), "");
    EXPECT_EQ(Installed(Install).filter(QRegularExpression("^(CLIENTHOST|a.bpl|MODULES/forms.bpl|old.bpl)=")),
              QStringList({"CLIENTHOST=CLIENTHOST 2", "MODULES/forms.bpl=MODULES/forms.bpl 2", "a.bpl=a.bpl 2"}));
    EXPECT_EQ(Remembered, 5);
}

// Each attack on the share is refused with a line that names the file and the reason; nothing
// of the installation changes and nothing is remembered.
TEST_F(SignedShare, AttacksAreRefusedWithTheInstallationUnchanged)
{
    const TEd25519Key stranger = TEd25519Key::Generate();
    const struct {
        const char* Case;
        std::function<void(SignedShare&)> Attack;
        qint64 Accepted;
        const char* Refusal;
    } cases[] = {
        {"file changed after signing", [](SignedShare& T) { Write(T.Share, "a.bpl", "a.bpl 3"); }, -1,
         "Файл a.bpl не совпадает с подписанным манифестом выпуска: другая сумма SHA-256"},
        {"manifest missing", [](SignedShare& T) { QFile::remove(T.Share + "/" + TReleaseManifest::FileName); }, -1,
         "Источник обновления не содержит подписанного манифеста выпуска ksclient.manifest"},
        {"signature missing", [](SignedShare& T) { QFile::remove(T.Share + "/" + TReleaseManifest::SignatureName); }, -1,
         "Источник обновления не содержит подписи манифеста выпуска ksclient.manifest.sig"},
        {"signed by an unknown key", [&](SignedShare& T) { SignFolder(T.Share, stranger, 5); }, -1,
         "Подпись манифеста выпуска ksclient.manifest не подтверждается ни одним доверенным ключом"},
        {"manifest edited after signing",
         [](SignedShare& T) {
             QByteArray text = Read(T.Share + "/" + TReleaseManifest::FileName);
             Write(T.Share, TReleaseManifest::FileName, text.replace("release 5", "release 9"));
         },
         -1, "Подпись манифеста выпуска ksclient.manifest не подтверждается ни одним доверенным ключом"},
        {"older release replayed", [](SignedShare&) {}, 6, "Манифест выпуска ksclient.manifest устарел: выпуск 5 старше принятого ранее выпуска 6"},
        {"manifest expired", [](SignedShare& T) { SignFolder(T.Share, T.Key, 5, QDateTime::currentDateTimeUtc().addSecs(-60)); }, -1,
         "Манифест выпуска ksclient.manifest устарел: срок его действия истек"},
        // Release 6 changes a.bpl; its file is put beside release 5's manifest.
        {"files of two releases mixed", [](SignedShare& T) { MixReleases(T.Share, T.Key, "a.bpl", "a.bpl 6", 6); }, -1, "Файл a.bpl не совпадает с подписанным манифестом выпуска: другая сумма SHA-256"},
        {"file added to the share", [](SignedShare& T) { Write(T.Share, "planted.bpl", "planted"); }, -1,
         "Файл planted.bpl не указан в подписанном манифесте выпуска"},
        {"file larger than the manifest says", [](SignedShare& T) { Write(T.Share, "a.bpl", "a.bpl 2 and more"); }, -1,
         "Файл a.bpl не совпадает с подписанным манифестом выпуска: размер 16 байт, а в манифесте 7"},
        {"file withheld from the share", [](SignedShare& T) { QFile::remove(T.Share + "/MODULES/forms.bpl"); }, -1,
         "Файл MODULES\\forms.bpl из подписанного манифеста выпуска отсутствует в установке"},
        {"local file of the same size and time, other bytes",
         [](SignedShare& T) {
             Write(T.Install, "a.bpl", "a.bpl X");
             TDateTime time = 0;
             ASSERT_TRUE(Platform::GetLastWriteTime(T.Share + "/a.bpl", time));
             SetTime(T.Install + "/a.bpl", time);
         },
         -1, "Файл a.bpl установки не совпадает с подписанным манифестом выпуска"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TearDown();
        FShare.remove();
        FInstall.remove();
        FShare = QTemporaryDir();
        FInstall = QTemporaryDir();
        SetUp();
        c.Attack(*this);
        const QStringList before = Installed(Install);
        Remembered = -1;
        const QString refusal = Update({Key}, c.Accepted);
        EXPECT_TRUE(refusal.startsWith(QString::fromUtf8(c.Refusal))) << refusal.toStdString();
        EXPECT_FALSE(refusal.contains(u'\n')) << refusal.toStdString();
        EXPECT_EQ(Installed(Install), before);
        EXPECT_EQ(Remembered, -1);
    }
}

TEST_F(SignedShare, KeyRolledOverPasses)
{
    const TEd25519Key next = TEd25519Key::Generate();
    SignFolder(Share, next, 6);
    EXPECT_EQ(Update({Key, next}, 5).toStdString(), "");
    EXPECT_EQ(Remembered, 6);
    SetTime(Write(Share, "a.bpl", "a.bpl 7"), Time(1, 11));
    SignFolder(Share, next, 7);
    EXPECT_EQ(Update({next}, 6).toStdString(), "");
    EXPECT_EQ(Read(Install + "/a.bpl"), "a.bpl 7");
    EXPECT_EQ(Remembered, 7);
}

// The installation the commit leaves is checked whole: every local file the share update keeps
// (equal to the share's by size and time) but whose bytes are not the release's is named, one
// line each.
TEST_F(SignedShare, EveryFileLeftWantingIsNamed)
{
    for (const char* name : {"a.bpl", "MODULES/forms.bpl"}) {
        QByteArray bytes = Read(Share + "/" + name);
        bytes[0] = 'X';
        Write(Install, name, bytes);
        TDateTime time = 0;
        ASSERT_TRUE(Platform::GetLastWriteTime(Share + "/" + name, time));
        SetTime(Install + "/" + name, time);
    }
    const QStringList before = Installed(Install);
    EXPECT_EQ(Update({Key}).toStdString(), "Файл a.bpl установки не совпадает с подписанным манифестом выпуска\n"
                             "Файл MODULES\\forms.bpl установки не совпадает с подписанным манифестом выпуска");
    EXPECT_EQ(Installed(Install), before);
}

TEST(ReleaseCheck, MaskCoversNamesAsTheInventoryTakesThem)
{
    const QStringList masks{"CLIENTHOST", "*.BPL", "MODULES\\*.*"};
    const struct {
        const char* Name;
        bool Covered;
    } cases[] = {
        {"clienthost", true}, {"a.bpl", true},         {"MODULES\\x.dat", true},  {"modules\\sub", true},
        {"MODULES", true},    {"MODULES\\sub\\x.dat", false}, {"a.dat", false}, {"SUB\\a.bpl", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TReleaseCheck::MaskCovers(masks, QString::fromUtf8(c.Name)), c.Covered) << c.Name;
}
