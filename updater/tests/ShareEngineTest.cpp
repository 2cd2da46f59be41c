// The update from a shared folder end to end on real folders, with faults forced for real, and the
// engine base's class services.
#include "updater/engines/ClientUpdateUtils.h"
#include "updater/inventory/ClientUpdateClasses.h"
#include "updater/tests/TestFiles.h"

#include "common/BootLog.h"
#include "common/Identity.h"
#include "common/NError.h"
#include "common/XMLPr.h"
#include "updater/params/Updater_Params.h"
#include "platform/Names.h"
#include "platform/Process.h"
#include "startup/KsParamStr.h"
#include "updater/transaction/UpdaterTransaction.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QScopeGuard>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestFiles;

namespace {

const char* const ResourceDescription = R"(<RESOURCELIST CAPTION="Список ресурсов"><RESOURCE>
  <RESOURCE NAME="INI" CAPTION="Конфигурация подключения" REQUIRED="0"><ITEM><ITEM PATH="*.INI"/></ITEM></RESOURCE>
  <RESOURCE NAME="UPDATER" CAPTION="Обновление клиентской части" REQUIRED="1"><ITEM><ITEM PATH="UPDATER"/></ITEM></RESOURCE>
  <RESOURCE NAME="CLIENT" CAPTION="Клиентское приложение" REQUIRED="1"><ITEM>
    <ITEM PATH="CLIENTHOST"/><ITEM PATH="*.SO"/><ITEM PATH="*.BPL"/><ITEM PATH=""/><ITEM PATH="lib\*\*.*"/><ITEM PATH="*.bpl"/>
  </ITEM></RESOURCE>
  <NOTE NAME="CLIENT"><ITEM><ITEM PATH="*.NOTE"/></ITEM></NOTE>
</RESOURCE></RESOURCELIST>)";

qint64 Inode(const QString& APath)
{
    struct stat st {};
    return ::stat(APath.toUtf8().constData(), &st) == 0 ? qint64(st.st_ino) : -1;
}

// The message of the ENError a call raises (code -1), or an empty text.
template <typename F>
QString ErrorOf(F&& ACall)
{
    try {
        ACall();
    } catch (const ENError& e) {
        EXPECT_EQ(e.Code(), -1);
        return e.Msg();
    }
    return QString();
}

} // namespace

// A share (reference copy) and an installation, both in temporary folders.
class ShareUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FShare.isValid() && FInstall.isValid());
        Share = FShare.path();
        Install = FInstall.path();
        Params.SetResData(QString::fromUtf8(ResourceDescription));

        Shared("srvlink.so", "corba 2", Time(1, 9));
        Shared("CLIENTHOST", "client 2", Time(1, 10, 123));
        Shared("a.bpl", "a 2", Time(1, 11, 7));
        Shared("same.bpl", "same size, other bytes", Time(1, 12));
        Shared("lib/sub/x.dat", "x 2", Time(1, 13, 999));
        Shared("UPDATER", "updater 2", Time(1, 14));
        Shared("settings.ini", "share settings", Time(1, 15));

        LayOutInstallation(Install);
    }
    void TearDown() override
    {
        TUpdaterTransaction::GlobalFreeInstance();
    }

    void LayOutInstallation(const QString& AFolder)
    {
        const std::tuple<const char*, QByteArray, TDateTime> files[] = {
            {"srvlink.so", "corba 2", Time(1, 9)},        {"CLIENTHOST", "client 1", Time(1, 10, 122)},
            {"a.bpl", "a 1", Time(1, 11, 6)},             {"same.bpl", "same size, OLD!! bytes", Time(1, 12)},
            {"old.bpl", "old", Time(1, 1)},               {"lib/gone.txt", "gone", Time(1, 1)},
            {"UPDATER", "updater 1", Time(1, 1)},         {"settings.ini", "my settings", Time(1, 1)},
            {"notes.txt", "not a resource file", Time(1, 1)},
        };
        for (const auto& [name, content, time] : files)
            SetTime(Write(AFolder, name, content), time);
    }

    void Shared(const char* AName, const QByteArray& AContent, TDateTime ATime) { SetTime(Write(Share, AName, AContent), ATime); }

    ComPtr<TUpdateFromShare> Engine(const QString& AShare)
    {
        ComPtr<TUpdateFromShare> engine(new TUpdateFromShare(Params, AShare, false));
        engine->SetExePath(Install);
        return engine;
    }
    ComPtr<TUpdateFromShare> Engine() { return Engine(Share); }

    // The installation as it must look after a completed update of "CLIENT".
    QStringList Updated() const
    {
        return {"CLIENTHOST=client 2",     "UPDATER=updater 1", "a.bpl=a 2",
                "lib/sub/x.dat=x 2",       "notes.txt=not a resource file",
                "same.bpl=same size, OLD!! bytes", "settings.ini=my settings", "srvlink.so=corba 2"};
    }

    QTemporaryDir FShare, FInstall;
    QString Share, Install;
    TUpdaterParams Params; // only its resource description is read
};

TEST_F(ShareUpdate, CopiesReplacesDeletesAndLeavesOtherResourcesAlone)
{
    ComPtr<TUpdateFromShare> engine = Engine();
    EXPECT_EQ(engine->GetRequiredResources(), QStringList({"UPDATER", "CLIENT"}));
    EXPECT_TRUE(engine->HasChanges());
    EXPECT_EQ(Snapshot(Install).size(), 9); // asking changed nothing

    engine->Update({"CLIENT"});
    EXPECT_EQ(Snapshot(Install), Updated());
    // Copies keep the share's last-write time to the millisecond.
    for (const char* name : {"CLIENTHOST", "a.bpl", "lib/sub/x.dat"}) {
        TDateTime shareTime = 0, localTime = 0;
        ASSERT_TRUE(Platform::GetLastWriteTime(Share + "/" + name, shareTime));
        ASSERT_TRUE(Platform::GetLastWriteTime(Install + "/" + name, localTime));
        EXPECT_EQ(localTime, shareTime) << name;
    }
    // Now in step for CLIENT; UPDATER still differs.
    std::vector<std::pair<QString, int>> visits;
    auto record = [&](const QString& APath, int AAction) { visits.emplace_back(APath, AAction); };
    engine->ForEachChange(engine->GetResourceMasks({"CLIENT"}), record);
    EXPECT_TRUE(visits.empty());
    engine->ForEachChange(engine->GetResourceMasks({"UPDATER", "CLIENT"}), record);
    EXPECT_EQ(visits, (std::vector<std::pair<QString, int>>{{"UPDATER", 0}}));
}

TEST_F(ShareUpdate, ChangesAreVisitedCopiesFirstInSortedOrder)
{
    std::vector<std::pair<QString, int>> visits;
    Engine()->ForEachChange({"*.BPL", "CLIENTHOST", "lib\\*\\*.*", "*.bpl"}, [&](const QString& APath, int AAction) { visits.emplace_back(APath, AAction); });
    EXPECT_EQ(visits, (std::vector<std::pair<QString, int>>{
                          {"a.bpl", 0}, {"CLIENTHOST", 0}, {"lib\\sub\\x.dat", 0}, {"lib\\gone.txt", 1}, {"old.bpl", 1}}));
}

TEST_F(ShareUpdate, MasksOfTheNamedResources)
{
    ComPtr<TUpdateFromShare> engine = Engine();
    EXPECT_EQ(engine->GetResourceMasks({"client", "ini", "absent"}), QStringList({"*.INI", "CLIENTHOST", "*.SO", "*.BPL", "lib\\*\\*.*"}));
    EXPECT_TRUE(engine->GetResourceMasks({}).isEmpty());
    Params.SetResData(R"(<RESOURCELIST><RESOURCE><RESOURCE NAME="X" REQUIRED="1"/></RESOURCE></RESOURCELIST>)");
    EXPECT_THROW(Engine()->GetResourceMasks({"X"}), Exception);
    Params.SetResData("not xml");
    EXPECT_THROW(Engine(), Exception);
}

TEST_F(ShareUpdate, ShareThatCannotServe)
{
    const QString missing = Share + "/absent";
    EXPECT_EQ(ErrorOf([&] { Engine(missing)->HasChanges(); }), "Указанный путь: " + missing + " не доступен. ");
    QFile::remove(Share + "/srvlink.so");
    EXPECT_EQ(ErrorOf([&] { Engine()->Update({"CLIENT"}); }), "Папка: " + Share + " не содержит необходимых файлов.");
    Shared("srvlink.so", "corba 2", Time(1, 9));
    EXPECT_EQ(ErrorOf([&] { Engine()->ForEachChange({"*.none"}, [](const QString&, int) {}); }),
              "Папка: " + Share + " не содержит необходимых файлов.");
    EXPECT_EQ(Snapshot(Install).size(), 9);
}

TEST_F(ShareUpdate, SharePathIsNormalised)
{
    ComPtr<TUpdateFromShare> engine = Engine(Share + "//");
    EXPECT_EQ(engine->UpdatePath(), Platform::FromNativePath(Share));
    EXPECT_EQ(engine->GetEngineParams(), "/UPDATESHAREPATH:" + Platform::FromNativePath(Share));
    engine->Update({"CLIENT"});
    EXPECT_EQ(Snapshot(Install), Updated());
}

// A share file whose name would lead out of the installation folder (a backslash is an ordinary
// character in a file name here) is refused before any file is touched.
TEST_F(ShareUpdate, NameLeavingTheInstallationIsRefused)
{
    QFile outside(Share + "/..\\escape.bpl"); // one name: the backslash is part of it
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("outside");
    outside.close();
    const QStringList before = Snapshot(Install);
    EXPECT_EQ(ErrorOf([&] { Engine()->Update({"CLIENT"}); }), "Недопустимое имя файла: ..\\escape.bpl");
    EXPECT_EQ(Snapshot(Install), before);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(Install).path() + "/escape.bpl"));
}

struct TFault {
    const char* Name;
    std::function<void(const QString& AInstall)> Make;
    const char* Message; // after "Не удалось ... файл: "
};

// A fault in the middle of an update leaves every original file with its content; once the fault
// is gone a second run reuses the new copies left by the first and completes.
TEST_F(ShareUpdate, FaultInTheMiddleRollsBackAndTheNextRunCompletes)
{
    Shared("m.bpl", "m 2", Time(1, 16));
    Shared("z.bpl", "z 2", Time(1, 17));
    const TFault faults[] = {
        {"backup name taken by a folder: the target cannot be moved aside",
         [](const QString& AInstall) {
             Write(AInstall, "m.bpl", "m 1");
             Write(AInstall, "m.bpl.~del/held", "blocks the rename");
         },
         "Не удалось обновить файл: "},
        {"a folder where the file should be", [](const QString& AInstall) { Write(AInstall, "m.bpl/inside", "a folder"); },
         "Не удалось скопировать файл: "},
        {"a file where a folder of the target's path should be",
         [](const QString& AInstall) {
             QDir(AInstall + "/lib").removeRecursively();
             Write(AInstall, "lib", "a file, not a folder");
         },
         "Не удалось обновить файл: lib\\sub\\x.dat"},
    };
    for (const TFault& fault : faults) {
        SCOPED_TRACE(fault.Name);
        QTemporaryDir install;
        Install = install.path();
        LayOutInstallation(Install);
        fault.Make(Install);
        const QStringList before = Snapshot(Install);

        const QString error = ErrorOf([&] { Engine()->Update({"CLIENT"}); });
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(fault.Message))) << error.toStdString();
        QStringList after = Snapshot(Install);
        after.removeIf([](const QString& AItem) { return AItem.contains(".~new="); });
        EXPECT_EQ(after, before);
        const qint64 leftCopy = Inode(Install + "/a.bpl.~new");
        EXPECT_GT(leftCopy, 0) << "the copy made before the fault stays for the next run";

        QDir(Install + "/m.bpl.~del").removeRecursively();
        QDir(Install + "/m.bpl").removeRecursively();
        if (QFileInfo(Install + "/lib").isFile())
            QFile::remove(Install + "/lib");
        Engine()->Update({"CLIENT"});
        QStringList expected = Updated() << "m.bpl=m 2" << "z.bpl=z 2";
        expected.sort(Qt::CaseSensitive);
        EXPECT_EQ(Snapshot(Install), expected);
        EXPECT_EQ(Inode(Install + "/a.bpl"), leftCopy) << "the left copy was reused, not copied again";
    }
}

TEST(UpdateEngine, LookupPath)
{
    QTemporaryDir dir;
    const QString plain = dir.path() + "/plain";
    const QString blanks = dir.path() + "/with blanks";
    QDir().mkpath(plain);
    QDir().mkpath(blanks);
    const QString missing = dir.path() + "/missing";
    EXPECT_EQ(TUpdateEngine::LookupPath(missing + "; " + plain, false), plain);
    EXPECT_EQ(TUpdateEngine::LookupPath(missing + ";\"" + blanks + "\"", false), blanks);
    EXPECT_EQ(TUpdateEngine::LookupPath(" \"" + blanks + "/\" ;" + plain, false), blanks + "/"); // as written, trimmed
    EXPECT_EQ(TUpdateEngine::LookupPath(blanks, false), QString()); // unquoted blanks split it
    EXPECT_EQ(TUpdateEngine::LookupPath(QString(), false), QString());
    try {
        TUpdateEngine::LookupPath(missing, true);
        ADD_FAILURE() << "no error raised";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Msg(), "Ни один путь из списка " + missing + " не доступен. ");
        EXPECT_EQ(e.Code(), -1);
    }
    EXPECT_THROW(TUpdateEngine::LookupPath(QString(), true), ENError);
}

TEST(UpdateEngine, UpdaterCommandLine)
{
    const QStringList saved = ParamList();
    SetParamList(QStringList{"/PREFIX:test", "/INI:C:\\dir with blanks\\vkt2clnt.ini"});
    const QString pid = QString::number(Platform::CurrentProcessId());
    EXPECT_EQ(TUpdateEngine::UpdaterArguments(false, "/UPDATESHAREPATH:\\\\srv\\client share"),
              QStringList({"/PREFIX:test", "/INI:C:\\dir with blanks\\vkt2clnt.ini", "/ROOTPROCESS:" + pid, "/UPDATEMODE",
                           "/UPDATESHAREPATH:\\\\srv\\client share"}));
    EXPECT_EQ(TUpdateEngine::UpdaterArguments(true, QString()),
              QStringList({"/PREFIX:test", "/INI:C:\\dir with blanks\\vkt2clnt.ini", "/ROOTPROCESS:" + pid}));
    SetParamList(saved);
    EXPECT_EQ(TUpdateEngine::GetExePath(), Platform::FromNativePath(Platform::ExecutableFolder()));
}

// The changes are found by matching names, not by walking two sorted inventories; they are
// still visited in the order of the sorted inventories (copies in the share's, deletions in the
// installation's), whatever the case, script, digits or punctuation of the names, and names
// equal but for case still count once.
TEST_F(ShareUpdate, VisitOrderIsThatOfTheSortedInventories)
{
    const char* names[] = {"b_2.bpl", "B1.bpl", "b-3.bpl", "Ёж.bpl", "ель.bpl", "Жук.bpl", "z10.bpl", "z9.bpl",
                           "lib/Sub/y.dat", "lib/sub2/x.dat", "lib/sub/Z.dat", "_x.bpl", "Ω.bpl", "ä.bpl"};
    int n = 0;
    for (const char* name : names) {
        Shared(name, "new " + QByteArray(name), Time(2, 1, n));
        // Every other file is also installed under a different case, and leaves with its old copy.
        SetTime(Write(Install, n % 2 ? QString::fromUtf8(name).toUpper() : QString::fromUtf8(name), "old"), Time(1, 1, n));
        if (!QString::fromUtf8(name).contains(u'/'))
            SetTime(Write(Install, QStringLiteral("Gone ") + QString::fromUtf8(name), "gone"), Time(1, 1));
        ++n;
    }
    const QStringList masks = Engine()->GetResourceMasks({"CLIENT"});
    std::vector<std::pair<QString, int>> visits;
    Engine()->ForEachChange(masks, [&](const QString& APath, int AAction) { visits.emplace_back(APath, AAction); });

    std::unique_ptr<TFilesList> share, local;
    ASSERT_TRUE(TFilesList::BuildFileList(masks, Share, share));
    ASSERT_TRUE(TFilesList::BuildFileList(masks, Install, local));
    std::vector<std::pair<QString, int>> copies, deletions;
    for (const auto& visit : visits)
        (visit.second == 0 ? copies : deletions).push_back(visit);
    const auto sortedAs = [](const TFilesList& AList, std::vector<std::pair<QString, int>> AVisits) {
        std::stable_sort(AVisits.begin(), AVisits.end(), [&](const auto& A, const auto& B) {
            int a = 0, b = 0;
            EXPECT_TRUE(AList.Find(A.first, a) && AList.Find(B.first, b)) << A.first.toStdString() << " " << B.first.toStdString();
            return a < b;
        });
        return AVisits;
    };
    EXPECT_EQ(copies.size(), std::size(names) + 3); // and a.bpl, CLIENTHOST, lib\\sub\\x.dat of the fixture
    EXPECT_EQ(copies, sortedAs(*share, copies));
    EXPECT_EQ(deletions, sortedAs(*local, deletions));
    EXPECT_EQ(visits.size(), copies.size() + deletions.size());
    EXPECT_EQ(visits.front().second, 0);
    EXPECT_EQ(visits.back().second, 1);
}

// Names that differ only in case are one name to the transaction. Here they are distinct files:
// none of them may end up stuck under a ".~del" name, whether the run fails or completes.
TEST_F(ShareUpdate, NamesDifferingOnlyInCaseLoseNoFile)
{
    Shared("A.BPL", "A 2", Time(1, 18));
    Shared("z.bpl", "z 2", Time(1, 17));
    SetTime(Write(Install, "A.BPL", "A 1"), Time(1, 2));
    SetTime(Write(Install, "OLD.BPL", "OLD 1"), Time(1, 2)); // old.bpl is there too; both leave
    Write(Install, "z.bpl/inside", "a folder: the commit fails");
    const QStringList before = Snapshot(Install);

    EXPECT_TRUE(ErrorOf([&] { Engine()->Update({"CLIENT"}); }).startsWith("Не удалось скопировать файл: "));
    QStringList after = Snapshot(Install);
    after.removeIf([](const QString& AItem) { return AItem.contains(".~new="); });
    EXPECT_EQ(after, before);

    QDir(Install + "/z.bpl").removeRecursively();
    const auto changesLeft = [&] {
        QStringList left;
        Engine()->ForEachChange(Engine()->GetResourceMasks({"CLIENT"}),
                                [&](const QString& APath, int AAction) { left << APath + u':' + QString::number(AAction); });
        return left;
    };
    for (int run = 0; run < 3 && !changesLeft().isEmpty(); ++run) {
        Engine()->Update({"CLIENT"});
        for (const QString& item : Snapshot(Install))
            EXPECT_FALSE(item.contains(".~")) << item.toStdString();
    }
    EXPECT_EQ(changesLeft(), QStringList());
    const QStringList final = Snapshot(Install);
    EXPECT_TRUE(final.contains("z.bpl=z 2"));
    EXPECT_EQ(final.filter(QRegularExpression("^a\\.bpl=", QRegularExpression::CaseInsensitiveOption)).size(), 2);
    EXPECT_TRUE(final.filter(QRegularExpression("^old\\.bpl=", QRegularExpression::CaseInsensitiveOption)).isEmpty());
}

// A share file whose name differs from an installation file only in case: one run leaves the
// share's spelling with the share's content, whether the contents were equal or not, and reports
// nothing left to do; a run that fails leaves the old spelling as it was.
TEST_F(ShareUpdate, OneRunLeavesTheSharesSpellingOfAName)
{
    const struct {
        const char* Label;
        QByteArray Local;
    } cases[] = {
        {"other content", "b 1"},
        {"same content", "b 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        Shared("B.bpl", "b 2", Time(1, 16));
        SetTime(Write(Install, "b.bpl", c.Local), Time(1, 16));
        Engine()->Update({"CLIENT"});
        const QStringList after = Snapshot(Install);
        EXPECT_TRUE(after.contains("B.bpl=b 2")) << after.join(u' ').toStdString();
        EXPECT_TRUE(after.filter(QRegularExpression("^b\\.bpl=")).isEmpty()) << after.join(u' ').toStdString();
        for (const QString& item : after)
            EXPECT_FALSE(item.contains(".~")) << item.toStdString();
        QStringList left;
        Engine()->ForEachChange(Engine()->GetResourceMasks({"CLIENT"}),
                                [&](const QString& APath, int AAction) { left << APath + u':' + QString::number(AAction); });
        EXPECT_EQ(left, QStringList());
        QFile::remove(Install + "/B.bpl");
        QFile::remove(Share + "/B.bpl");
    }

    // A failed run (a folder where a file must go) puts the old spelling back.
    Shared("B.bpl", "b 2", Time(1, 16));
    SetTime(Write(Install, "b.bpl", "b 1"), Time(1, 16));
    Shared("z.bpl", "z 2", Time(1, 17));
    Write(Install, "z.bpl/inside", "a folder: the commit fails");
    EXPECT_TRUE(ErrorOf([&] { Engine()->Update({"CLIENT"}); }).startsWith("Не удалось скопировать файл: "));
    const QStringList failed = Snapshot(Install);
    EXPECT_TRUE(failed.contains("b.bpl=b 1")) << failed.join(u' ').toStdString();
    EXPECT_TRUE(failed.filter(QRegularExpression("^B\\.bpl=")).isEmpty()) << failed.join(u' ').toStdString();
}

// A share entry that is no regular file would be read without end (a FIFO, a link to a device):
// the run fails naming it before anything changes. A symlink to a regular file is copied.
// Many files, one of which cannot be copied: the run stops at that file with its message and
// its log line as the last one, whatever copies were made ahead of it; the installation stays
// as it was and the next run, once the fault is gone, completes.
TEST_F(ShareUpdate, CopyFailingAmongManyStopsTheRunAtThatFile)
{
    for (int i = 0; i < 150; ++i) {
        Shared(QStringLiteral("b%1.bpl").arg(i, 3, 10, QLatin1Char('0')).toUtf8().constData(), "before " + QByteArray::number(i), Time(1, 18));
        Shared(QStringLiteral("y%1.bpl").arg(i, 3, 10, QLatin1Char('0')).toUtf8().constData(), "after " + QByteArray::number(i), Time(1, 19));
    }
    Shared("lib/zz/f.dat", "f 2", Time(1, 20));
    Write(Install, "lib/zz", "a file where the folder should be");
    const QStringList before = Snapshot(Install);
    // A log of this test's own: other tests may write theirs meanwhile.
    const QString oldPrefix = LogPrefix;
    const auto restorePrefix = qScopeGuard([&] { LogPrefix = oldPrefix; });
    LogPrefix = QStringLiteral("share-test-%1").arg(QCoreApplication::applicationPid());
    LogRecord(QStringLiteral("share update test: the failing run begins"));
    QFile log(LogPath + LogFileName());
    const auto removeLog = qScopeGuard([&] { log.remove(); });
    const qint64 logStart = log.size();

    // The message says why, and names the folder that could not be made.
    EXPECT_EQ(ErrorOf([&] { Engine()->Update({"CLIENT"}); }),
              "Не удалось обновить файл: lib\\zz\\f.dat\r\rПричина: Часть пути не является каталогом\rФайл: " + Install + "/lib/zz");
    // The files after the failing one were copied ahead; none of those copies is left.
    for (int i = 0; i < 150; ++i)
        EXPECT_FALSE(QFileInfo::exists(Install + QStringLiteral("/y%1.bpl.~new").arg(i, 3, 10, QLatin1Char('0')))) << i;
    QStringList after = Snapshot(Install);
    after.removeIf([](const QString& AItem) { return AItem.contains(".~new="); });
    EXPECT_EQ(after, before);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    log.seek(logStart);
    QStringList copied;
    for (const QString& line : QString::fromUtf8(log.readAll()).split(QStringLiteral("\r\n")))
        if (line.contains(QStringLiteral("Копируется файл: ")))
            copied << line.mid(line.indexOf(QStringLiteral("Копируется файл: ")) + 17);
    ASSERT_FALSE(copied.isEmpty());
    EXPECT_EQ(copied.back(), "lib\\zz\\f.dat");
    EXPECT_EQ(copied.size(), 150 + 4) << "a.bpl, the files b*, CLIENTHOST, lib\\sub\\x.dat and the failing one";
    log.close();

    QFile::remove(Install + "/lib/zz");
    Engine()->Update({"CLIENT"});
    EXPECT_EQ(Read(Install + "/lib/zz/f.dat"), "f 2");
    EXPECT_EQ(Read(Install + "/y149.bpl"), "after 149");
    EXPECT_EQ(Read(Install + "/b000.bpl"), "before 0");
    EXPECT_FALSE(QFileInfo::exists(Install + "/y000.bpl.~new"));
}

TEST_F(ShareUpdate, OnlyRegularFilesAreCopied)
{
    ASSERT_TRUE(QFile::link(Share + "/a.bpl", Share + "/linked.bpl"));
    Engine()->Update({"CLIENT"});
    EXPECT_EQ(Read(Install + "/linked.bpl"), "a 2");
    EXPECT_FALSE(QFileInfo(Install + "/linked.bpl").isSymLink());

    const std::pair<const char*, std::function<void(const QString&)>> entries[] = {
        {"fifo.bpl", [](const QString& APath) { ASSERT_EQ(::mkfifo(APath.toUtf8().constData(), 0644), 0); }},
        {"zero.bpl", [](const QString& APath) { ASSERT_TRUE(QFile::link("/dev/zero", APath)); }},
    };
    for (const auto& [name, make] : entries) {
        SCOPED_TRACE(name);
        make(Share + "/" + name);
        Shared("later.bpl", "later", Time(1, 20)); // would be copied after it: still nothing changes
        const QStringList before = Snapshot(Install);
        EXPECT_EQ(ErrorOf([&] { Engine()->Update({"CLIENT"}); }),
                  "Файл: " + Share + "/" + name + " не является обычным файлом.");
        EXPECT_EQ(Snapshot(Install), before);
        QFile::remove(Share + "/" + name);
    }
}

// A share file whose name is no valid UTF-8 cannot be written under its name: the run fails
// naming the folder and the bytes, instead of leaving the file out and reporting success.
TEST_F(ShareUpdate, NameThatIsNoTextFailsTheRun)
{
    const QByteArray raw = QFile::encodeName(Share) + "/lib/sub/bad\xff\xfe.bpl";
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const QStringList before = Snapshot(Install);
    EXPECT_EQ(ErrorOf([&] { Engine()->Update({"CLIENT"}); }).toStdString(),
              ("Папка: " + Share + "/lib/sub содержит файл с недопустимым именем: bad\\xff\\xfe.bpl").toStdString());
    EXPECT_EQ(Snapshot(Install), before);
    ::unlink(raw.constData()); // no QString names it, so the temporary folder cannot remove it
}

// The installation on a file system that fills up during the copy: the run fails, every file is
// as it was, no partial copy is left taking the space. Needs a small tmpfs (root only).
TEST_F(ShareUpdate, FullFileSystemRollsBack)
{
    QTemporaryDir mountPoint;
    if (::geteuid() != 0 || ::mount("tmpfs", mountPoint.path().toUtf8().constData(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "a full file system needs a tmpfs mount, which only root may make here";
    struct TUnmount {
        QString Path;
        ~TUnmount() { ::umount2(Path.toUtf8().constData(), MNT_DETACH); }
    } unmount{mountPoint.path()};
    Install = mountPoint.path();
    LayOutInstallation(Install);
    Shared("big.bpl", QByteArray(512 * 1024, 'b'), Time(1, 21));
    const QStringList before = Snapshot(Install);
    EXPECT_EQ(ErrorOf([&] { Engine()->Update({"CLIENT"}); }),
              "Не удалось обновить файл: big.bpl\r\rПричина: На устройстве не осталось свободного места\rФайл: " + Install + "/big.bpl.~new");
    QStringList after = Snapshot(Install);
    after.removeIf([](const QString& AItem) { return AItem.contains(".~new="); });
    EXPECT_EQ(after, before);
    EXPECT_FALSE(QFileInfo::exists(Install + "/big.bpl.~new"));
}
