// TKsRegistry on the real registry store in a temporary folder: section rules, typed values,
// the two error texts and what reaches the store file.
#include "common/KsRegistry.h"
#include "platform/tests/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>


namespace {

using Platform::TRegDataType;
using Platform::TRegScope;
namespace Registry = Platform::Registry;

// Both registry scopes in a fresh temporary folder for the length of a test.
class TKsRegistryTest : public ::testing::Test {
protected:
    // The user scope is found through XDG_CONFIG_HOME and the system scope through
    // KS_SYSTEM_REGISTRY_DIR. Both have to be redirected before the first registry call, or a test
    // would work on the real stores.
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FUser.emplace("XDG_CONFIG_HOME", FDir.filePath("user").toUtf8());
        FSystem.emplace("KS_SYSTEM_REGISTRY_DIR", FDir.filePath("system").toUtf8());
    }
    void TearDown() override
    {
        // Released in reverse order, before the fixture and its temporary folder are destroyed.
        FSystem.reset();
        FUser.reset();
    }
    // Checks the file on disk rather than asking the registry classes, so a test can tell that a
    // read left no trace.
    static bool StoreExists(TRegScope AScope = TRegScope::User) { return QFile::exists(Registry::StoreFileName(AScope)); }
    // Returns a new object with the default root, so its full key is Software\Test\Sub under the
    // current user. Two calls give separate objects over the same stored key, which is how a test
    // proves that values went through the store.
    static TKsRegistry TestKey()
    {
        TKsRegistry registry = TKsRegistry::CreateSection(QStringLiteral("Test\\Sub"));
        return registry;
    }

    // Comes before the guards so that it outlives them.
    QTemporaryDir FDir;
    std::optional<TScopedEnv> FUser;
    std::optional<TScopedEnv> FSystem;
};

TEST_F(TKsRegistryTest, RootSectionAndSectionRules)
{
    TKsRegistry registry;
    // The defaults matter to callers who set nothing: the current user's Software branch, no
    // section, full access. 0xF003F is the Windows mask KEY_ALL_ACCESS.
    EXPECT_EQ(registry.RootSection(), "\\Software\\");
    EXPECT_EQ(registry.Section(), "");
    EXPECT_EQ(registry.TypeSection(), tHKEY_CURRENT_USER);
    EXPECT_EQ(registry.TypeAccess(), tKEY_ALL_ACCESS);
    EXPECT_EQ(registry.Reg().Access(), 0xF003Fu);

    // A root gets a closing backslash if it lacks one and is not given a second. An empty root
    // stays empty, because a lone backslash would be a different path.
    const struct {
        QString Value;
        QString Expected;
    } roots[] = {{"\\Software\\ZEV", "\\Software\\ZEV\\"}, {"\\A\\", "\\A\\"}, {"", ""}};
    for (const auto& c : roots) {
        registry.SetRootSection(c.Value);
        EXPECT_EQ(registry.RootSection(), c.Expected) << c.Value.toStdString();
    }

    // An empty argument means "leave the section as it is", so clearing needs the word EMPTY, in
    // any case. The match is exact otherwise: with a leading space it is an ordinary section name.
    const struct {
        QString Before;
        QString Argument;
        QString After;
    } sections[] = {
        {"Old", "", "Old"}, {"Old", "EMPTY", ""}, {"Old", "empty", ""}, {"Old", "Empty", ""}, {"Old", "New", "New"}, {"", " Empty", " Empty"},
    };
    for (const auto& c : sections) {
        // SetSection stores its argument without those rules, which makes it fit to prepare the
        // starting state.
        registry.SetSection(c.Before);
        registry.SetSectionWithRules(c.Argument);
        EXPECT_EQ(registry.Section(), c.After) << c.Argument.toStdString();
    }

    // The access setting must reach the inner registry object at once, as the standard Windows
    // mask for reading, writing or both.
    registry.SetTypeAccess(tKEY_READ);
    EXPECT_EQ(registry.Reg().Access(), 0x20019u);
    registry.SetTypeAccess(tKEY_WRITE);
    EXPECT_EQ(registry.Reg().Access(), 0x20006u);
    registry.SetTypeAccess(tKEY_ALL_ACCESS);
    EXPECT_EQ(registry.Reg().Access(), 0xF003Fu);
}

TEST_F(TKsRegistryTest, TypedValuesKeepTheRegistryFormats)
{
    TKsRegistry registry = TestKey();
    // A zero byte in the middle and 0xFF at the end would be lost or altered if the data were
    // handled as a C string or as text.
    const char data[] = {'\x01', '\x00', '\xFF'};
    registry.WriteInteger("Int", -7);
    registry.WriteBool("Bool", true);
    registry.WriteFloat("Float", 2.5);
    registry.WriteCurrency("Money", 123456789);
    registry.WriteDate("Date", 44000.0);
    registry.WriteTime("Time", 0.25);
    registry.WriteDateTime("Stamp", 44000.75);
    registry.WriteString("Str", "Строка");
    registry.WriteExpandString("Exp", "%HOME%\\x");
    registry.WriteBinaryData("Bin", data, 3);

    // What the store holds, under the full key.
    const QString key = "Software\\Test\\Sub";
    // Looks past TKsRegistry straight into the store. An absent value becomes a default TRegValue,
    // so the comparison fails normally instead of reading an empty optional.
    const auto stored = [&](const char* AName) { return Registry::ReadValue(TRegScope::User, key, AName).value_or(Platform::TRegValue{}); };
    EXPECT_EQ(stored("Int").Type, TRegDataType::Integer);
    EXPECT_EQ(stored("Bool").Type, TRegDataType::Integer);
    EXPECT_EQ(stored("Bool").Data.toInt(), 1);
    // These kinds have no registry type of their own and are kept as eight raw bytes. Changing the
    // size or the type would make existing stored values unreadable.
    for (const char* name : {"Float", "Money", "Date", "Time", "Stamp"}) {
        EXPECT_EQ(stored(name).Type, TRegDataType::Binary) << name;
        EXPECT_EQ(stored(name).Data.toByteArray().size(), 8) << name;
    }
    EXPECT_EQ(stored("Str").Type, TRegDataType::String);
    EXPECT_EQ(stored("Exp").Type, TRegDataType::ExpandString);
    EXPECT_EQ(stored("Bin").Data.toByteArray(), QByteArray(data, 3));

    // A fresh object reads them back without defaults.
    TKsRegistry reader = TestKey();
    // The lower-case name finds the value written as "Int", so value names ignore case.
    EXPECT_EQ(reader.ReadInteger("int"), -7);
    EXPECT_TRUE(reader.ReadBool("Bool"));
    EXPECT_EQ(reader.ReadFloat("Float"), 2.5);
    EXPECT_EQ(reader.ReadCurrency("Money"), 123456789);
    EXPECT_EQ(reader.ReadDate("Date"), 44000.0);
    EXPECT_EQ(reader.ReadTime("Time"), 0.25);
    EXPECT_EQ(reader.ReadDateTime("Stamp"), 44000.75);
    EXPECT_EQ(reader.ReadString("Str"), "Строка");
    // The text comes back with %HOME% still in it: the value keeps its expandable type in the
    // store, but reading does not substitute the variable.
    EXPECT_EQ(reader.ReadString("Exp"), "%HOME%\\x");
    char buffer[8] = {};
    // The result is the number of bytes stored, 3, not the capacity of 8 that was passed in.
    EXPECT_EQ(reader.ReadBinaryData("Bin", buffer, sizeof buffer), 3);
    EXPECT_EQ(QByteArray(buffer, 3), QByteArray(data, 3));
    // Readers leave the key open; writers close it.
    EXPECT_TRUE(reader.Reg().HasCurrentKey());
    reader.WriteInteger("Int", 8);
    EXPECT_FALSE(reader.Reg().HasCurrentKey());
    // The writer has just closed the key, so this read has to open it again by itself.
    EXPECT_EQ(reader.ReadInteger("Int", 0), 8);

    // A value of another type is the registry class's error.
    try {
        // The default-less read is used here: the value exists, so the complaint is about its type
        // and not about its absence.
        reader.ReadInteger("Str");
        FAIL() << "no error";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Invalid data type for 'Str'");
    }
    // Floats are expected as binary data, and "Int" was stored as an integer.
    EXPECT_THROW(reader.ReadFloat("Int"), ERegistryException);
    // Told that there is room for 2 bytes while 3 are stored, the reader throws rather than
    // handing back a cut value.
    EXPECT_THROW(reader.ReadBinaryData("Bin", buffer, 2), ERegistryException);
}

TEST_F(TKsRegistryTest, ReadsOfAbsentValuesGiveDefaultsOrTheNotFoundText)
{
    TKsRegistry registry = TestKey();
    // With a default given, a missing key is no error, and the default comes back unchanged, even
    // when it is false.
    EXPECT_EQ(registry.ReadInteger("X", 5), 5);
    EXPECT_EQ(registry.ReadString("X", "d"), "d");
    EXPECT_FALSE(registry.ReadBool("X", false));
    EXPECT_EQ(registry.ReadDateTime("X", 1.5), 1.5);
    EXPECT_FALSE(registry.ValueExists("X"));
    // Reading a key that does not exist creates nothing.
    EXPECT_FALSE(StoreExists());

    // Runs one read and checks its error. Since catching by base class would also accept
    // ERegistryException, the class name is compared too: a missing value is reported as a plain
    // Exception.
    const auto notFound = [&](const std::function<void()>& ARead, const QString& AText) {
        try {
            ARead();
            ADD_FAILURE() << "no error for " << AText.toStdString();
        } catch (const Exception& e) {
            EXPECT_EQ(e.ClassName(), "Exception");
            EXPECT_EQ(e.Message(), AText);
        }
    };
    const QString text = "Parameter X not found in the registry, the path: HKEY_CURRENT_USER\\Software\\Test\\Sub";
    notFound([&] { registry.ReadInteger("X"); }, text);
    notFound([&] { registry.ReadString("X"); }, text);
    char buffer[4];
    notFound([&] { registry.ReadBinaryData("X", buffer, 4); }, text);

    // The same with the key present but the value absent, and on the machine scope.
    registry.WriteInteger("Other", 1);
    notFound([&] { registry.ReadDate("X"); }, text);
    // Scope, root and section are changed on an object already in use, and the next operation must
    // follow them. The root "\Soft" gets its closing backslash and EMPTY removes the section, so
    // the path in the message ends right after the root.
    registry.SetTypeSection(tHKEY_LOCAL_MACHINE);
    registry.SetRootSection("\\Soft");
    registry.SetSectionWithRules("EMPTY");
    notFound([&] { registry.ReadInteger("Y"); }, "Parameter Y not found in the registry, the path: HKEY_LOCAL_MACHINE\\Soft\\");
    registry.WriteInteger("Y", 3);
    // Reading the system scope directly proves that the write went to the machine store and not to
    // the user's.
    EXPECT_EQ(Registry::ReadValue(TRegScope::System, "Soft", "Y")->Data.toInt(), 3);
}

TEST_F(TKsRegistryTest, KeyThatCannotBeOpenedAndWritesThatFail)
{
    // The store's folder is a file: the key can be neither read nor created.
    QFile blocker(FDir.filePath("user"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TKsRegistry registry = TestKey();
    // The two spaces after "path:" are part of the text being compared.
    const QString text = "Impossible to open section in the registry, the path:  HKEY_CURRENT_USER\\Software\\Test\\Sub";
    // Opening explicitly and writing, which opens the key on its own, must end in the same error.
    for (const auto& step : std::initializer_list<std::function<void()>>{
             [&] { registry.Open(); }, [&] { registry.WriteString("A", "x"); }}) {
        try {
            step();
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), text);
            // Why, and which file: the store's own failure travels with the error.
            const auto* store = dynamic_cast<const ERegistryStoreError*>(&e);
            // The error was caught as its base class. The pointer form of dynamic_cast yields null
            // on a mismatch, and the ASSERT stops before the pointer is used.
            ASSERT_NE(store, nullptr);
            EXPECT_EQ(store->Failure().Error, ENOTDIR);
            EXPECT_TRUE(store->Failure().Path.startsWith(FDir.filePath("user") + "/")) << store->Failure().Path.toStdString();
        }
    }
}

TEST_F(TKsRegistryTest, WriterClosesTheKeyAfterAnError)
{
    TKsRegistry registry = TestKey();
    // The value has to be written while access is still full; after the switch to reading, the key
    // could not be created.
    registry.WriteInteger("A", 1);
    registry.SetTypeAccess(tKEY_READ);
    // Reading first matters: it leaves the key open with read access, so the write below starts on
    // an open key and fails when setting the data, not when opening.
    EXPECT_EQ(registry.ReadInteger("A"), 1);
    EXPECT_TRUE(registry.Reg().HasCurrentKey());
    try {
        registry.WriteInteger("A", 2);
        FAIL() << "no error";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Failed to set data for 'A'");
    }
    // The key must be closed on the error path too, or the object would keep a handle its caller
    // does not expect. The read that follows shows that the old value survived.
    EXPECT_FALSE(registry.Reg().HasCurrentKey());
    EXPECT_EQ(registry.ReadInteger("A"), 1);
}

TEST_F(TKsRegistryTest, DeleteValueAndKey)
{
    TKsRegistry registry = TestKey();
    registry.WriteString("A", "1");
    registry.WriteString("B", "2");
    EXPECT_TRUE(registry.ValueExists("a"));
    EXPECT_TRUE(registry.DeleteValue("A")); // ValueExists left the key open
    EXPECT_FALSE(registry.ValueExists("A"));
    EXPECT_TRUE(registry.ValueExists("B"));
    // Removes the object's own section, together with the remaining value "B". The parent,
    // Software\Test, has to stay.
    EXPECT_TRUE(registry.DeleteKey());
    EXPECT_FALSE(Registry::KeyExists(TRegScope::User, "Software\\Test\\Sub"));
    EXPECT_TRUE(Registry::KeyExists(TRegScope::User, "Software\\Test"));
    // Deleting something that is already gone is reported by the return value, not by an
    // exception.
    EXPECT_FALSE(registry.DeleteValue("B"));
    EXPECT_FALSE(registry.DeleteKey());
}

} // namespace
