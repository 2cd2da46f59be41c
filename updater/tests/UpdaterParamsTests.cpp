// The updater's parameters on the real registry store in a temporary home: defaults, persistence
// only of real changes, listeners, the effective kind, the resource description, the update
// server's INI and loading through the client start-up environment.
#include "updater/params/Updater_Params.h"
#include "platform/tests/TestSupport.h"

#include "common/ClientIniParams.h"
#include "common/Utils.h"
#include "common/ScopedSetting.h"
#include "common/XMLPr.h"
#include "common/tests/TestHome.h"
#include "platform/Names.h" // ClientHostFileName
#include "platform/Registry.h"
#include "startup/Client_Start.h"
#include "startup/KsParamStr.h"
#include "startup/VarsInit.h"

#include <QFile>
#include <ostream>


namespace {

using Platform::TRegDataType;
using Platform::TRegScope;
namespace Registry = Platform::Registry;

// The trailing backslash matters because a section name is appended straight to the root: the
// "Updater" section gives the key below, and TBrokenParams with its "Params" section lands beside
// it. The registry calls of the tests spell the same key without the leading backslash.
const QString Root = QStringLiteral("\\Software\\ZEV\\ClientUpdater\\2.3\\");
const QString UpdaterKey = QStringLiteral("Software\\ZEV\\ClientUpdater\\2.3\\Updater");

// A private home with the updater's registry root; what each test changed is put back.
class UpdaterParamsTest : public TTestHome {
protected:
    // The globals are saved after the base class has prepared the home and put back before it is
    // torn down, so the two levels nest. IniFileName is only saved here; a test that needs an INI
    // file sets it itself.
    void SetUp() override
    {
        TTestHome::SetUp();
        FOldRoot = RegRootKeyPath;
        FOldClientHost = ClientHost;
        FOldIni = IniFileName;
        RegRootKeyPath = Root;
        ClientHost = Platform::ClientHostFileName;
    }
    void TearDown() override
    {
        RegRootKeyPath = FOldRoot;
        ClientHost = FOldClientHost;
        IniFileName = FOldIni;
        TTestHome::TearDown();
    }
    // Looks for the store file itself, so a test can tell "nothing was ever written" from "a value
    // was written and has its default".
    static bool StoreExists() { return QFile::exists(Registry::StoreFileName(TRegScope::User)); }
    static QStringList StoredNames() { return Registry::GetValueNames(TRegScope::User, UpdaterKey); }
    static void Store(const QString& AName, const Platform::TRegValue& AValue) { Registry::WriteValue(TRegScope::User, UpdaterKey, AName, AValue); }
    // A missing value comes back as an invalid QVariant, so the comparison in the test fails
    // instead of an empty optional being dereferenced. The direct reads with "->" in the tests
    // need the value to exist.
    static QVariant Stored(const QString& AName)
    {
        const auto value = Registry::ReadValue(TRegScope::User, UpdaterKey, AName);
        return value ? value->Data : QVariant();
    }
    // The fallback text is not empty, so a step that unexpectedly succeeds shows up as a mismatch
    // with the expected message. Only Exception and its descendants are turned into text; anything
    // else reaches the test framework.
    static QString ErrorOf(const std::function<void()>& AStep)
    {
        try {
            AStep();
        } catch (const Exception& e) {
            return e.Message();
        }
        return QStringLiteral("<no error>");
    }

    QString FOldRoot, FOldClientHost, FOldIni;
};

TEST_F(UpdaterParamsTest, FreshProfileWritesNothingUntilAValueChanges)
{
    TUpdaterParams params;
    params.Load();
    EXPECT_EQ(params.Get_UpdateKind(), 3);
    EXPECT_EQ(params.ServerUpdateKind(), 1);
    EXPECT_EQ(params.CheckUpdate(), 1);
    EXPECT_EQ(params.Path(), "");
    EXPECT_EQ(params.ExPathes(), "");
    EXPECT_EQ(params.UpdateKind(), 3);
    EXPECT_FALSE(params.isTakedServer());
    EXPECT_EQ(params.ConnectionIni(), "");
    EXPECT_EQ(params.Names(), QStringList({"CheckUpdate", "ExPathes", "Path", "ServerUpdateKind", "UpdateKind"}));
    EXPECT_EQ(params.Mode(), mdNormal);
    EXPECT_FALSE(StoreExists());

    // Values equal to those held write nothing.
    params.SetPath(QString());
    params.Set_UpdateKind(3);
    // The name is in another case than the declared CheckUpdate and must still find it. Were it
    // taken for a new parameter, it would be written and the store would appear.
    params.SetValue("checkupdate", 1);
    EXPECT_FALSE(StoreExists());

    // A change writes that value alone, under the updater's key, with its type.
    params.SetPath("\\\\srv\\share");
    EXPECT_EQ(StoredNames(), QStringList({"Path"}));
    EXPECT_EQ(Stored("Path"), QVariant("\\\\srv\\share"));
    params.Set_UpdateKind(2);
    EXPECT_EQ(Registry::ReadValue(TRegScope::User, UpdaterKey, "UpdateKind")->Type, TRegDataType::Integer);
    EXPECT_EQ(Stored("UpdateKind").toInt(), 2);

    // Once the store is gone, setting the same values again must not bring it back.
    ASSERT_TRUE(QFile::remove(Registry::StoreFileName(TRegScope::User)));
    params.SetPath("\\\\srv\\share");
    params.Set_UpdateKind(2);
    EXPECT_FALSE(StoreExists());
}

TEST_F(UpdaterParamsTest, LoadResetsThenReadsTheRegistry)
{
    Store("UpdateKind", {TRegDataType::Integer, 4});
    Store("ExPathes", {TRegDataType::String, "a;b"});
    Store("Unknown", {TRegDataType::String, "kept"});
    {
        TUpdaterParams params;
        params.Load();
        EXPECT_EQ(params.Get_UpdateKind(), 4);
        EXPECT_EQ(params.ExPathes(), "a;b");
        EXPECT_EQ(params.Path(), "");
        // The default is 1, so 4 is a change and gets written. The taken flag set next is not
        // stored: the count below is four, made of the three values stored at the start, "Unknown"
        // among them, and ServerUpdateKind.
        params.SetServerUpdateKind(4);
        params.SetTakedServer(true);
        EXPECT_EQ(params.UpdateKind(), 4);
    }
    EXPECT_EQ(StoredNames().size(), 4);

    // The server's kind persists but counts only in the run that received it.
    Store("UpdateKind", {TRegDataType::Integer, 3});
    // A new object stands for the next run: it reads the server's kind 4 from the registry, but
    // its taken flag starts as false, so the effective kind is the user's 3.
    TUpdaterParams later;
    later.Load();
    EXPECT_EQ(later.ServerUpdateKind(), 4);
    EXPECT_EQ(later.UpdateKind(), 3);

    // A second Load reads the registry again; parameters declared since then stay.
    later.SetValue("Extra", QStringLiteral("x"));
    // Deleted directly in the registry while the object still holds "a;b". Only a reset before the
    // read can turn it into the empty default; without one the old value would survive the Load.
    Registry::DeleteValue(TRegScope::User, UpdaterKey, "ExPathes");
    later.Load();
    EXPECT_EQ(later.ExPathes(), "");
    EXPECT_EQ(later.GetValue("extra"), QVariant("x"));
}

TEST_F(UpdaterParamsTest, RegistryValueOfTheWrongTypeFailsInit)
{
    // The text "3" would convert to a number, yet the stored type has to match the declared one,
    // and Loaded() raises instead of converting.
    Store("UpdateKind", {TRegDataType::String, "3"});
    EXPECT_EQ(ErrorOf([] { (void)TUpdaterParams::Loaded(); }), "Invalid data type for 'UpdateKind'");
}

TEST_F(UpdaterParamsTest, EffectiveKind)
{
    // The server's kind replaces the user's only when the user's is 3 and the server's was
    // received in this run: {3, 4, true} gives 4, {3, 4, false} stays 3, and {2, 4, true} stays 2.
    // The object is shared by the rows, so each row sets all three inputs.
    const struct {
        int Stored;
        int Server;
        bool Taken;
        int Effective;
    } cases[] = {
        {3, 4, true, 4}, {3, 4, false, 3}, {3, 1, true, 1}, {2, 4, true, 2}, {1, 4, true, 1}, {4, 2, true, 4}, {0, 4, true, 0}, {2, 4, false, 2},
    };
    TUpdaterParams params;
    params.Load();
    for (const auto& c : cases) {
        params.Set_UpdateKind(c.Stored);
        params.SetServerUpdateKind(c.Server);
        params.SetTakedServer(c.Taken);
        EXPECT_EQ(params.UpdateKind(), c.Effective) << c.Stored << "/" << c.Server << "/" << c.Taken;
    }
}

// Listeners record their calls here; they are plain procedures.
QStringList Calls;
void ListenerA() { Calls << "A"; }
void ListenerB() { Calls << "B"; }

TEST_F(UpdaterParamsTest, ListenersRunInOrderOnRealChangesOnly)
{
    Calls.clear();
    TUpdaterParams params;
    params.Load();
    // B is registered first and under a lower-case name, so the expected "B", "A" proves
    // registration order rather than name order, and one listener list for both spellings.
    params.addListener("path", ListenerB);
    params.addListener("Path", ListenerA);
    params.addListener("Path", ListenerB); // again: ignored
    params.addListener("ExPathes", ListenerA);
    params.SetPath("x");
    EXPECT_EQ(Calls, QStringList({"B", "A"}));
    params.SetPath("x");
    EXPECT_EQ(Calls.size(), 2);

    // Load: the reset back to the default calls listeners; the registry read does not.
    Calls.clear();
    // Path holds "x", so the reset to the empty default is a change and calls B and A once;
    // reading "x" back is silent, otherwise there would be four calls. ExPathes is already at its
    // default, so its listener does not add a call.
    params.Load();
    EXPECT_EQ(params.Path(), "x");
    EXPECT_EQ(Calls, QStringList({"B", "A"}));

    Calls.clear();
    params.removeListener("Path", ListenerB);
    params.removeListener("CheckUpdate", ListenerB); // none there: unchanged
    params.SetPath("y");
    EXPECT_EQ(Calls, QStringList({"A"}));
    // Unlike SetValue, which declares a name it does not know, adding a listener to an unknown
    // parameter is an error.
    EXPECT_EQ(ErrorOf([&] { params.addListener("Nope", ListenerA); }), "Параметр Nope не найден");
}

TEST_F(UpdaterParamsTest, NewParametersTakeTheirTypeFromTheValue)
{
    TUpdaterParams params;
    params.Load();
    // Narrow integers and the flag are all stored as Integer, and the values have to survive the
    // widening: -2 keeps its sign, and 60000, beyond the signed 16-bit range, must not come back
    // as -5536.
    params.SetValue("Short", QVariant::fromValue<qint16>(-2));
    params.SetValue("Byte", QVariant::fromValue<uchar>(200));
    params.SetValue("Word", QVariant::fromValue<quint16>(60000));
    params.SetValue("UInt", QVariant::fromValue<quint32>(7));
    params.SetValue("Flag", true);
    params.SetValue("Text", QStringLiteral("t"));
    const auto type = [&](const char* AName) { return Registry::ReadValue(TRegScope::User, UpdaterKey, AName)->Type; };
    for (const char* name : {"Short", "Byte", "Word", "UInt", "Flag"})
        EXPECT_EQ(type(name), TRegDataType::Integer) << name;
    EXPECT_EQ(type("Text"), TRegDataType::String);
    EXPECT_EQ(Stored("Short").toInt(), -2);
    EXPECT_EQ(Stored("Word").toInt(), 60000);
    EXPECT_EQ(Stored("Flag").toInt(), 1);

    const struct {
        const char* Name;
        QVariant Value;
        QString Error;
    } rejected[] = {
        {"Big", QVariant::fromValue<qint64>(1), "Параметр int64 пока не обрабатывается"},
        {"Real", 1.5, "Неверный тип параметра"},
        {"Bytes", QByteArray("x"), "Неверный тип параметра"},
        {"Empty", QVariant(), "Неверный тип параметра"},
        {"Unsigned64", QVariant::fromValue<quint64>(1), "Неверный тип параметра"},
    };
    // A rejected value must leave no trace: the second check shows that the name was not declared
    // before the type was refused, and the registry read after the loop that nothing was written
    // for "Big". Signed 64-bit values have a message of their own.
    for (const auto& c : rejected) {
        EXPECT_EQ(ErrorOf([&] { params.SetValue(c.Name, c.Value); }), c.Error) << c.Name;
        EXPECT_EQ(ErrorOf([&] { params.GetValue(c.Name); }), QStringLiteral("Параметр %1 не найден").arg(c.Name));
    }
    EXPECT_FALSE(Registry::ReadValue(TRegScope::User, UpdaterKey, "Big").has_value());
}

// A parameter set whose defaults fail half-way.
class TBrokenParams : public TParams {
protected:
    // "Good" is accepted before the fractional value of "Bad" raises, so Reset is left with one
    // parameter set and has to restore the mode on the error path.
    void SetDefaults() override
    {
        SetValue("Good", 1);
        SetValue("Bad", 2.5);
    }
};

TEST_F(UpdaterParamsTest, ResetRestoresTheModeAfterAnError)
{
    TBrokenParams params;
    EXPECT_EQ(params.CurrentSection(), "Params");
    EXPECT_EQ(ErrorOf([&] { params.Reset(); }), "Неверный тип параметра");
    EXPECT_EQ(params.Mode(), mdNormal);
    // "Good" was set to 1 inside Reset without being written, as defaults are not persisted. The
    // same call after the error, with 5, does write, which shows that the normal mode is really in
    // force again.
    EXPECT_FALSE(StoreExists());
    params.SetValue("Good", 5);
    EXPECT_EQ(Registry::ReadValue(TRegScope::User, "Software\\ZEV\\ClientUpdater\\2.3\\Params", "Good")->Data.toInt(), 5);
}

TEST_F(UpdaterParamsTest, BuiltInDescriptionNamesTheClientProgram)
{
    // A lower-case name outside ASCII: the description must carry it in upper case as "ЁЛКА",
    // which an ASCII-only conversion would miss.
    ClientHost = QStringLiteral("ёлка");
    TUpdaterParams params;
    TXMLNode root;
    params.GetResData(root);
    EXPECT_EQ(root.NodeName(), "RESOURCELIST");
    EXPECT_EQ(GetAttribute(root, "CAPTION").toString(), "Список ресурсов");
    // INI is missing from the names because its REQUIRED is 0, although it is listed among the
    // components below.
    EXPECT_EQ(TUpdaterParams::GetResNames(root), QStringList({"UPDATER", "CLIENT"}));

    QStringList components;
    for (const TXMLNode& resource : ChildElements(GetChildNode(root, "RESOURCE"))) {
        QString line = GetAttribute(resource, "NAME").toString() + "|" + GetAttribute(resource, "CAPTION").toString() + "|" +
                       GetAttribute(resource, "REQUIRED").toString() + "|";
        QStringList paths;
        for (const TXMLNode& item : ChildElements(GetChildNode(resource, "ITEM")))
            paths << GetAttribute(item, "PATH").toString();
        components << line + paths.join(",");
    }
    EXPECT_EQ(components, QStringList({
                              "INI|Конфигурация подключения|0|*.INI",
                              "UPDATER|Обновление клиентской части|1|UPDATER",
                              "CLIENT|Клиентское приложение|1|ЁЛКА,*.OCX,KILLCACHE.BAT,*.BPL",
                          }));

    // Any text is accepted here; it is parsed only when GetResData asks for the tree, so that is
    // where the error appears.
    params.SetResData("no xml root");
    EXPECT_THROW(params.GetResData(root), Exception);
}

TEST_F(UpdaterParamsTest, RequiredNamesOfADescription)
{
    // REQUIRED is compared as text, not as a number, so " 1", "1 " and "01" do not count. Only the
    // first container is used, which is why "Z" in the second one is absent, and an optional
    // component may lack NAME because its name is not needed.
    const struct {
        const char* Name;
        QString Xml;
        QStringList Names;
    } cases[] = {
        {"only exactly 1 is required",
         "<RESOURCELIST><RESOURCE><RESOURCE NAME=\"A\" REQUIRED=\" 1\"/><RESOURCE NAME=\"B\" REQUIRED=\"1\"/>"
         "<RESOURCE NAME=\"C\" REQUIRED=\"1 \"/><RESOURCE NAME=\"D\"/><RESOURCE NAME=\"E\" REQUIRED=\"01\"/></RESOURCE></RESOURCELIST>",
         {"B"}},
        {"container found without case, children of any name",
         "<RESOURCELIST><resource><ITEM NAME=\"X\" REQUIRED=\"1\"/><!-- c --><RESOURCE NAME=\"Y\" REQUIRED=\"1\"/></resource>"
         "<RESOURCE><RESOURCE NAME=\"Z\" REQUIRED=\"1\"/></RESOURCE></RESOURCELIST>",
         {"X", "Y"}},
        {"no container", "<RESOURCELIST><OTHER/></RESOURCELIST>", {}},
        {"optional component without NAME", "<RESOURCELIST><RESOURCE><RESOURCE REQUIRED=\"0\"/></RESOURCE></RESOURCELIST>", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TUpdaterParams::GetResNames(LoadXMLRoot(c.Xml)), c.Names) << c.Name;

    const TXMLNode noName = LoadXMLRoot("<RESOURCELIST><RESOURCE><RESOURCE REQUIRED=\"1\"/></RESOURCE></RESOURCELIST>");
    EXPECT_EQ(ErrorOf([&] { TUpdaterParams::GetResNames(noName); }), "XMLPr: XML node \"RESOURCE\" has no attribute \"NAME\"");
}

TEST_F(UpdaterParamsTest, ConnectionIniOverridesAndExtendsTheClientIni)
{
    IniFileName = Home() + "/Vkt2Clnt.ini";
    QFile file(IniFileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray clientIni = "[COMMON]\r\nLibPath=*.so\r\n[SERVER]\r\nServerMode=HTTP\r\nURL=http://main/\r\n";
    file.write(clientIni);
    file.close();

    TUpdaterParams params;
    // Section and key names differ in case from the client's on purpose: "url" must replace URL,
    // while ServerMode stays and the new HTTP section goes after the existing ones.
    params.SetConnectionIni("[server]\nurl = http://update/\n[HTTP]\nProxy=proxy:3128\n");
    const std::unique_ptr<TMemIniFile> ini = params.CreateConnectionIniFile();
    EXPECT_EQ(ini->ReadString("SERVER", "URL", ""), "http://update/");
    EXPECT_EQ(ini->ReadString("SERVER", "ServerMode", ""), "HTTP");
    EXPECT_EQ(ini->ReadString("COMMON", "LibPath", ""), "*.so");
    EXPECT_EQ(ini->ReadString("HTTP", "Proxy", ""), "proxy:3128");
    EXPECT_EQ(ini->ReadSections(), QStringList({"COMMON", "SERVER", "HTTP"}));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), clientIni); // nothing saved

    // Without a client INI file the update server's text alone.
    IniFileName = Home() + "/missing.ini";
    EXPECT_EQ(params.CreateConnectionIniFile()->ReadSectionValues("Server"), QStringList({"url=http://update/"}));
}

TEST_F(UpdaterParamsTest, StartClientEnvironmentLoadsTheParameters)
{
    // InitUpdaterVars changes these globals and the fixture does not restore most of them. The
    // order must match the pointer list at the end of the test, since values are put back by
    // index.
    const QStringList saved = {ApplicationID, ApplicationName, InstanceName, RegName, CachePrefix, RegFormsPath, RegGridsPath, LogPrefix, IniFileName};
    InitUpdaterVars();
    // An empty list keeps the test runner's own command line out of the start-up.
    SetParamList(QStringList());
    // No version block beside us: the registry root stays the updater's unversioned one.
    Registry::WriteValue(TRegScope::User, "Software\\ZEV\\ClientUpdater\\Updater", "UpdateKind", {TRegDataType::Integer, 2});
    Registry::WriteValue(TRegScope::User, "Software\\ZEV\\ClientUpdater\\Updater", "Path", {TRegDataType::String, "\\\\srv"});
    {
        TClientEnvironment environment;
        std::unique_ptr<TUpdaterParams> params;
        // The step fills params during StartClientEnvironment. It is declared after params and so
        // destroyed before it, which keeps the installed step from outliving the pointer it fills.
        TScopedSetting step(SetUpdaterSettingsStep, TStartupStep(UpdaterSettingsStep(params)));
        StartClientEnvironment(Home() + "/" + ClientHost, {});
        ASSERT_NE(params, nullptr);
        EXPECT_EQ(params->Get_UpdateKind(), 2);
        EXPECT_EQ(params->Path(), "\\\\srv");
        // CheckUpdate was not stored above, so the default shows that the defaults are set before
        // the registry is read.
        EXPECT_EQ(params->CheckUpdate(), 1);
    }
    ResetClientIniParams();
    QString* vars[] = {&ApplicationID, &ApplicationName, &InstanceName, &RegName, &CachePrefix, &RegFormsPath, &RegGridsPath, &LogPrefix, &IniFileName};
    for (int i = 0; i < saved.size(); ++i)
        *vars[i] = saved.at(i);
}

} // namespace
