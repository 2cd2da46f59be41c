// Class registration from type libraries and object creation from real plug-in libraries.
#include "common/KsComObj.h"
#include "platform/tests/TestSupport.h"
#include "common/tests/plugins/TestObject.h"

#include "platform/Registry.h"
#include "platform/com/ComRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace {

// KS_TEST_PLUGIN_DIR comes from the build and must expand to a plain string literal without a
// trailing slash, because the library paths below append their own. Origin() tells the libraries
// apart: objects from ServLib answer "A", those from OtherLib "B".
const QString PluginDir = QStringLiteral(KS_TEST_PLUGIN_DIR);
const QString ServLib = PluginDir + QStringLiteral("/ks_plugin_servlib.so");
const QString OtherLib = PluginDir + QStringLiteral("/ks_plugin_otherlib.so");
const QString NoExportLib = PluginDir + QStringLiteral("/ks_plugin_noexport.so");

// Asks the object for ITestObject and returns the mark of the library that made it. When the
// interface is not there, the fixed text makes the caller's comparison fail readably instead of
// dereferencing a null pointer.
QString Origin(const ComPtr<IUnknown>& AObject)
{
    const ComPtr<ITestObject> object = AObject.As<ITestObject>();
    return object ? QString::fromUtf8(object->Origin()) : QStringLiteral("<no ITestObject>");
}

// Builds the tail that creation errors carry after their own text. The breaks are bare carriage
// returns, and AFileName must be spelled exactly as the library was registered or passed, since
// callers compare whole strings.
QString Extension(const QString& AFileName, const CLSID& AClassID)
{
    return QStringLiteral("\r\rОшибка при создании COM-объекта:\rБиблиотека: ") + AFileName + QStringLiteral("\rКласс: ")
           + GUIDToString(AClassID);
}

// Each test has its own folder, and registry stores inside it.
class KsComObjTest : public ::testing::Test {
protected:
    // Both variables must point into FDir before a test registers anything, or the registrations
    // would land outside the temporary folder. A failed ASSERT here makes gtest skip the test
    // body.
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FConfig.emplace("XDG_CONFIG_HOME", QFile::encodeName(FDir.filePath(QStringLiteral("config"))));
        FSystem.emplace("KS_SYSTEM_REGISTRY_DIR", QFile::encodeName(FDir.filePath(QStringLiteral("system"))));
    }
    void TearDown() override
    {
        // The guards go in reverse order of their creation and while FDir still exists, because
        // the folder is removed later, together with the fixture object.
        FSystem.reset();
        FConfig.reset();
    }
    // Puts a library under another name or extension inside FDir and returns the full path.
    // QFile::copy refuses to overwrite, so a target name can be used once per test. A failed copy
    // is recorded, but the path is still returned.
    QString Copy(const QString& AFrom, const QString& AName, const QString& ASub = QString())
    {
        QDir().mkpath(FDir.filePath(ASub.isEmpty() ? QStringLiteral(".") : ASub));
        const QString to = FDir.filePath(ASub.isEmpty() ? AName : ASub + QLatin1Char('/') + AName);
        EXPECT_TRUE(QFile::copy(AFrom, to)) << qPrintable(to);
        return to;
    }

    // Declared before the guards, so it is destroyed after them even if TearDown did not get to
    // reset them.
    QTemporaryDir FDir;
    std::optional<TScopedEnv> FConfig, FSystem;
};

} // namespace

// Both libraries describe CLSID_Orb under names of their own. A name leads to a class id and the
// id leads to one library, so the second registration redirects the first library's name as well.
TEST_F(KsComObjTest, CreatesByClassNameAndTheLastFileRegisteredForAClassWins)
{
    RegisterTypeLibClasses(ServLib);
    // The name is registered as ServLib.Orb; the lower-case spelling here and the upper-case one
    // further down show that lookup ignores case.
    EXPECT_EQ(ResolveComObj(QStringLiteral("servlib.orb")), CLSID_Orb);
    const ComPtr<IUnknown> a = CreateComObj(QStringLiteral("servlib.orb"));
    EXPECT_EQ(Origin(a), QStringLiteral("A"));
    // The failure arrives as the method's return code, not as an exception.
    EXPECT_EQ(a.As<ITestObject>()->Fail(), E_ABORT);

    RegisterTypeLibClasses(OtherLib);
    QString file;
    ASSERT_TRUE(FindComObjLibrary(CLSID_Orb, file));
    EXPECT_EQ(file, OtherLib);
    // The old name still resolves to the same class id, but that id now belongs to OtherLib, hence
    // "B" instead of the earlier "A".
    EXPECT_EQ(Origin(CreateComObj(QStringLiteral("SERVLIB.ORB"))), QStringLiteral("B"));
    EXPECT_EQ(Origin(CreateComObj(QStringLiteral("OtherLib.Orb"))), QStringLiteral("B"));
    // Naming the library explicitly bypasses the registration, so ServLib still gives its own
    // object although OtherLib holds the class.
    EXPECT_EQ(Origin(CreateComObjFromLibrary(CLSID_Orb, ServLib)), QStringLiteral("A"));
    // Interfaces are not classes.
    EXPECT_THROW(ResolveComObj(QStringLiteral("ServLib.ITestObject")), EOleSysError);
}

TEST_F(KsComObjTest, ProcessFilesRegistersTheMatchingFilesOfAFolderOrOfTheCurrentOne)
{
    // The same folder gets one .ocx and one .so file. The upper-case mask has to pick up the
    // lower-case none.ocx, and the folder is passed with a trailing slash.
    const QString none = Copy(NoExportLib, QStringLiteral("none.ocx"), QStringLiteral("libs"));
    Copy(OtherLib, QStringLiteral("other.so"), QStringLiteral("libs"));
    ProcessFiles(FDir.filePath(QStringLiteral("libs/")), QStringLiteral("*.OCX"));
    QString file;
    ASSERT_TRUE(FindComObjLibrary(CLSID_NoExport, file));
    // The recorded path may hold backslashes, and fromNativeSeparators leaves those alone outside
    // Windows, so replace() does the conversion. It edits the variable in place, which is harmless
    // because the next lookup overwrites it.
    EXPECT_EQ(QDir::fromNativeSeparators(file.replace(u'\\', u'/')), none);
    EXPECT_THROW(ResolveComObj(QStringLiteral("OtherLib.Orb.Missing")), EOleSysError);

    // No folder: the current folder's files, kept under their full paths.
    const QString serv = Copy(ServLib, QStringLiteral("serv.ocx"), QStringLiteral("cwd"));
    // The current folder belongs to the whole process, so the old one is kept and put back after
    // the two calls that depend on it.
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(FDir.filePath(QStringLiteral("cwd"))));
    ProcessFiles(QString(), QStringLiteral("*.ocx"));
    // CLSID_Broken comes from ServLib's type library, so finding it under the copy's full path
    // shows that serv.ocx was registered, and not under a relative name.
    ASSERT_TRUE(FindComObjLibrary(CLSID_Broken, file));
    EXPECT_EQ(file, serv);
    // A mask with a folder of its own finds its matches there.
    ProcessFiles(QString(), QStringLiteral("..\\libs\\*.ocx"));
    QDir::setCurrent(old);
    // From cwd the mask leads to the neighbouring libs folder. The path recorded must equal the
    // plain one from Copy, with no ".." and no backslashes left in it.
    ASSERT_TRUE(FindComObjLibrary(CLSID_NoExport, file));
    EXPECT_EQ(file, none);
    // The class now comes from serv.ocx, a shared library under a foreign extension, so creation
    // does not depend on the file being called .so.
    EXPECT_EQ(Origin(CreateComObj(QStringLiteral("ServLib.Orb"))), QStringLiteral("A"));
}

TEST_F(KsComObjTest, ProcessFilesStopsAtAFileWithoutTypeLibrary)
{
    // The file matches the mask but holds plain text, so ProcessFiles has to try it and pass the
    // loading error on instead of skipping the file.
    QFile bad(FDir.filePath(QStringLiteral("bad.ocx")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a library");
    bad.close();
    try {
        ProcessFiles(FDir.path(), QStringLiteral("*.ocx"));
        // Reached when nothing was thrown. ADD_FAILURE marks the test as failed but lets it
        // continue, so the second half still runs.
        ADD_FAILURE() << "no exception";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), TYPE_E_CANTLOADLIBRARY);
        EXPECT_EQ(e.Message(), ComErrorMessage(TYPE_E_CANTLOADLIBRARY));
    }
    // A missing file has a code of its own, distinct from a file that exists but cannot be read as
    // a type library. Both messages are the bare text of the code, without the library and class
    // tail that creation errors get.
    try {
        LoadTypeLibrary(FDir.filePath(QStringLiteral("missing.ocx")));
        ADD_FAILURE() << "no exception";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), STG_E_FILENOTFOUND);
        EXPECT_EQ(e.Message(), ComErrorMessage(STG_E_FILENOTFOUND));
    }
}

TEST_F(KsComObjTest, LoadFailuresNameTheLibraryAndTheClass)
{
    // The copy must exist while it is registered, because its type library is read then. Removing
    // it afterwards moves the failure to the moment of creation.
    const QString gone = Copy(ServLib, QStringLiteral("gone.ocx"));
    RegisterTypeLibClasses(gone);
    ASSERT_TRUE(QFile::remove(gone));
    try {
        CreateComObj(QStringLiteral("ServLib.Orb"));
        ADD_FAILURE() << "no exception";
    } catch (const EOSError& e) {
        // Code 2 is the system's "no such file" number. The beginning and the end of the message
        // are checked separately, which leaves the loader's own wording in between free to vary.
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("System Error.  Code: 2.\n"))) << qPrintable(e.Message());
        EXPECT_TRUE(e.Message().endsWith(Extension(gone, CLSID_Orb))) << qPrintable(e.Message());
    }

    // This library can be registered, so its type library is readable; the failure comes at
    // creation, when the DllGetClassObject entry point is looked up. The message has to name that
    // function.
    RegisterTypeLibClasses(NoExportLib);
    try {
        CreateComObj(QStringLiteral("NoExport.Thing"));
        ADD_FAILURE() << "no exception";
    } catch (const EOSError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("DllGetClassObject"))) << qPrintable(e.Message());
        EXPECT_TRUE(e.Message().endsWith(Extension(NoExportLib, CLSID_NoExport))) << qPrintable(e.Message());
    }
}

TEST_F(KsComObjTest, FactoryFailuresNameTheLibraryAndTheClass)
{
    try {
        // ServLib loads and has a factory function, but it does not serve this class. The library
        // is given directly, so no registration is needed beforehand, and the code gets a special
        // explanatory text in front of the usual tail.
        CreateComObjFromLibrary(CLSID_NoExport, ServLib);
        ADD_FAILURE() << "no exception";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(e.Message(), QStringLiteral("Не найдена подходящая class factory. Возможно, класс неправильно зарегистрирован")
                                   + Extension(ServLib, CLSID_NoExport));
    }
    RegisterTypeLibClasses(ServLib);
    try {
        // Here the factory is found and the object's constructor fails. An exception must not
        // cross the library boundary, so the caller sees a result code and builds a new exception
        // from it, again with the tail.
        CreateComObj(QStringLiteral("ServLib.Broken"));
        ADD_FAILURE() << "no exception";
    } catch (const EOleSysError& e) {
        // The constructor's exception stayed inside the library and came out as a result code.
        EXPECT_EQ(e.ErrorCode(), E_FAIL);
        EXPECT_TRUE(e.Message().endsWith(Extension(ServLib, CLSID_Broken))) << qPrintable(e.Message());
    }
}

TEST_F(KsComObjTest, UnknownClassesAreNotRegistered)
{
    try {
        // Lookup by name fails before there is a class id, so the message quotes the name exactly
        // as the caller typed it.
        ResolveComObj(QStringLiteral("Нет.Такого"));
        ADD_FAILURE() << "no exception";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Класс Нет.Такого не зарегистрирован."));
    }
    // Given in lower case on purpose: the message below shows the id in upper case and in braces,
    // which is the form GUIDs are printed in.
    const CLSID unknown = MakeGuid("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}");
    try {
        CreateComObjByClassID(unknown);
        ADD_FAILURE() << "no exception";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Класс {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0} не зарегистрирован."));
    }
    // Registered in the registry store with a library that does not exist: still not registered.
    Platform::RegisterInprocServer(Platform::TRegScope::User, unknown, FDir.filePath(QStringLiteral("nowhere.so")));
    EXPECT_THROW(CreateComObjByClassID(unknown), EOleSysError);
}

TEST_F(KsComObjTest, ClassesOnlyInTheRegistryStoreAreCreatedFromTheFileItNames)
{
    QString file;
    // Establishes that the type library registrations do not know this class, so what follows can
    // come from the registry store alone.
    ASSERT_FALSE(FindComObjLibrary(CLSID_Unlisted, file));
    // A system-wide entry by itself is enough to create the object; neither a type library
    // registration nor a class name is involved.
    Platform::RegisterInprocServer(Platform::TRegScope::System, CLSID_Unlisted, ServLib);
    EXPECT_EQ(Origin(CreateComObjByClassID(CLSID_Unlisted)), QStringLiteral("A"));
    // The user's registration comes first.
    Platform::RegisterInprocServer(Platform::TRegScope::User, CLSID_Unlisted, OtherLib);
    // Both scopes now name a file for the same class, ServLib for the system and OtherLib for the
    // user, and the lookup returns the user's.
    EXPECT_EQ(Platform::FindInprocServer(CLSID_Unlisted), OtherLib);
}
