// Per-user folders: the private runtime folder is made safe or refused.
#include "platform/UserFolders.h"

#include "platform/Exceptions.h"
#include "platform/tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Platform;

namespace {

// Gives each test an empty temp folder of its own and no session runtime folder, so that
// PrivateRuntimeFolder has to make its folder below TMPDIR and never touches the real one of the
// user who runs the tests.
class PrivateFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its folder.
        ASSERT_TRUE(FTemp.isValid());
        FTmpDir = std::make_unique<TScopedEnv>("TMPDIR", QFile::encodeName(FTemp.path()));
        // The last argument unsets the variable, and the empty value is not used. The object
        // brings the old value back when the fixture goes.
        FRuntime = std::make_unique<TScopedEnv>("XDG_RUNTIME_DIR", QByteArray(), true);
    }

    static mode_t Mode(const QString& APath)
    {
        // lstat looks at a link itself and not at its target. The structure starts zeroed, so a
        // path that does not exist gives mode 0 and fails the comparisons.
        struct stat st {};
        ::lstat(QFile::encodeName(APath).constData(), &st);
        return st.st_mode & 0777;
    }

    // Declared first and so destroyed last: the environment is restored before the folder it
    // pointed to is removed.
    QTemporaryDir FTemp;
    std::unique_ptr<TScopedEnv> FTmpDir;
    std::unique_ptr<TScopedEnv> FRuntime;
};

TEST_F(PrivateFolderTest, MadeUnderTheTempFolderWithMode700)
{
    const QString runtime = PrivateRuntimeFolder();
    EXPECT_TRUE(runtime.startsWith(FTemp.path() + QLatin1Char('/'))) << runtime.toStdString();
    EXPECT_TRUE(runtime.endsWith(QLatin1Char('/')));
    EXPECT_EQ(Mode(runtime), 0700u);
    EXPECT_EQ(PrivateRuntimeFolder(), runtime); // the second call finds it safe
    const QString temp = PrivateTempFolder();
    EXPECT_TRUE(temp.startsWith(runtime));
    EXPECT_EQ(Mode(temp), 0700u);

    // Second half: with a session folder that only its owner may enter, that folder is used as it
    // stands, with just a slash added.
    QTemporaryDir session;
    ASSERT_TRUE(QFile::setPermissions(session.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Set on top of the fixture's unset variable. Scopes end in reverse order, so it is unset
    // again first and gets its outer value back afterwards.
    TScopedEnv env("XDG_RUNTIME_DIR", QFile::encodeName(session.path()));
    EXPECT_EQ(PrivateRuntimeFolder(), session.path() + QLatin1Char('/'));
}

TEST_F(PrivateFolderTest, RefusesAFolderSomeoneElseCouldEnterOrSwap)
{
    // The first call is made only to learn the name. The folder is then removed, and each step
    // below puts something unsuitable in its place and clears it away for the next.
    const QString name = PrivateRuntimeFolder();
    // The trailing slash is dropped because with it a path names the folder behind a link, and the
    // link itself could be neither made nor removed.
    const QString path = name.chopped(1);
    ASSERT_TRUE(QDir(path).removeRecursively());

    // Pre-created open to everybody.
    ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
    // A separate chmod, because the umask takes bits away from the mode given to mkdir.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);
    EXPECT_THROW(PrivateRuntimeFolder(), EOSError);
    // The temp folder lies inside the runtime folder, so it must be refused along with it.
    EXPECT_THROW(PrivateTempFolder(), EOSError);
    EXPECT_EQ(Mode(path), 0777u); // refused, not silently repaired
    ASSERT_TRUE(QDir(path).removeRecursively());

    // A link to a folder of the attacker's choosing.
    QTemporaryDir elsewhere;
    // The target is the user's own folder with mode 0700, so being reached through a link is the
    // only ground left for refusing it.
    ASSERT_TRUE(QFile::setPermissions(elsewhere.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(QFile::link(elsewhere.path(), path));
    EXPECT_THROW(PrivateRuntimeFolder(), EOSError);
    // Removes the link and leaves its target alone.
    ASSERT_TRUE(QFile::remove(path));

    // A file in its place.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_THROW(PrivateRuntimeFolder(), EOSError);
    ASSERT_TRUE(QFile::remove(path));

    // Owned by another user (only root can make one here).
    if (::geteuid() == 0) {
        ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
        // The mode stays 0700, so the owner is the only thing wrong.
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        EXPECT_THROW(PrivateRuntimeFolder(), EOSError);
    }

    // A session runtime folder that others may enter is refused as well.
    QTemporaryDir session;
    // This is mode 0705: others may list and enter but not write, and that is enough for a
    // refusal.
    ASSERT_TRUE(QFile::setPermissions(session.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    TScopedEnv env("XDG_RUNTIME_DIR", QFile::encodeName(session.path()));
    EXPECT_THROW(PrivateRuntimeFolder(), EOSError);
}

TEST(AppData, FollowsTheXdgDataHome)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    TScopedEnv env("XDG_DATA_HOME", QFile::encodeName(data));
    // The folder named does not exist beforehand, so the call has to create it as well as name it.
    EXPECT_EQ(AppDataFolder(), data + QLatin1Char('/'));
    EXPECT_TRUE(QDir(data).exists());
}

} // namespace
