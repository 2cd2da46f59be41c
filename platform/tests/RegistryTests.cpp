// The registry store: typed values through the file, case rules, key copies, administrator-edited
// files and two processes writing at once.
#include "platform/Registry.h"

#include "platform/Exceptions.h"
#include "platform/tests/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace Platform;
using namespace Platform::Registry;

namespace {

// Drives the registry store through real files in a temporary folder: values go in through the
// write and copy calls and come back through the read calls or as the raw text of the file. The
// fixture points the store at that folder through environment variables, so its SetUp has to run
// before a test touches the store. Some tests swap the file under the store to make it parse
// again. The last one starts this same program twice more, as child processes that write to one
// store.
constexpr TRegScope User = TRegScope::User;

// Each test gets a folder of its own, so it starts without a store file and stays away from the
// registry of the user who runs the tests.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the framework skip the test body, so no test goes on to
        // write while the variables still lead elsewhere.
        ASSERT_TRUE(FDir.isValid());
        FConfig = std::make_unique<TScopedEnv>("XDG_CONFIG_HOME", QFile::encodeName(FDir.path()));
        // This folder is only named here, not made: the test that writes to the system scope
        // relies on the store to create it.
        FSystem = std::make_unique<TScopedEnv>("KS_SYSTEM_REGISTRY_DIR", QFile::encodeName(FDir.filePath(QStringLiteral("system"))));
    }

    // A file that is missing or cannot be opened gives empty bytes, which then fail the caller's
    // text checks.
    QByteArray StoreText() const
    {
        QFile file(StoreFileName(User));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Replaces the store with new bytes (a new file, as an editor saving it would make).
    void PutStoreText(const QByteArray& AText) const
    {
        const QString name = StoreFileName(User);
        QFile::remove(name);
        // A test that puts its text before any write finds no store folder yet.
        QDir().mkpath(QFileInfo(name).absolutePath());
        QFile file(name);
        // A fatal assertion returns from this helper only; the calling test goes on and fails at
        // its own checks.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is closed, and its bytes flushed, when the object goes out of scope, so the
        // store can read them as soon as this returns.
        file.write(AText);
    }

    // Members are destroyed in reverse order: the environment guards go first and the folder they
    // name is removed last.
    QTemporaryDir FDir;
    std::unique_ptr<TScopedEnv> FConfig;
    std::unique_ptr<TScopedEnv> FSystem;
};

struct TTypeCase {
    const char* Label;
    // Empty for the key's default value, which the file writes as @ instead of a quoted name.
    QString Name;
    TRegValue Value;
    const char* Line; // the line expected in the file
};

// Checks both directions: the exact line each type is written as, then the value parsed back from
// those same bytes.
TEST_F(RegistryTest, EveryTypeSurvivesTheFileAndARereadByAnotherParse)
{
    EXPECT_EQ(StoreFileName(User), FDir.filePath(QStringLiteral("ksclient/user.reg")));
    // A string with a line break cannot stay in quotes and goes out as hex(1): UTF-16 units, low
    // byte first, with a zero unit at the end, so "a" is 61,00. Negative numbers are two's
    // complement: -2 is fffffffe, and -5000000000 is fffffffed5fa0e00, written from its lowest
    // byte as 00,0e,fa,d5,fe,ff,ff,ff. The binary case passes its length of 3, since its first
    // byte is zero and would otherwise end the array at once.
    const QList<TTypeCase> cases = {
        {"string", QStringLiteral("Text"), {TRegDataType::String, QStringLiteral("plain")}, "\"Text\"=\"plain\""},
        {"escapes", QStringLiteral("Path \"q\""), {TRegDataType::String, QStringLiteral("C:\\Dir\\\"x\"")}, "\"Path \\\"q\\\"\"=\"C:\\\\Dir\\\\\\\"x\\\"\""},
        {"cyrillic", QStringLiteral("Имя"), {TRegDataType::String, QStringLiteral("Значение")}, "\"Имя\"=\"Значение\""},
        {"empty string", QStringLiteral("Empty"), {TRegDataType::String, QString()}, "\"Empty\"=\"\""},
        {"default", QString(), {TRegDataType::String, QStringLiteral("def")}, "@=\"def\""},
        {"multi-line string", QStringLiteral("Lines"), {TRegDataType::String, QStringLiteral("a\r\nb")}, "\"Lines\"=hex(1):61,00,0d,00,0a,00,62,00,00,00"},
        {"expand", QStringLiteral("Exp"), {TRegDataType::ExpandString, QStringLiteral("%HOME%\\я")}, "\"Exp\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,5c,00,4f,04,00,00"},
        {"dword", QStringLiteral("Kind"), {TRegDataType::Integer, 42}, "\"Kind\"=dword:0000002a"},
        {"negative dword", QStringLiteral("Neg"), {TRegDataType::Integer, -2}, "\"Neg\"=dword:fffffffe"},
        {"qword", QStringLiteral("Big"), {TRegDataType::Int64, Q_INT64_C(-5000000000)}, "\"Big\"=hex(b):00,0e,fa,d5,fe,ff,ff,ff"},
        {"binary", QStringLiteral("Bin"), {TRegDataType::Binary, QByteArray("\x00\xff\x10", 3)}, "\"Bin\"=hex:00,ff,10"},
        {"empty binary", QStringLiteral("NoBytes"), {TRegDataType::Binary, QByteArray()}, "\"NoBytes\"=hex:"},
    };
    for (const TTypeCase& c : cases)
        WriteValue(User, QStringLiteral("Software\\ZEV\\VKT2\\2.3"), c.Name, c.Value);

    const QByteArray text = StoreText();
    EXPECT_TRUE(text.startsWith("Windows Registry Editor Version 5.00\n")) << text.constData();
    EXPECT_TRUE(text.contains("\n[HKEY_CURRENT_USER\\Software\\ZEV\\VKT2\\2.3]\n")) << text.constData();
    // The line break closes the match: without it the empty binary's "hex:" would also be found in
    // a line that goes on with bytes.
    for (const TTypeCase& c : cases)
        EXPECT_TRUE(text.contains(QByteArray(c.Line) + "\n")) << c.Label << "\n" << text.constData();

    PutStoreText(text); // a new file: the values now come from parsing it
    for (const TTypeCase& c : cases) {
        // The key was written with capitals and is asked for in lower case, so the lookup after a
        // parse has to ignore case too.
        std::optional<TRegValue> value = ReadValue(User, QStringLiteral("software\\zev\\vkt2\\2.3"), c.Name);
        ASSERT_TRUE(value.has_value()) << c.Label;
        EXPECT_EQ(value->Type, c.Value.Type) << c.Label;
        EXPECT_EQ(value->Data, c.Value.Data) << c.Label;
    }
    // The default value counts as one of the names, so all twelve cases are listed.
    EXPECT_EQ(GetValueNames(User, QStringLiteral("Software\\ZEV\\VKT2\\2.3")).size(), cases.size());
}

TEST_F(RegistryTest, KeysAndNamesCompareWithoutCaseAndKeepTheirCase)
{
    // The backslashes at both ends are dropped: the key is the same as the one the later calls
    // name without them.
    WriteValue(User, QStringLiteral("\\Software\\Zev\\Настройки\\"), QStringLiteral("UpdateKind"), {TRegDataType::Integer, 3});
    // Finds the value just written, Cyrillic letters included, and changes its data from 3 to 4.
    // The spelling of the first write stays, as the name lists below show.
    WriteValue(User, QStringLiteral("SOFTWARE\\ZEV\\НАСТРОЙКИ"), QStringLiteral("UPDATEKIND"), {TRegDataType::Integer, 4});
    WriteValue(User, QStringLiteral("software\\zev\\настройки\\Sub"), QStringLiteral("x"), {TRegDataType::String, QStringLiteral("1")});

    // An empty path means the root of the scope. Software is listed although nothing was written
    // to it directly: writing a deep key makes its parents.
    EXPECT_EQ(GetKeyNames(User, QString()), QStringList{QStringLiteral("Software")});
    EXPECT_EQ(GetKeyNames(User, QStringLiteral("software")), QStringList{QStringLiteral("Zev")});
    EXPECT_EQ(GetKeyNames(User, QStringLiteral("software\\zev")), QStringList{QStringLiteral("Настройки")});
    EXPECT_EQ(GetValueNames(User, QStringLiteral("software\\zev\\настройки")), QStringList{QStringLiteral("UpdateKind")});
    EXPECT_EQ(ReadValue(User, QStringLiteral("Software\\Zev\\Настройки"), QStringLiteral("updatekind"))->Data.toInt(), 4);
    EXPECT_TRUE(StoreText().contains("[HKEY_CURRENT_USER\\Software\\Zev\\Настройки\\Sub]"));

    EXPECT_TRUE(KeyExists(User, QStringLiteral("SOFTWARE\\zev")));
    EXPECT_FALSE(KeyExists(User, QStringLiteral("Software\\Other")));
    EXPECT_FALSE(ReadValue(User, QStringLiteral("Software\\Other"), QStringLiteral("UpdateKind")).has_value());
    EXPECT_FALSE(ReadValue(User, QStringLiteral("Software\\Zev\\Настройки"), QStringLiteral("Missing")).has_value());

    EXPECT_TRUE(DeleteValue(User, QStringLiteral("software\\ZEV\\настройки"), QStringLiteral("UPDATEKIND")));
    // The result tells whether there was something to delete, so the second call gives false
    // without raising.
    EXPECT_FALSE(DeleteValue(User, QStringLiteral("software\\ZEV\\настройки"), QStringLiteral("UPDATEKIND")));
    // Takes the whole subtree along, Sub included, but leaves the parent key even though it is now
    // empty.
    EXPECT_TRUE(DeleteKey(User, QStringLiteral("SOFTWARE\\ZEV")));
    EXPECT_FALSE(KeyExists(User, QStringLiteral("Software\\Zev\\Настройки\\Sub")));
    EXPECT_FALSE(DeleteKey(User, QStringLiteral("Software\\Zev")));
    EXPECT_TRUE(KeyExists(User, QStringLiteral("Software")));
}

TEST_F(RegistryTest, CopyKeyTakesEverythingBelowAndMergesIntoTheTarget)
{
    const QString from = QStringLiteral("Software\\ZEV\\VKT2\\2.2");
    WriteValue(User, from, QStringLiteral("Top"), {TRegDataType::String, QStringLiteral("t")});
    WriteValue(User, from + QStringLiteral("\\Forms\\Main"), QStringLiteral("Left"), {TRegDataType::Integer, 10});
    WriteValue(User, from + QStringLiteral("\\Forms\\Main\\Grid"), QStringLiteral("Cols"), {TRegDataType::Binary, QByteArray("\x01\x02")});
    // A key without values has no value to carry it across, so the copy has to take keys as well
    // as values.
    CreateKey(User, from + QStringLiteral("\\Empty"));
    // Top is in both keys and must end up as the source's "t"; Own is only in the target and must
    // survive the merge.
    WriteValue(User, QStringLiteral("Software\\ZEV\\VKT2\\2.3"), QStringLiteral("Top"), {TRegDataType::String, QStringLiteral("old")});
    WriteValue(User, QStringLiteral("Software\\ZEV\\VKT2\\2.3"), QStringLiteral("Own"), {TRegDataType::Integer, 1});
    // A sibling whose name starts with the source's must not be taken along.
    WriteValue(User, from + QStringLiteral("x"), QStringLiteral("Other"), {TRegDataType::Integer, 1});

    CopyKey(User, QStringLiteral("software\\zev\\vkt2\\2.2"), QStringLiteral("Software\\ZEV\\VKT2\\2.3"));

    const QString to = QStringLiteral("Software\\ZEV\\VKT2\\2.3");
    EXPECT_EQ(ReadValue(User, to, QStringLiteral("Top"))->Data.toString(), QStringLiteral("t"));
    EXPECT_EQ(ReadValue(User, to, QStringLiteral("Own"))->Data.toInt(), 1);
    EXPECT_EQ(ReadValue(User, to + QStringLiteral("\\Forms\\Main"), QStringLiteral("Left"))->Data.toInt(), 10);
    EXPECT_EQ(ReadValue(User, to + QStringLiteral("\\Forms\\Main\\Grid"), QStringLiteral("Cols"))->Data.toByteArray(), QByteArray("\x01\x02"));
    EXPECT_TRUE(KeyExists(User, to + QStringLiteral("\\Empty")));
    EXPECT_FALSE(ReadValue(User, to, QStringLiteral("Other")).has_value());
    // The order of the names is not what is tested, so they are sorted before the comparison.
    QStringList keys = GetKeyNames(User, to);
    keys.sort();
    EXPECT_EQ(keys, (QStringList{QStringLiteral("Empty"), QStringLiteral("Forms")}));
    // The source is still there: this is a copy, not a move.
    EXPECT_EQ(ReadValue(User, from + QStringLiteral("\\Forms\\Main"), QStringLiteral("Left"))->Data.toInt(), 10);

    // Into its own subtree: the copy is of the key as it was.
    CopyKey(User, from, from + QStringLiteral("\\Backup"));
    EXPECT_EQ(ReadValue(User, from + QStringLiteral("\\Backup\\Forms\\Main"), QStringLiteral("Left"))->Data.toInt(), 10);
    // A copy that walked the tree while adding to it would meet the new Backup key and copy it
    // into itself.
    EXPECT_FALSE(KeyExists(User, from + QStringLiteral("\\Backup\\Backup")));

    // A missing source raises instead of passing for an empty key.
    EXPECT_THROW(CopyKey(User, QStringLiteral("Software\\Missing"), to), EOSError);
}

TEST_F(RegistryTest, ParsesAnAdministratorEditedFileAndKeepsItsValuesOnWrite)
{
    // The text has what hand editing brings: a byte order mark, CRLF line ends, a comment, spaces
    // around names and signs, a hex value continued after a backslash, a bad number and a stray
    // line. The last section header, with its minus sign, deletes the key filled just above it.
    PutStoreText(
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; settings for all clients of this user\r\n"
        "[HKEY_CURRENT_USER\\Software\\ZEV\\VKT2\\2.3\\Updater]  \r\n"
        "  \"UpdateKind\" = dword:00000003\r\n"
        "\"ShareFolder\"=\"\\\\\\\\server\\\\share\"\r\n"
        "@=\"default\"\r\n"
        "\"Blob\"=hex:01,02,\\\r\n"
        "  03,FF\r\n"
        "\"Multi\"=hex(7):61,00,00,00,00,00\r\n"
        "\"Broken\"=dword:xyz\r\n"
        "this line is not a value\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\ZEV\\Old]\r\n"
        "\"Gone\"=\"soon\"\r\n"
        "[-HKEY_CURRENT_USER\\Software\\ZEV\\Old]\r\n");

    const QString key = QStringLiteral("Software\\ZEV\\VKT2\\2.3\\Updater");
    EXPECT_EQ(ReadValue(User, key, QStringLiteral("UpdateKind"))->Data.toInt(), 3);
    // The file holds four backslashes before "server" and two before "share"; each pair is one
    // character, which leaves \\server\share.
    EXPECT_EQ(ReadValue(User, key, QStringLiteral("ShareFolder"))->Data.toString(), QStringLiteral("\\\\server\\share"));
    EXPECT_EQ(ReadValue(User, key, QString())->Data.toString(), QStringLiteral("default"));
    // The continued line is joined before the bytes are read, and FF in capitals is accepted: four
    // bytes in all.
    EXPECT_EQ(ReadValue(User, key, QStringLiteral("Blob"))->Data.toByteArray(), QByteArray("\x01\x02\x03\xff"));
    // A number that does not parse leaves the value absent, not zero, and does not spoil the
    // others in its key.
    EXPECT_FALSE(ReadValue(User, key, QStringLiteral("Broken")).has_value());
    EXPECT_FALSE(KeyExists(User, QStringLiteral("Software\\ZEV\\Old")));

    // One new value is enough to have the file written again, so the checks below see how the
    // parsed values come out.
    WriteValue(User, key, QStringLiteral("New"), {TRegDataType::Integer, 1});
    const QByteArray text = StoreText();
    // The spaces around the equals sign and the CR are gone: values are written in the store's own
    // form, not as they were typed.
    EXPECT_TRUE(text.contains("\"UpdateKind\"=dword:00000003\n")) << text.constData();
    // A value of type 7, which is never read here, must still keep its type and bytes through a
    // write by someone else.
    EXPECT_TRUE(text.contains("\"Multi\"=hex(7):61,00,00,00,00,00\n")) << text.constData();
    EXPECT_EQ(ReadValue(User, key, QStringLiteral("Blob"))->Data.toByteArray(), QByteArray("\x01\x02\x03\xff"));
}

TEST_F(RegistryTest, ScopesAreSeparateFilesAndAStoreThatCannotBeWrittenRaises)
{
    WriteValue(TRegScope::System, QStringLiteral("Software\\ZEV"), QStringLiteral("Machine"), {TRegDataType::Integer, 7});
    EXPECT_FALSE(KeyExists(User, QStringLiteral("Software\\ZEV")));
    EXPECT_EQ(ReadValue(TRegScope::System, QStringLiteral("Software\\ZEV"), QStringLiteral("Machine"))->Data.toInt(), 7);
    QFile system(StoreFileName(TRegScope::System));
    ASSERT_TRUE(system.open(QIODevice::ReadOnly));
    EXPECT_TRUE(system.readAll().contains("[HKEY_LOCAL_MACHINE\\Software\\ZEV]"));

    // A file where the store's folder should be.
    QFile blocker(FDir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The store's folder would now have to lie inside a plain file, which fails even for root,
    // whom folder permissions would not stop. It works only because the store looks the variable
    // up again after the earlier calls.
    TScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(blocker.fileName()));
    EXPECT_THROW(WriteValue(User, QStringLiteral("Software"), QStringLiteral("x"), {TRegDataType::Integer, 1}), EOSError);
    EXPECT_FALSE(KeyExists(User, QStringLiteral("Software"))); // reads see an empty store
}

TEST_F(RegistryTest, AStoreThatIsALinkIsWrittenThroughAndStaysALink)
{
    // A managed profile: user.reg links to a store kept elsewhere.
    const QString managed = FDir.filePath(QStringLiteral("profile/user.reg"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(managed).absolutePath()));
    // Neither opening a file for writing nor making a link creates folders, so both have to be
    // there first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(StoreFileName(User)).absolutePath()));
    {
        QFile file(managed);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software]\n\"Old\"=dword:00000001\n");
    }
    // The first argument is the existing file, the second the name of the link to it.
    ASSERT_TRUE(QFile::link(managed, StoreFileName(User)));
    WriteValue(User, QStringLiteral("Software"), QStringLiteral("New"), {TRegDataType::Integer, 2});

    // Putting a new file in place of user.reg itself would turn the link into a plain file and
    // leave the managed store without the new value.
    EXPECT_TRUE(QFileInfo(StoreFileName(User)).isSymLink());
    QFile file(managed);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The two lines are matched as one piece: the old value is kept and the new one follows it.
    EXPECT_TRUE(text.contains("\"Old\"=dword:00000001\n\"New\"=dword:00000002\n")) << text.constData();
    EXPECT_EQ(ReadValue(User, QStringLiteral("Software"), QStringLiteral("New"))->Data.toInt(), 2);
}

TEST_F(RegistryTest, ANameThatWouldNotReadBackIsRefusedAndTheStoreStaysAsItWas)
{
    WriteValue(User, QStringLiteral("Software"), QStringLiteral("Kept"), {TRegDataType::Integer, 1});
    const QByteArray before = StoreText();
    // Data with a line break can go out as hex(1), but a name has no such form: its line would be
    // broken in two and not parse back.
    EXPECT_THROW(WriteValue(User, QStringLiteral("Software"), QStringLiteral("two\nlines"), {TRegDataType::Integer, 2}), EConvertError);
    EXPECT_THROW(CreateKey(User, QStringLiteral("Software\\two\rlines")), EConvertError);
    // The refusal has to come before anything is written, so the file is compared byte for byte.
    EXPECT_EQ(StoreText(), before);
    EXPECT_EQ(GetValueNames(User, QStringLiteral("Software")), QStringList{QStringLiteral("Kept")});
}

// Run only as a child of the test below: adds values to the store named by the environment.
TEST(RegistryWorker, DISABLED_AddValues)
{
    const QByteArray prefix = qgetenv("KS_REGISTRY_WORKER");
    // This test has no fixture to redirect the store. Started by hand without the variable it
    // stops here, before it writes to the user's own registry.
    ASSERT_FALSE(prefix.isEmpty());
    // Each value is a separate write, which gives the two processes many chances to fall between
    // each other's reading and writing.
    for (int i = 0; i < 40; ++i)
        WriteValue(User, QStringLiteral("Software\\Race"), QString::fromLatin1(prefix) + QString::number(i), {TRegDataType::Integer, i});
}

TEST_F(RegistryTest, TwoProcessesAddingValuesAtOnceLoseNone)
{
    QList<QProcess*> workers;
    for (const char* prefix : {"a", "b"}) {
        auto* process = new QProcess;
        // Starts from the full environment, so the child still finds its libraries and settings
        // and differs only in the variables set below.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), FDir.path());
        env.insert(QStringLiteral("KS_REGISTRY_WORKER"), QString::fromLatin1(prefix));
        process->setProcessEnvironment(env);
        // The child's test output goes to this program's own, so a failure in it can be read
        // there.
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        // Both children are started before either is waited for; waiting inside this loop would
        // run them one after the other and test nothing.
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=RegistryWorker.DISABLED_AddValues")});
        workers.append(process);
    }
    for (QProcess* process : workers) {
        // These checks do not stop the test, so both processes are deleted even if one fails;
        // deleting one that is still running kills it.
        EXPECT_TRUE(process->waitForFinished(60000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
        delete process;
    }
    // Two times 40 values. Fewer would mean that one process wrote back a store it had read before
    // the other's last write. The count also shows that the children really ran the worker, which
    // a zero exit code alone does not prove.
    EXPECT_EQ(GetValueNames(User, QStringLiteral("Software\\Race")).size(), 80);
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(ReadValue(User, QStringLiteral("Software\\Race"), QStringLiteral("a%1").arg(i)).has_value()) << i;
        EXPECT_TRUE(ReadValue(User, QStringLiteral("Software\\Race"), QStringLiteral("b%1").arg(i)).has_value()) << i;
    }
}

} // namespace
