// The kernel stand-in's own rules: merged parameter lists, the dataset states the local kernel
// relies on, and the cache folder a user name cannot lead out of.
#include "common/NError.h"
#include "common/tests/TestHome.h"
#include "kernel/Cachemngr.h"
#include "kernel/MemDataSet.h"
#include "kernel/Strutil.h"
#include "platform/tests/TestSupport.h"

#include <QDir>

namespace {

TEST(Strutil, MergeParamsLetsTheSecondListWin)
{
    const struct {
        const char* Params;
        const char* Overrides;
        const char* Merged;
    } cases[] = {
        {"", "", ""},
        {"a=1,b=2", "", "a=1,b=2"},
        {"", "a=1", "a=1"},
        {"a=1,b=2", "B=3,c=4", "a=1,B=3,c=4"},
        {"flag,a=1", "flag,a=", "flag,a="},
        {"\"name=Иван Петров\"", "name=Пётр", "name=Пётр"},
        {"\"name=Иван Петров\"", "x=1", "\"name=Иван Петров\",x=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Strutil::MergeParams(QString::fromUtf8(c.Params), QString::fromUtf8(c.Overrides)), QString::fromUtf8(c.Merged))
            << c.Params << " + " << c.Overrides;
    EXPECT_EQ(Strutil::ParamValue(QStringLiteral("provider=BANKS,x=1"), QStringLiteral("PROVIDER")), QStringLiteral("BANKS"));
    EXPECT_EQ(Strutil::ParamValue(QStringLiteral("x=1"), QStringLiteral("provider")), QString());
}

TEST(MemDataSet, ReadOnlyRefusesAppendUntilTheSwitchIsLifted)
{
    TMemDataSet set(QStringLiteral("Objects"), {QStringLiteral("ID"), QStringLiteral("NAME")});
    EXPECT_THROW(set.AppendRecord({1, QStringLiteral("a")}), ENError) << "inactive";
    set.Open();
    set.SetReadOnly(true);
    EXPECT_THROW(set.Append(), ENError);
    set.SetReadOnly(false);
    set.AppendRecord({-1, QStringLiteral("Документ")});
    set.AppendRecord({-2});
    EXPECT_EQ(set.RecordCount(), 2);
    EXPECT_EQ(set.Locate(QStringLiteral("name"), QStringLiteral("Документ")), 0);
    EXPECT_EQ(set.Locate(QStringLiteral("NAME"), QStringLiteral("нет")), -1);
    EXPECT_EQ(set.Locate(QStringLiteral("NAME"), QString()), -1) << "a null field matches nothing";
    set.Edit(1);
    set.SetFieldValue(QStringLiteral("NAME"), QStringLiteral("второй"));
    set.Post();
    EXPECT_EQ(set.Value(1, QStringLiteral("NAME")).toString(), QStringLiteral("второй"));
    EXPECT_EQ(set.State(), TMemDataSet::dsBrowse);
    EXPECT_THROW(set.Value(0, QStringLiteral("NOPE")), ENError);
}

class CacheFolder : public TTestHome {};

TEST_F(CacheFolder, UserNamesStayInsideTheCacheFolder)
{
    const QString root = QDir(GetAppDataPath() + QStringLiteral("Cache")).absolutePath();
    for (const char* user : {"../../etc", "a/b", "..", "Пользователь", "x\\y"}) {
        const QString folder = Cachemngr::TCacheManager::FolderFor(QString::fromUtf8(user), 7);
        EXPECT_TRUE(QDir::cleanPath(folder).startsWith(root + QLatin1Char('/'))) << user << " " << folder.toStdString();
        EXPECT_EQ(QDir::cleanPath(folder).count(QLatin1Char('/')), root.count(QLatin1Char('/')) + 3) << user;
    }
    EXPECT_NE(Cachemngr::TCacheManager::FolderFor(QStringLiteral("a"), 1), Cachemngr::TCacheManager::FolderFor(QStringLiteral("a"), 2));
}

} // namespace
