// The local kernel in a real JVM: registries from the shell's table and from the data store the
// cache manager loaded from the reference server, creation by kind, access checks, modules made
// on demand and the naming tree.
#include "deskbridge/kernel/LocalKernel.h"

#include "common/NError.h"
#include "common/Presenter.h"
#include "common/tests/TestHome.h"
#include "deskbridge/jni/BridgeProcess.h"
#include "deskbridge/jni/ShellClasses.h"
#include "deskbridge/kernel/RCPIntf.h"
#include "deskbridge/tests/JvmFixture.h"
#include "kernel/Cachemngr.h"
#include "kernel/Kscomobj.h"
#include "kernel/Srvlink.h"
#include "kernel/SysDM.h"
#include "platform/tests/TestSupport.h"
#include "server/tests/AppServerProcess.h"

namespace {

const char AppClass[] = "com/zevcom/client/swt/rcp/JNIAppImpl";

// Message boxes shown while the test runs.
class TRecordingPresenter : public IPresenter {
public:
    // The list belongs to the fixture and is only borrowed, so the presenter must be replaced
    // before the fixture goes, which TearDown does. Answering IDOK at once lets the caller go on
    // without a user, and a box without the error icon fails the test.
    explicit TRecordingPresenter(QStringList* ATexts) : FTexts(ATexts) {}
    int ShowMessage(const QString& AText, const QString& ACaption, unsigned AFlags) override
    {
        FTexts->append(AText);
        EXPECT_EQ(AFlags & MB_ICONMASK, unsigned(MB_ICONERROR));
        return IDOK;
    }

private:
    QStringList* FTexts;
};

// A sink that records the events it is offered.
class TEventLog final : public TComObject<INotifySink> {
public:
    // The sender is ignored and AProcessed stays as the caller set it. The data is read as a
    // client object; an event that carries something else is logged with a null pointer. The log
    // holds a reference to each object, which lives at least as long as its entry.
    HRESULT NotifyEvent(IClientObject* ASender, TEventCode AEventCode, const QVariant& AData, bool& AProcessed) override
    {
        Events.append({AEventCode, AData.value<ComPtr<IClientObject>>()});
        return S_OK;
    }
    HRESULT RegisterProducer(IClientObject*) override { return S_OK; }
    HRESULT UnRegisterProducer(IClientObject*) override { return S_OK; }
    QList<QPair<TEventCode, ComPtr<IClientObject>>> Events;
};

// The tests of a suite share one server and the process's JVM, but each test gets a new kernel,
// data module and set of shell tables. SetUpTestSuite also runs for the derived suite
// ShellObjects, so its registrations must bear being made twice in one process.
class LocalKernel : public TTestHome {
protected:
    static void SetUpTestSuite()
    {
        // The shell must know the server's address before any SetUp, because the link and the
        // cache load made there go through the shell's server access.
        Server = new TAppServerProcess();
        ConnectShell(Server->URL(), QStringLiteral("5"));
        Clientobject::RegisterStdClasses();
        RegisterClientHostClasses();
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }

    // The order is fixed: message recorder, class handles, server link, data module, loaded cache
    // and shell tables, and the kernel last. The kernel fills its registries when it is created,
    // so whatever it reads or reports to has to be in place by then.
    void SetUp() override
    {
        TTestHome::SetUp();
        ASSERT_NE(TestEnv(), nullptr);
        ASSERT_GT(Server->Port(), 0);
        FOldPresenter = SetPresenter(std::make_unique<TRecordingPresenter>(&FMessages));
        FWasRCP = IsRCP;
        IsRCP = true;
        FClasses = std::make_unique<TShellClasses>(TestEnv(), false);
        // The process-wide pointer is only borrowed. TearDown clears it before it releases
        // FClasses, or it would point at a deleted object.
        TBridgeProcess::Get().RunClasses = FClasses.get(); // as a run's
        Srvlink::Init(ComPtr<ISrvLink>(new TRCPIntf(TestEnv(), QStringLiteral("Тестовый пользователь"), 5)));
        Srvlink::InitializeNoBodyServer();
        FSysDM = std::make_unique<TSysDM>();
        // The data module is registered before Init so that the load started there includes it.
        // The manager gets a plain pointer, which is why TearDown unregisters the module before
        // deleting it.
        Cachemngr::CacheManager().RegisterModule(FSysDM.get());
        Cachemngr::CacheManager().Init(QStringLiteral("Тестовый пользователь"), 1);

        // The shell's tables are static and live as long as the JVM, so entries of an earlier test
        // would still be there. They are emptied and refilled before the kernel is created, since
        // later changes would miss its loading.
        CallShellStatic(AppClass, "clearClobj", "()V", {});
        // The second argument is the kind: 0 is a module, 1 a reference and 2 a document. The
        // entries cover a name that the data store has too, small and capital prefixes, a missing
        // prefix, an unregistered class and a lookup that throws in Java.
        SetClobj(QStringLiteral("SHARED_MODULE"), 0, QStringLiteral("clobj:guid=Vkt2UiPack.StdModule;params=source=shell;caption=Из оболочки"));
        SetClobj(QStringLiteral("SHELL_REF"), 1, QStringLiteral("params=provider=BANKS;caption=Банки оболочки"));
        SetClobj(QStringLiteral("INVOICE"), 2, QStringLiteral("caption=Счёт;params=a=1"));
        SetClobjProp(QStringLiteral("INVOICE"), QStringLiteral("documentClassId"), QStringLiteral("11"));
        SetClobj(QStringLiteral("Накладная"), 2, QStringLiteral("caption=Накладная"));
        SetClobj(QStringLiteral("Счёт-фактура"), 2, QStringLiteral("caption=Из оболочки"));
        SetClobj(QStringLiteral("NOT_A_MODULE"), 0, QStringLiteral("guid=Vkt2UiPack.StdModule"));
        SetClobj(QStringLiteral("BAD_MODULE"), 0, QStringLiteral("CLOBJ:guid=Nowhere.Gone;caption=x"));
        SetClobjFailure(QStringLiteral("FAILING"), 1, QStringLiteral("сбой оболочки"));

        // The kernel is made through its registered class name, the way any other client object
        // is. FImpl views the same object as its implementation class, for the registry lookups
        // that the interface lacks; it owns nothing and is valid only while FKernel holds the
        // object.
        ComPtr<IUnknown> created = Kscomobj::CreateComObj(QStringLiteral("ClientHost._LocalKernel"));
        FKernel = created.As<ILocalKernel>();
        ASSERT_TRUE(FKernel);
        FImpl = static_cast<TLocalKernel*>(FKernel.Get());
    }

    // The kernel is closed first, while the data module, the link and the class handles it may use
    // still exist. It can be null when SetUp stopped at a failed assertion, so it is tested before
    // the call.
    void TearDown() override
    {
        if (FKernel)
            FKernel->Close(true);
        FImpl = nullptr;
        FKernel = nullptr;
        // The published pointer holds a reference of its own. If it stayed set, the kernel would
        // outlive the services released below and the next test would find the old kernel.
        Clientobject::LocalKernel = nullptr;
        Cachemngr::CacheManager().Finalize();
        Cachemngr::CacheManager().UnregisterModule(FSysDM.get());
        FSysDM.reset();
        Srvlink::FinalizeServer();
        TBridgeProcess::Get().RunClasses = nullptr;
        FClasses.reset();
        IsRCP = FWasRCP;
        SetPresenter(std::move(FOldPresenter));
        TTestHome::TearDown();
    }

    // The message a failed call left.
    static QString FailureText(HRESULT AResult)
    {
        // The check is not fatal, so a call that wrongly succeeded still has its text compared and
        // the report shows both. The call under test must be the argument itself, with no other
        // COM call in between that could replace the error text.
        EXPECT_TRUE(Failed(AResult));
        return TakeComErrorInfo();
    }

    static TAppServerProcess* Server;
    std::unique_ptr<IPresenter> FOldPresenter;
    QStringList FMessages;
    bool FWasRCP = false;
    std::unique_ptr<TShellClasses> FClasses;
    std::unique_ptr<TSysDM> FSysDM;
    ComPtr<ILocalKernel> FKernel;
    TLocalKernel* FImpl = nullptr;
};
TAppServerProcess* LocalKernel::Server = nullptr;

TEST_F(LocalKernel, PublishesItselfUnderItsName)
{
    EXPECT_EQ(Clientobject::LocalKernel.Get(), FKernel.Get());
    QString name;
    ASSERT_TRUE(Succeeded(FKernel->get_Name(name)));
    EXPECT_EQ(name, QStringLiteral("LocalKernel"));
    qint64 user = 0, budget = 0;
    double date = 0;
    FKernel->get_SysUser_ID(user);
    FKernel->get_Budget_ID(budget);
    FKernel->get_CurDate(date);
    // IDs cross the interface multiplied by 10000: user 42 comes out as 420000 and budget 1 as
    // 10000. Comparisons with the plain IDs of the data store have to allow for this factor.
    EXPECT_EQ(user, 42 * 10000);
    EXPECT_EQ(budget, 1 * 10000);
    EXPECT_EQ(Platform::DateTimeToQt(date).date(), QDate(2026, 3, 15));
    // The pointer starts with a value that is not null and is never dereferenced, so the check
    // proves that the getter writes null itself and does not just leave the argument alone.
    IUnknown* provider = reinterpret_cast<IUnknown*>(1);
    EXPECT_TRUE(Succeeded(FKernel->get_SessionProvider(&provider)));
    EXPECT_EQ(provider, nullptr);
}

TEST_F(LocalKernel, ShellDefinitionsWinOverTheDataStore)
{
    // Lookup ignores case, for Cyrillic names too: "shared_module" finds SHARED_MODULE and
    // "СЧЁТ-ФАКТУРА" finds the shell's entry. PAYORDER is not among the shell's entries and keeps
    // the class that the data store gives it.
    const TObjectDef* shared = FImpl->FindDef(okModule, QStringLiteral("shared_module"));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->Params, QStringLiteral("source=shell"));
    EXPECT_EQ(shared->Caption, QStringLiteral("Из оболочки"));

    const TObjectDef* ref = FImpl->FindDef(okReference, QStringLiteral("SHELL_REF"));
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->ClassID, QStringLiteral("ClientHost._RcpReference"));
    EXPECT_EQ(ref->Params, QStringLiteral("provider=BANKS"));
    EXPECT_EQ(FImpl->FindDef(okDocument, QStringLiteral("СЧЁТ-ФАКТУРА"))->ClassID, QStringLiteral("ClientHost._RcpDocument"));
    EXPECT_EQ(FImpl->FindDef(okDocument, QStringLiteral("PAYORDER"))->ClassID, QStringLiteral("Vkt2UiPack.StdDocument"));

    // A module descriptor must begin with "clobj:"; otherwise it is skipped without a word.
    EXPECT_EQ(FImpl->FindDef(okModule, QStringLiteral("NOT_A_MODULE")), nullptr);
    // From the data store: parameters decoded from their escaped text, access from the count.
    const TObjectDef* main = FImpl->FindDef(okModule, QStringLiteral("MAIN_MODULE"));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->Params, QStringLiteral("mode=<edit>"));
    // A denied object still has its definition, with Access false. The refusal comes only when it
    // is created, which lets the error text name its caption.
    EXPECT_FALSE(FImpl->FindDef(okObject, QStringLiteral("SECRET"))->Access);
    EXPECT_TRUE(FImpl->FindDef(okObject, QStringLiteral("NOTEPAD"))->Access);
    // An entry without a class gets no definition and, unlike one with an unregistered class, no
    // message: the list of reports in the next test does not mention it.
    EXPECT_EQ(FImpl->FindDef(okModule, QStringLiteral("NO_CLASS")), nullptr);
}

TEST_F(LocalKernel, FaultyEntriesAreReportedOneByOneAndSkipped)
{
    // The shell's entries are reported before those of the data store, where BROKEN comes from.
    // The number in brackets is the kind. "CLOBJ:" in capitals passes the prefix test, so
    // BAD_MODULE gets as far as its class and fails there. A Java exception contributes its class
    // and message, separated by CR.
    EXPECT_EQ(FMessages,
              (QStringList{
                  QStringLiteral("Ошибка при загрузке объекта BAD_MODULE(0) с сообщением: Класс Nowhere.Gone не зарегистрирован."),
                  QStringLiteral("Ошибка при загрузке объекта FAILING(1) с сообщением: A Java exception occurred\r"
                                 "java.lang.IllegalStateException\rсбой оболочки"),
                  QStringLiteral("Ошибка при загрузке объекта BROKEN(0) с сообщением: Класс Nowhere.Missing не зарегистрирован."),
              }));
    EXPECT_EQ(FImpl->FindDef(okModule, QStringLiteral("BAD_MODULE")), nullptr);
    EXPECT_EQ(FImpl->FindDef(okModule, QStringLiteral("BROKEN")), nullptr);
    EXPECT_NE(FImpl->FindDef(okReference, QStringLiteral("BANKS")), nullptr) << "loading went on";
}

TEST_F(LocalKernel, ShellDocumentsEnterTheDataStoreWithLocalIDs)
{
    const TMemDataSet& objects = FSysDM->ClientObjects;
    // Names sorted: INVOICE gets -1, "Накладная" -2; "Счёт-фактура" is a document class already.
    const int invoice = objects.Locate(QStringLiteral("NAME"), QStringLiteral("INVOICE"));
    ASSERT_GE(invoice, 0);
    // The values stand in the order of the table's fields and are compared as text, so that a
    // number stored in another integer type still matches: -1 and a 64-bit -1 both give "-1".
    const QVariantList expected{-1, -1, QStringLiteral("INVOICE"), 2, QStringLiteral("ClientHost._RcpDocument"),
                                QStringLiteral("a=1"), QStringLiteral("Счёт"), 3};
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(objects.Value(invoice, objects.FieldNames()[i]).toString(), expected[i].toString()) << i;
    const int waybill = objects.Locate(QStringLiteral("NAME"), QStringLiteral("Накладная"));
    ASSERT_GE(waybill, 0);
    EXPECT_EQ(objects.Value(waybill, QStringLiteral("ID")).toLongLong(), -2);
    // Two shell entries carry this caption, the module SHARED_MODULE and the document
    // "Счёт-фактура". Finding none shows that modules are not written to the store and that a
    // document already known there keeps its row unchanged.
    EXPECT_EQ(objects.Locate(QStringLiteral("CAPTION"), QStringLiteral("Из оболочки")), -1);
    EXPECT_EQ(FImpl->LastLocalID(), -2);

    const TMemDataSet& classes = FSysDM->DocumentClasses;
    // INVOICE named document class 11 in its documentClassId property, so that row now points at
    // the local ID -1. Class 10 was named by no shell entry and keeps its link to 4.
    EXPECT_EQ(classes.Value(classes.Locate(QStringLiteral("ID"), 11), QStringLiteral("CLIENTDOCUMENT_ID")).toLongLong(), -1);
    EXPECT_EQ(classes.Value(classes.Locate(QStringLiteral("ID"), 10), QStringLiteral("CLIENTDOCUMENT_ID")).toLongLong(), 4);
    EXPECT_TRUE(objects.ReadOnly()) << "the store is switched back";
    EXPECT_TRUE(classes.ReadOnly());
}

TEST_F(LocalKernel, MissingClassAndDeniedAccessTexts)
{
    ComPtr<IDocument> document;
    EXPECT_EQ(FailureText(FKernel->CreateDocument(QStringLiteral("Нет"), FKernel.Get(), QStringLiteral("d"), QString(), document.ReleaseAndGetAddressOf())),
              QStringLiteral("Класс для документа Нет не подключен к рабочему месту"));
    ComPtr<IReference> reference;
    EXPECT_EQ(FailureText(FKernel->CreateReference(QStringLiteral("NOPE"), FKernel.Get(), QStringLiteral("r"), QString(), reference.ReleaseAndGetAddressOf())),
              QStringLiteral("Класс для справочника NOPE не подключен к рабочему месту"));
    ComPtr<IProcessor> processor;
    EXPECT_EQ(FailureText(FKernel->CreateProcessor(QStringLiteral("NOPE"), FKernel.Get(), QStringLiteral("p"), QString(), processor.ReleaseAndGetAddressOf())),
              QStringLiteral("Класс для обработчика NOPE не подключен к рабочему месту"));
    ComPtr<IClientObject> object;
    // BANKS exists, but as a reference: each kind has its own registry, so asking for an object of
    // that name fails as if it were unknown. The access text below repeats the name as the caller
    // wrote it, "secret", while the caption comes from the definition.
    EXPECT_EQ(FailureText(FKernel->CreateObject(QStringLiteral("BANKS"), FKernel.Get(), QStringLiteral("o"), QString(), object.ReleaseAndGetAddressOf())),
              QStringLiteral("Класс для объекта BANKS не подключен к рабочему месту"));
    EXPECT_EQ(FailureText(FKernel->CreateObject(QStringLiteral("secret"), FKernel.Get(), QStringLiteral("o"), QString(), object.ReleaseAndGetAddressOf())),
              QStringLiteral("Доступ к объекту secret (Секретный объект) запрещен"));
    QString names;
    FKernel->GetChildNames(names);
    // A refused creation must not leave a half-made child behind. The kernel was the owner in all
    // of these calls, so such a child would appear in this list.
    EXPECT_EQ(names, QString()) << "nothing entered the tree";
}

TEST_F(LocalKernel, CreatedObjectIsInitialisedHelpedAndAnnounced)
{
    const ComPtr<TEventLog> log(new TEventLog);
    ASSERT_TRUE(Succeeded(FKernel->AddNotifySink(log.Get())));
    ComPtr<IClientObject> object;
    ASSERT_TRUE(Succeeded(FKernel->CreateObject(QStringLiteral("notepad"), FKernel.Get(), QStringLiteral("Блокнот 1"),
                                                QStringLiteral("b=3,c=4"), object.ReleaseAndGetAddressOf())))
        << TakeComErrorInfo().toStdString();
    auto* impl = dynamic_cast<TClientObjectCore*>(object.As<IHelpSupport>().Get());
    ASSERT_NE(impl, nullptr);
    // The definition's own parameters come first and the caller's follow after a comma: "a=1" and
    // "b=3,c=4" give "a=1,b=3,c=4". ObjName keeps the caller's spelling of the registered name,
    // while Name is the instance's name in the tree.
    EXPECT_EQ(impl->Params, QStringLiteral("a=1,b=3,c=4"));
    EXPECT_EQ(impl->ObjName, QStringLiteral("notepad"));
    EXPECT_EQ(impl->Name, QStringLiteral("Блокнот 1"));
    EXPECT_EQ(object.As<IHelpSupport>()->HelpKind(), 4);
    ASSERT_EQ(log->Events.size(), 1);
    EXPECT_EQ(log->Events[0].first, coCreateObject);
    EXPECT_EQ(log->Events[0].second.Get(), object.Get());

    ComPtr<IClientObject> found;
    // The path is \"Блокнот 1" with its quotes. The leading backslash makes an empty segment,
    // which is skipped, and the quotes keep the blank inside one segment. Without them the next
    // path falls into "Блокнот" and "1", and no such child exists.
    FKernel->get_Objects(QStringLiteral("\\\"Блокнот 1\""), found.ReleaseAndGetAddressOf());
    EXPECT_EQ(found.Get(), object.Get()) << "quoted and empty segments";
    FKernel->get_Objects(QStringLiteral("Блокнот 1"), found.ReleaseAndGetAddressOf());
    EXPECT_FALSE(found) << "a blank separates segments";
    FKernel->DeleteNotifySink(log.Get());
}

TEST_F(LocalKernel, ReferenceAndDocumentWorkOnTheServersData)
{
    ComPtr<IReference> banks;
    ASSERT_TRUE(Succeeded(FKernel->CreateReference(QStringLiteral("BANKS"), FKernel.Get(), QStringLiteral("banks"), QString(),
                                                   banks.ReleaseAndGetAddressOf())))
        << TakeComErrorInfo().toStdString();
    EXPECT_EQ(banks.As<IHelpSupport>()->HelpKind(), 1);
    bool found = false;
    ASSERT_TRUE(Succeeded(banks->Select(QStringLiteral("ID"), QStringLiteral("2"), found))) << TakeComErrorInfo().toStdString();
    EXPECT_TRUE(found);
    // The shape of the result depends on the number of fields asked for. One name gives the plain
    // value, here a text that itself contains a semicolon and quotes; "ID;BIC" gives a list in the
    // order of the names.
    QVariant values;
    banks->get_FieldValues(QStringLiteral("NAME"), values);
    EXPECT_EQ(values.toString(), QStringLiteral("Банк \"Восток; Запад\""));
    banks->get_FieldValues(QStringLiteral("ID;BIC"), values);
    EXPECT_EQ(values.toList(), (QVariantList{QStringLiteral("2"), QStringLiteral("044525000")}));

    ComPtr<IDocument> order;
    ASSERT_TRUE(Succeeded(FKernel->CreateDocument(QStringLiteral("PAYORDER"), FKernel.Get(), QStringLiteral("order"), QString(),
                                                  order.ReleaseAndGetAddressOf())))
        << TakeComErrorInfo().toStdString();
    qint64 loaded = 0;
    // Both IDs use the interface's factor of 10000: the call passes 50000 and gets 30000 back. The
    // document's XML is available only after this load.
    ASSERT_TRUE(Succeeded(order->Load(5 * 10000, 0, loaded))) << TakeComErrorInfo().toStdString();
    EXPECT_EQ(loaded, 3 * 10000);
    QString data;
    order->get_XMLData(data);
    EXPECT_EQ(data, QStringLiteral("<DATA CLASS=\"PAYORDER\" SUM=\"100.50\">Оплата</DATA>"));
}

// Asking the kernel for a child with the name of a registered module creates it, with the
// definition's parameters and the registered name. The second request differs only in case and
// must give the same object; the event count staying at 1 shows that nothing was made again.
TEST_F(LocalKernel, ChildrenMakesARegisteredModuleOnDemand)
{
    const ComPtr<TEventLog> log(new TEventLog);
    FKernel->AddNotifySink(log.Get());
    ComPtr<IClientObject> module;
    ASSERT_TRUE(Succeeded(FKernel->get_Children(QStringLiteral("MAIN_MODULE"), module.ReleaseAndGetAddressOf())));
    ASSERT_TRUE(module);
    auto* impl = dynamic_cast<TClientObjectCore*>(module.As<IHelpSupport>().Get());
    EXPECT_EQ(impl->Params, QStringLiteral("mode=<edit>"));
    EXPECT_EQ(impl->Name, QStringLiteral("MAIN_MODULE"));
    ASSERT_EQ(log->Events.size(), 1);
    EXPECT_EQ(log->Events[0].first, coCreateObject);

    ComPtr<IClientObject> again;
    FKernel->get_Children(QStringLiteral("main_module"), again.ReleaseAndGetAddressOf());
    EXPECT_EQ(again.Get(), module.Get());
    EXPECT_EQ(log->Events.size(), 1);

    ComPtr<IClientObject> none;
    // A child that does not exist is a success with a null pointer, so callers must test the
    // pointer and cannot rely on the result code alone.
    EXPECT_TRUE(Succeeded(FKernel->get_Children(QStringLiteral("NOTEPAD"), none.ReleaseAndGetAddressOf())));
    EXPECT_FALSE(none) << "only modules are made on demand";

    // The module's form shows its caption.
    ASSERT_TRUE(Succeeded(module->put_Caption(QStringLiteral("Главный"))));
    ASSERT_TRUE(Succeeded(module->Show()));
    // The form is read through the implementation class after Show. The caption was set before
    // that, so the title shows that a caption given early is kept for the form.
    QWidget* form = impl->Form();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Главный"));
    FKernel->DeleteNotifySink(log.Get());
}

// The key is the name alone or the name, a colon and the parameters, so one module can be open
// several times with different parameters. Parameters made only of blanks count as none, which is
// why three calls leave just the two children "SHARED_MODULE" and "SHARED_MODULE:a b".
TEST_F(LocalKernel, CreateModuleKeysByNameAndParameters)
{
    ComPtr<IClientObject> bare, blank, withParams, unknown;
    ASSERT_TRUE(Succeeded(FKernel->CreateModule(QStringLiteral("SHARED_MODULE"), QString(), bare.ReleaseAndGetAddressOf())));
    ASSERT_TRUE(Succeeded(FKernel->CreateModule(QStringLiteral("SHARED_MODULE"), QStringLiteral("   "), blank.ReleaseAndGetAddressOf())));
    ASSERT_TRUE(Succeeded(FKernel->CreateModule(QStringLiteral("SHARED_MODULE"), QStringLiteral("a b"), withParams.ReleaseAndGetAddressOf())));
    ASSERT_TRUE(bare && withParams);
    EXPECT_EQ(blank.Get(), bare.Get());
    EXPECT_NE(withParams.Get(), bare.Get());
    QString names;
    FKernel->GetChildNames(names);
    EXPECT_EQ(names, QStringLiteral("SHARED_MODULE,SHARED_MODULE:a b"));
    EXPECT_EQ(withParams.As<IHelpSupport>()->HelpKind(), 0);
    EXPECT_EQ(dynamic_cast<TClientObjectCore*>(withParams.As<IHelpSupport>().Get())->ObjName, QStringLiteral("SHARED_MODULE"));

    // An unknown module is no error here: the call succeeds with a null pointer and leaves no
    // error text. CreateObject, CreateDocument and CreateReference fail for an unknown name
    // instead.
    EXPECT_TRUE(Succeeded(FKernel->CreateModule(QStringLiteral("UNKNOWN"), QString(), unknown.ReleaseAndGetAddressOf())));
    EXPECT_FALSE(unknown);
    EXPECT_TRUE(TakeComErrorInfo().isEmpty());
}

TEST_F(LocalKernel, NamingTreePaths)
{
    ComPtr<IClientObject> pad;
    ASSERT_TRUE(Succeeded(FKernel->CreateObject(QStringLiteral("NOTEPAD"), FKernel.Get(), QStringLiteral("pad"), QString(),
                                                pad.ReleaseAndGetAddressOf())));
    // A path without any segment means the kernel itself, which cannot be replaced. Writing also
    // needs each parent to exist and names the missing one, whereas get_Objects answers a broken
    // path with a null pointer.
    EXPECT_EQ(FailureText(FKernel->put_Objects(QStringLiteral("\\"), pad.Get())),
              QStringLiteral("Замещение корневого элемент службы именования не разрешено"));
    EXPECT_EQ(FailureText(FKernel->put_Objects(QStringLiteral("missing\\x"), pad.Get())),
              QStringLiteral("Объект missing не найден в службе именования"));

    ComPtr<IClientObject> inner;
    // With no owner given, the object starts outside the tree, and put_Objects then hangs it below
    // "pad" under a name with a blank. The lookup uses a leading and a doubled backslash, both of
    // which are skipped as empty segments.
    ASSERT_TRUE(Succeeded(FKernel->CreateObject(QStringLiteral("NOTEPAD"), nullptr, QStringLiteral("loose"), QString(),
                                                inner.ReleaseAndGetAddressOf())));
    ASSERT_TRUE(Succeeded(FKernel->put_Objects(QStringLiteral("pad\\\"внутри пути\""), inner.Get())));
    ComPtr<IClientObject> found;
    FKernel->get_Objects(QStringLiteral("\\pad\\\\\"внутри пути\""), found.ReleaseAndGetAddressOf());
    EXPECT_EQ(found.Get(), inner.Get());
    FKernel->get_Objects(QStringLiteral("pad\\nothing\\deeper"), found.ReleaseAndGetAddressOf());
    EXPECT_FALSE(found);
    // A module is a step of a path as soon as it is asked for.
    FKernel->get_Objects(QStringLiteral("MAIN_MODULE"), found.ReleaseAndGetAddressOf());
    EXPECT_TRUE(found);
    FKernel->get_Objects(QString(), found.ReleaseAndGetAddressOf());
    EXPECT_EQ(found.Get(), static_cast<IClientObject*>(FKernel.Get()));
}

TEST_F(LocalKernel, CacheIsKeptOnDiskAndFollowsTheBudget)
{
    auto& cache = Cachemngr::CacheManager();
    const QString folder = cache.CacheFolder();
    // The files exist already because SetUp's Init wrote them. The folder's name is remembered,
    // since each budget has its own and the change below must lead to another one.
    for (const char* file : {SysInfoCacheFile, ClientObjectsCacheFile, DocumentClassesCacheFile})
        EXPECT_TRUE(QFile::exists(folder + QLatin1String(file))) << file;
    QList<int> percents;
    // The callback refers to the local list, so it is taken off again before this function ends;
    // the manager outlives the test and would otherwise call into a dead list. Percentages may
    // repeat but must not fall, and must run from 0 to 100.
    cache.OnProgress = [&](int APercent, const QString&) { percents.append(APercent); };
    cache.ChangeCurrentBudget(2);
    cache.OnProgress = nullptr;
    EXPECT_EQ(FSysDM->Budget_ID, 2);
    EXPECT_NE(cache.CacheFolder(), folder);
    ASSERT_FALSE(percents.isEmpty());
    EXPECT_EQ(percents.first(), 0);
    EXPECT_EQ(percents.last(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    qint64 budget = 0;
    // The same kernel object reports the new budget, 2 as 20000, without being created again: it
    // follows the data module after the change.
    FKernel->get_Budget_ID(budget);
    EXPECT_EQ(budget, 2 * 10000);
}

// The key is searched for as plain text and the first match wins, so "xparams=1;params=2" gives 1
// for "params=". The value ends at the next semicolon, hence "params=a;b" gives only "a", and a
// missing key gives an empty text. These are static functions and need neither JVM nor kernel.
TEST(LocalKernelDescriptor, ValuesRunToTheNextSemicolon)
{
    const struct {
        const char* Descriptor;
        const char* Key;
        const char* Value;
    } cases[] = {
        {"clobj:guid={1};params=a=1,b=2;caption=Модуль", "params=", "a=1,b=2"},
        {"params=a;b;caption=x", "params=", "a"},
        {"caption=Без параметров", "params=", ""},
        {"caption=x;Caption=y", "caption=", "x"},
        {"xparams=1;params=2", "params=", "1"},
        {"clobj:guid=Vkt2.Mod", "guid=", "Vkt2.Mod"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TLocalKernel::DescriptorValue(QString::fromUtf8(c.Descriptor), QString::fromUtf8(c.Key)), QString::fromUtf8(c.Value))
            << c.Descriptor;
    EXPECT_EQ(TLocalKernel::DecodeXMLText(QStringLiteral("a=&lt;b&gt;&amp;&#1046;&quot;")), QStringLiteral("a=<b>&Ж\""));
}

} // namespace

// ---- Shell-backed objects and result handlers -------------------------------------------------------

#include "deskbridge/objects/ResultHandlers.h"
#include "deskbridge/tests/FailingJniEnv.h"

#include <QScopeGuard>
#include <functional>

namespace {

// Returns the lines that a shell class has logged and empties its log, so each call sees only what
// happened since the one before. The references are deleted by hand, because this thread does not
// return to Java and they would pile up until the process ends.
QStringList TakeLog(const char* AClass)
{
    JNIEnv* env = TestEnv();
    jclass cls = env->FindClass(AClass);
    jmethodID take = env->GetStaticMethodID(cls, "takeLog", "()[Ljava/lang/String;");
    auto lines = static_cast<jobjectArray>(env->CallStaticObjectMethod(cls, take));
    EXPECT_FALSE(env->ExceptionCheck());
    QStringList result;
    TJNIEnv wrapper(env);
    for (const QVariant& line : wrapper.StringArrayToVariant(lines).toList())
        result.append(line.toString());
    env->DeleteLocalRef(lines);
    env->DeleteLocalRef(cls);
    return result;
}

const char ControllerClass[] = "com/zevcom/client/ui/component/reference/LegacyReferenceController";
const char EventsClass[] = "com/zevcom/client/swt/rcp/ShellEvents";

// A new shell handler object that logs under AName (a local reference).
jobject NewShellHandler(const QString& AName)
{
    // The caller owns the local reference and deletes it. The tests do so right after passing it
    // to a result handler, which therefore has to keep a reference of its own.
    JNIEnv* env = TestEnv();
    jclass cls = env->FindClass(EventsClass);
    jmethodID constructor = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
    jstring name = JavaText(AName);
    jobject handler = env->NewObject(cls, constructor, name);
    env->DeleteLocalRef(name);
    env->DeleteLocalRef(cls);
    return handler;
}

// Sets what the shell's reference frame at APath will report as picked. ANull passes a null array,
// meaning no pick at all, which is a different case from an array without elements.
void SetPicked(const QString& APath, const QStringList& AValues, bool ANull = false)
{
    JNIEnv* env = TestEnv();
    jclass stringClass = env->FindClass("java/lang/String");
    jobjectArray array = ANull ? nullptr : env->NewObjectArray(jsize(AValues.size()), stringClass, nullptr);
    for (int i = 0; !ANull && i < AValues.size(); ++i) {
        jstring v = JavaText(AValues[i]);
        env->SetObjectArrayElement(array, i, v);
        env->DeleteLocalRef(v);
    }
    jstring path = JavaText(APath);
    jvalue args[2];
    args[0].l = path;
    args[1].l = array;
    CallShellStatic(ControllerClass, "setValues", "(Ljava/lang/String;[Ljava/lang/String;)V", {args[0], args[1]});
    env->DeleteLocalRef(path);
    if (array)
        env->DeleteLocalRef(array);
    env->DeleteLocalRef(stringClass);
}

// The shell's logs are static and survive from test to test, so they are emptied before each one.
// The document handlers are freed before the base class closes the kernel and releases the class
// handles, since they work with both.
class ShellObjects : public LocalKernel {
protected:
    void SetUp() override
    {
        LocalKernel::SetUp();
        TakeLog(ControllerClass);
        TakeLog(EventsClass);
    }
    void TearDown() override
    {
        TDocumentResultHandler::FreeAll();
        LocalKernel::TearDown();
    }
};

TEST_F(ShellObjects, ReferenceReportsThePickedValuesToTheShell)
{
    jobject shellHandler = NewShellHandler(QStringLiteral("ref"));
    ComPtr<TReferenceResultHandler> handler = TReferenceResultHandler::Create(
        TestEnv(), shellHandler, QStringLiteral("SHELL_REF"), QStringLiteral("x=1"), QStringLiteral("ID;NAME"), QStringLiteral("Выбор банка"));
    TestEnv()->DeleteLocalRef(shellHandler);
    ComPtr<IReference> reference = handler->GetReference();
    ASSERT_TRUE(reference);
    EXPECT_EQ(handler->GetReference().Get(), reference.Get()) << "made once";
    ASSERT_TRUE(Succeeded(reference->Show()));
    EXPECT_EQ(TakeLog(ControllerClass), (QStringList{QStringLiteral("new SHELL_REF Выбор банка"), QStringLiteral("browse Выбор банка")}));

    bool selected = false;
    reference->Select(QStringLiteral("ID"), 99, selected);
    // This reference keeps its rows in the shell, so Select succeeds for 99 without looking for
    // it. It does set the field names, which are now "ID", yet the pick below is still reported
    // with both of its values.
    EXPECT_TRUE(selected);
    QString fields;
    reference->get_FieldNames(fields);
    EXPECT_EQ(fields, QStringLiteral("ID"));

    SetPicked(QStringLiteral("Выбор банка"), {QStringLiteral("7"), QStringLiteral("Банк «Восток»")});
    bool processed = false;
    // The refresh leaves no line in the shell's log; only coCloseOK is reported, with the values
    // read from the frame at that moment. The pick therefore has to be set before the event is
    // sent.
    ASSERT_TRUE(Succeeded(reference->DispatchEvent(coRefresh, QVariant(), processed)));
    ASSERT_TRUE(Succeeded(reference->DispatchEvent(coCloseOK, QVariant(), processed))) << TakeComErrorInfo().toStdString();
    EXPECT_EQ(TakeLog(EventsClass), QStringList{QStringLiteral("ref notifyEvent 0 [7] [Банк «Восток»]")});

    // One value is a scalar; the shell still receives the pick, as a one-element array.
    SetPicked(QStringLiteral("Выбор банка"), {QStringLiteral("7")});
    QVariant value;
    reference->get_FieldValues(QStringLiteral("ID"), value);
    EXPECT_EQ(value, QVariant(QStringLiteral("7")));
    ASSERT_TRUE(Succeeded(reference->DispatchEvent(coCloseOK, QVariant(), processed))) << TakeComErrorInfo().toStdString();
    EXPECT_EQ(TakeLog(EventsClass), QStringList{QStringLiteral("ref notifyEvent 0 [7]")});
    // No pick at all is refused.
    SetPicked(QStringLiteral("Выбор банка"), {}, true);
    reference->get_FieldValues(QStringLiteral("ID"), value);
    EXPECT_TRUE(value.isNull());
    EXPECT_TRUE(Failed(reference->DispatchEvent(coCloseOK, QVariant(), processed)));
    EXPECT_EQ(TakeComErrorInfo(), QStringLiteral("Значения полей справочника SHELL_REF не являются массивом"));
    EXPECT_TRUE(TakeLog(EventsClass).isEmpty());

    // Closing ends the watch; the frame closes when the object goes.
    TakeLog(ControllerClass);
    // The frame is not closed by Close alone: handler and reference each keep the object alive, so
    // both are released before the log is read. The name is then free in the tree again.
    ASSERT_TRUE(Succeeded(reference->Close(true)));
    handler = nullptr;
    reference = nullptr;
    EXPECT_EQ(TakeLog(ControllerClass), QStringList{QStringLiteral("closeFrame Выбор банка")});
    ComPtr<IClientObject> child;
    FKernel->get_Children(QStringLiteral("Выбор банка"), child.ReleaseAndGetAddressOf());
    EXPECT_FALSE(child);
}

// A JVM that cannot make a string, an object or a reference leaves its error pending and gives
// null: the shell-backed objects and the result handlers report that error as the operation's
// failure before any further JNI call, at every such call.
TEST_F(ShellObjects, AFailedAllocationIsTheFailureBeforeAnyFurtherJniCall)
{
    // The method counts first and injects afterwards. A clean run of an operation tells how often
    // it calls a JNI function, then the operation is repeated with the first, second and each
    // further call failing. A call added to the bridge later is thus covered without a change
    // here.
    TFailingJniEnv failing(TestEnv());
    // The objects take the environment of the stored VM: the stand-in's hands out the failing one.
    SetStoredJavaVM(failing.VM());
    const auto restore = qScopeGuard([] { SetStoredJavaVM(TestJVM()); });
    TLocal shellHandler(TestEnv(), NewShellHandler(QStringLiteral("h")));
    SetPicked(QStringLiteral("Выбор"), {QStringLiteral("7"), QStringLiteral("Банк")});
    // A pick reported to the shell: the handler, its reference and the reference's frame.
    const auto pick = [&] {
        const ComPtr<TReferenceResultHandler> handler = TReferenceResultHandler::Create(
            failing.Env(), shellHandler.Get(), QStringLiteral("SHELL_REF"), QString(), QStringLiteral("ID;NAME"), QStringLiteral("Выбор"));
        // Runs on success and on an exception alike. The destroy event ends the handler's watch,
        // and the child is looked up by name because the failure may have come before or after it
        // entered the tree. Without this the next round would meet the leftover "Выбор".
        const auto release = qScopeGuard([&] {
            bool processed = false;
            handler->NotifyEvent(nullptr, coDestroy, QVariant(), processed);
            ComPtr<IClientObject> child;
            FKernel->get_Children(QStringLiteral("Выбор"), child.ReleaseAndGetAddressOf());
            if (child)
                child->Close(true);
        });
        const ComPtr<IReference> reference = handler->GetReference();
        OleCheck(reference->Show());
        bool processed = false;
        OleCheck(reference->DispatchEvent(coCloseOK, QVariant(), processed));
    };
    // A document opened in the shell's edit form.
    const auto edit = [&] {
        const ComPtr<TDocumentResultHandler> handler =
            TDocumentResultHandler::Create(failing.Env(), shellHandler.Get(), QStringLiteral("INVOICE"), QString(), 42);
        // Abandon takes the handler off the list of handlers even when GetDocument or Show throws.
        // The final check that the count is 0 relies on it.
        const auto release = qScopeGuard([&] { handler->Abandon(); });
        OleCheck(handler->GetDocument()->Show());
    };
    const struct {
        const char* Name;
        std::function<void()> Run;
        QStringList Functions;
    } operations[] = {
        {"reference pick", pick,
         {QStringLiteral("NewGlobalRef"), QStringLiteral("NewString"), QStringLiteral("NewObjectA"), QStringLiteral("FindClass"),
          QStringLiteral("NewObjectArray")}},
        {"document edit", edit, {QStringLiteral("NewGlobalRef"), QStringLiteral("NewString")}},
    };
    // Gives the message of the bridge's exception, or an empty text when the operation succeeded.
    // One function thus serves the counting run, which expects empty text, and the injected runs,
    // which expect the Java error.
    const auto failure = [](const std::function<void()>& ARun) {
        try {
            ARun();
        } catch (const Exception& e) {
            return e.Message();
        }
        return QString();
    };
    for (const auto& operation : operations) {
        for (const QString& function : operation.Functions) {
            // Zero lets every call through and only counts. With a count of 3, for example, the
            // loop below runs the operation three more times, failing call 1, then 2, then 3. A
            // count of zero fails the test, since the function would then be listed without being
            // exercised.
            failing.FailCall(function, 0);
            ASSERT_EQ(failure(operation.Run), QString()) << operation.Name;
            EXPECT_EQ(failing.CallsWithExceptionPending(), QStringList());
            const int calls = failing.Calls(function);
            EXPECT_GT(calls, 0) << operation.Name << " " << function.toStdString();
            for (int nth = 1; nth <= calls; ++nth) {
                SCOPED_TRACE(QStringLiteral("%1: %2 #%3").arg(QLatin1String(operation.Name), function).arg(nth).toStdString());
                failing.FailCall(function, nth);
                // The text must be the injected error itself. Another message would mean that the
                // operation went on with the null result and failed later for a different reason.
                // The real environment must also be free of a pending exception, or the next round
                // would start with it.
                EXPECT_EQ(failure(operation.Run), QStringLiteral("A Java exception occurred\rjava.lang.OutOfMemoryError\rinjected"));
                EXPECT_EQ(failing.CallsWithExceptionPending(), QStringList());
                EXPECT_FALSE(TestEnv()->ExceptionCheck());
            }
        }
    }
    EXPECT_EQ(TDocumentResultHandler::Count(), 0);
}

TEST_F(ShellObjects, ReferencePathRunsUpToTheKernel)
{
    ComPtr<IClientObject> pad;
    ASSERT_TRUE(Succeeded(FKernel->CreateObject(QStringLiteral("NOTEPAD"), FKernel.Get(), QStringLiteral("pad"), QString(), pad.ReleaseAndGetAddressOf())));
    ComPtr<IReference> reference;
    ASSERT_TRUE(Succeeded(FKernel->CreateReference(QStringLiteral("SHELL_REF"), pad.Get(), QStringLiteral("inner"), QString(),
                                                   reference.ReleaseAndGetAddressOf())))
        << TakeComErrorInfo().toStdString();
    // The shell gets the names from below the kernel down to the reference, joined by backslashes:
    // "pad\inner". The kernel's own name is left out, so the path can be used as it stands in a
    // lookup from the kernel.
    EXPECT_EQ(TakeLog(ControllerClass), QStringList{QStringLiteral("new SHELL_REF pad\\inner")});
}

TEST_F(ShellObjects, DocumentEventsReachTheShellUntilItIsDestroyed)
{
    jobject shellHandler = NewShellHandler(QStringLiteral("doc"));
    // Counts and numbers are taken relative to their values at the start, because the running
    // number belongs to the process and earlier tests may have raised it. If the first handler is
    // RCPDocHandler_7, the third must be RCPDocHandler_9.
    const int before = TDocumentResultHandler::Count();
    QList<ComPtr<TDocumentResultHandler>> handlers;
    for (int i = 0; i < 3; ++i)
        handlers.append(TDocumentResultHandler::Create(TestEnv(), shellHandler, QStringLiteral("INVOICE"), QString(), 42));
    TestEnv()->DeleteLocalRef(shellHandler);
    const int first = handlers[0]->Name().section(QLatin1Char('_'), 1).toInt();
    EXPECT_TRUE(handlers[0]->Name().startsWith(QStringLiteral("RCPDocHandler_")));
    EXPECT_EQ(handlers[2]->Name(), QStringLiteral("RCPDocHandler_%1").arg(first + 2));
    EXPECT_EQ(TDocumentResultHandler::Count(), before + 3);

    ComPtr<IDocument> document = handlers[2]->GetDocument();
    ASSERT_TRUE(document);
    // The document's name in the tree joins the handler's name and the document's ID. This keeps
    // the three handlers apart although they all stand for INVOICE 42.
    const QString child = QStringLiteral("Edit_RCPDocHandler_%1_42").arg(first + 2);
    ComPtr<IClientObject> found;
    FKernel->get_Children(child, found.ReleaseAndGetAddressOf());
    EXPECT_EQ(static_cast<void*>(found.Get()), static_cast<void*>(document.As<IClientObject>().Get()));

    qint64 loaded = 0, id = 0;
    // Nothing is read from the server for a shell document: the loaded result is -1, but the
    // document remembers the requested ID and get_ID returns 420000.
    ASSERT_TRUE(Succeeded(document->Load(42 * 10000, 0, loaded)));
    EXPECT_EQ(loaded, -1);
    document->get_ID(id);
    EXPECT_EQ(id, 42 * 10000);
    ASSERT_TRUE(Succeeded(document->Show())) << TakeComErrorInfo().toStdString();
    bool processed = false;
    for (TEventCode code : {coCloseOK, coRefresh, coUser})
        ASSERT_TRUE(Succeeded(document->DispatchEvent(code, QVariant(), processed))) << TakeComErrorInfo().toStdString();
    ASSERT_TRUE(Succeeded(document->Close(true)));
    // The log shows the order as well: event 4 arrives before the edit form opens, then 0, 5 and
    // 13 follow. A document's events carry null instead of picked values, unlike those of a
    // reference.
    EXPECT_EQ(TakeLog(EventsClass), (QStringList{QStringLiteral("doc notifyEvent 4 null"), QStringLiteral("openEditForm INVOICE 42 ") + child,
                                                 QStringLiteral("doc notifyEvent 0 null"), QStringLiteral("doc notifyEvent 5 null"),
                                                 QStringLiteral("doc notifyEvent 13 null")}));
    // The count falls although the list above still holds a reference to the third handler. It
    // counts the handlers that are registered, not the objects in memory, so closing a document is
    // enough to remove its handler while the other two stay.
    EXPECT_EQ(TDocumentResultHandler::Count(), before + 2) << "the destroyed document's handler is freed";
}

} // namespace
