// The hidden main form: the caption rule, the close query, the panel set-up item, releasing the
// forms of every kernel object depth first, the application's error handler and the placement.
#include "deskbridge/forms/MainForm.h"

#include "common/Identity.h"
#include "deskbridge/kernel/LocalKernel.h"
#include "deskbridge/jni/BridgeProcess.h"
#include "deskbridge/kernel/SessionContext.h"
#include "deskbridge/tests/FormsTestKit.h"
#include "kernel/ClientParams.h"
#include "kernel/Clientobject.h"
#include "kernel/Kscomobj.h"
#include "kernel/SysDM.h"

#include <QAction>
#include <QCloseEvent>

namespace {

// Runs the main form against process-wide state that each test gets fresh: the data module, the
// session context, the application name and the flag of a shell-hosted kernel. SetUp swaps known
// values in and TearDown puts the old ones back, so the order of the tests does not matter. A
// kernel exists only in tests that call CreateKernel; the others see the form without one. Posted
// messages are handled by the event loop, so tests that use Post wait for the effect, while direct
// calls are checked at once.
class MainFormTest : public TFormsFixture {
protected:
    void SetUp() override
    {
        TFormsFixture::SetUp();
        FSysDM = std::make_unique<TSysDM>();
        FSysDM->CurDate = Platform::DateTimeFromQt(QDateTime(QDate(2026, 3, 15), QTime(0, 0)));
        FSysDM->FinYear = 2026;
        // The fixture's session context stands for a run's.
        FOldSession = std::exchange(TBridgeProcess::Get().Session, &Session);
        Session.UserName = QStringLiteral("Иванов");
        FOldAppName = ApplicationName;
        ApplicationName = QStringLiteral("Ядро");
        // The kernel of these tests knows the data store's objects only (a bridge started in this
        // process earlier left the flag of a shell-hosted kernel set).
        FWasRCP = std::exchange(IsRCP, false);
    }
    // Undoes SetUp with the kernel first: it is closed while the data module and the session
    // context it may use still exist. The base fixture goes last, as it was set up first.
    void TearDown() override
    {
        // Null in tests that made no kernel. The test's own pointers are gone by now, since locals
        // of the test body end before TearDown.
        if (Clientobject::LocalKernel) {
            Clientobject::LocalKernel->Close(true);
            Clientobject::LocalKernel = nullptr;
        }
        // Set to false rather than to a saved value, so a test that stops halfway cannot leave the
        // exit question on for the next one.
        ClientParams::SetShowDialogueOnExit(false);
        ApplicationName = FOldAppName;
        IsRCP = FWasRCP;
        TBridgeProcess::Get().Session = FOldSession;
        FSysDM.reset();
        TFormsFixture::TearDown();
    }

    // The local kernel with the modules of the data store: PANEL, two plain modules and the mail
    // notification.
    ComPtr<ILocalKernel> CreateKernel()
    {
        // A function-local static runs its initialiser once per process, so the classes are
        // registered on the first call only. The table below is loaded on every call, because each
        // test has a new data module.
        static const bool registered = [] {
            Clientobject::RegisterStdClasses();
            RegisterClientHostClasses();
            return true;
        }();
        Q_UNUSED(registered);
        const QString module = QStringLiteral("Vkt2UiPack.StdModule");
        FSysDM->ClientObjects.Load({{1, 1, QStringLiteral("PANEL"), 0, module, QString(), QStringLiteral("Панель"), 1},
                                    {2, 2, QStringLiteral("REPORTS"), 0, module, QString(), QStringLiteral("Отчёты"), 1},
                                    {3, 3, QStringLiteral("PLANS"), 0, module, QString(), QStringLiteral("Планы"), 1},
                                    {4, 4, QStringLiteral("MAIL_NOTIFICATION"), 0, module, QString(), QStringLiteral("Почта"), 1}});
        return Kscomobj::CreateComObj(QStringLiteral("ClientHost._LocalKernel")).As<ILocalKernel>();
    }

    std::unique_ptr<TSysDM> FSysDM;
    // The bridge process holds a plain pointer to this member, so TearDown must put the old
    // pointer back before the fixture is destroyed.
    TSessionContext Session;
    TSessionContext* FOldSession = nullptr;
    QString FOldAppName;
    bool FWasRCP = false;
};

TEST_F(MainFormTest, CaptionWithAndWithoutBudgetName)
{
    TMainForm form;
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(MainForm(), &form);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("15.03.2026 Ядро (Иванов)"));

    Session.BudgetName = QStringLiteral("Областной бюджет");
    // Changing the session alone leaves the title as it is; the posted message makes the form
    // rebuild it.
    TMainForm::Post(TMainForm::mRefreshCaption);
    // Waits for any change, not for the expected text, so a wrong caption shows up in the
    // comparison below instead of as a bare timeout.
    EXPECT_TRUE(WaitFor([&] { return form.windowTitle() != QStringLiteral("15.03.2026 Ядро (Иванов)"); }));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("15.03.2026 Областной бюджет 2026 - Ядро (Иванов)"));

    // The " " entry of the budget box is no budget name.
    Session.BudgetName = QStringLiteral(" ");
    form.RefreshCaption();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("15.03.2026 Ядро (Иванов)"));
}

TEST_F(MainFormTest, CloseQueryAsksWhenTheParametersSaySo)
{
    TMainForm form;
    ClientParams::SetShowDialogueOnExit(true);
    // The scripted answer stands for the user's click; with No, the close event is refused and
    // close() returns false.
    Presenter->MessageAnswers = {IDNO};
    EXPECT_FALSE(form.close());
    ASSERT_EQ(Presenter->Messages.size(), 1);
    EXPECT_EQ(Presenter->Messages[0].Text, QStringLiteral("Завершить работу с системой?"));
    EXPECT_EQ(Presenter->Messages[0].Caption, QStringLiteral("Информация"));
    EXPECT_EQ(Presenter->Messages[0].Flags, unsigned(MB_YESNO | MB_ICONQUESTION));

    Presenter->MessageAnswers = {IDYES};
    EXPECT_TRUE(form.close());

    // Without the question the kernel decides; no kernel: the form closes.
    ClientParams::SetShowDialogueOnExit(false);
    EXPECT_TRUE(form.CloseQuery());
    // Still two messages, one from the refused and one from the accepted close: the last query
    // asked nothing.
    EXPECT_EQ(Presenter->Messages.size(), 2);
}

TEST_F(MainFormTest, PanelSetupShowsTheKernelsPanelOrSaysItIsMissing)
{
    TMainForm form;
    try {
        form.SetupPanel();
        ADD_FAILURE() << "no error";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Msg(), QStringLiteral("Объект 'PANEL' не загружен"));
        EXPECT_EQ(e.Code(), -1);
    }
    // An override cursor applies to the whole application until it is restored, so the error path
    // must not leave one behind.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // From the menu item the error reaches the form's error handler and its dialog.
    EXPECT_EQ(form.SetupPanelAction()->text(), QStringLiteral("Настроить..."));
    form.SetupPanelAction()->trigger();
    ASSERT_EQ(Presenter->Dialogs.size(), 1);
    EXPECT_TRUE(Presenter->Dialogs[0].contains(QStringLiteral("Объект 'PANEL' не загружен")));

    const ComPtr<ILocalKernel> kernel = CreateKernel();
    ASSERT_TRUE(kernel);
    form.SetupPanelAction()->trigger();
    // The count stays at the one dialog of the failed attempt, so this time the menu item raised
    // no error.
    EXPECT_EQ(Presenter->Dialogs.size(), 1);
    ComPtr<IClientObject> panel;
    ASSERT_TRUE(Succeeded(kernel->get_Children(QStringLiteral("PANEL"), panel.ReleaseAndGetAddressOf())));
    ASSERT_TRUE(panel);
    // Starts as false so that a failed call cannot pass for a visible panel.
    bool visible = false;
    panel->get_Visible(visible);
    EXPECT_TRUE(visible);
}

TEST_F(MainFormTest, ReleaseFormsFreesEveryObjectsFormDepthFirstAndKeepsTheObjects)
{
    TMainForm form;
    const ComPtr<ILocalKernel> kernel = CreateKernel();
    ASSERT_TRUE(kernel);
    ComPtr<IClientObject> reports, plans, panel;
    ASSERT_TRUE(Succeeded(kernel->CreateModule(QStringLiteral("REPORTS"), QString(), reports.ReleaseAndGetAddressOf())));
    ASSERT_TRUE(Succeeded(kernel->CreateModule(QStringLiteral("PANEL"), QString(), panel.ReleaseAndGetAddressOf())));
    // A module below another one, and a name that leads back up the tree.
    ASSERT_TRUE(Succeeded(kernel->CreateModule(QStringLiteral("PLANS"), QString(), plans.ReleaseAndGetAddressOf())));
    // Takes PLANS from the kernel's own children and hangs it below REPORTS; the local pointer
    // keeps it alive in between. With UP the names form a ring, REPORTS to PLANS and back to
    // REPORTS, which a walk without a record of visited objects would follow for ever.
    ASSERT_TRUE(Succeeded(kernel->put_Children(QStringLiteral("PLANS"), nullptr)));
    ASSERT_TRUE(Succeeded(reports->put_Children(QStringLiteral("PLANS"), plans.Get())));
    ASSERT_TRUE(Succeeded(plans->put_Children(QStringLiteral("UP"), reports.Get())));
    // Asking for the form creates it, so each object has one to lose.
    for (const ComPtr<IClientObject>& object : {reports, plans, panel}) {
        QWidget* objectForm = nullptr;
        ASSERT_EQ(object.As<IFormOwner>()->GetForm(objectForm), S_OK);
    }

    TMainForm::Post(TMainForm::mReleaseForms);
    auto hasForm = [](const ComPtr<IClientObject>& AObject) {
        // Starts as true: if the call fails, the form counts as still present and the wait runs
        // out.
        bool value = true;
        AObject.As<IFormOwner>()->get_HasForm(value);
        return value;
    };
    EXPECT_TRUE(WaitFor([&] { return !hasForm(reports) && !hasForm(plans) && !hasForm(panel); }));
    // Opens the ring again before TearDown closes the kernel.
    plans->put_Children(QStringLiteral("UP"), nullptr);
    EXPECT_TRUE(Presenter->Dialogs.isEmpty()) << Presenter->Dialogs.join(QLatin1Char('\n')).toStdString();
    ComPtr<IClientObject> child;
    reports->get_Children(QStringLiteral("PLANS"), child.ReleaseAndGetAddressOf());
    // The same object under the same name: only the forms were freed, not the tree.
    EXPECT_EQ(child.Get(), plans.Get());
    // Shown again, an object makes a new form.
    QWidget* again = nullptr;
    EXPECT_EQ(plans.As<IFormOwner>()->GetForm(again), S_OK);
    EXPECT_NE(again, nullptr);
}

TEST_F(MainFormTest, MailNotificationMessageAsksTheKernelForTheModule)
{
    TMainForm form;
    const ComPtr<ILocalKernel> kernel = CreateKernel();
    ASSERT_TRUE(kernel);
    auto mail = [&] {
        ComPtr<IClientObject> child;
        kernel->get_Objects(QStringLiteral("MAIL_NOTIFICATION"), child.ReleaseAndGetAddressOf());
        return child;
    };
    QString names;
    kernel->GetChildNames(names);
    // Without this check the wait below could succeed at once on a module that was already there.
    EXPECT_FALSE(names.contains(QStringLiteral("MAIL_NOTIFICATION"))) << names.toStdString();
    TMainForm::Post(TMainForm::mMailNotification);
    EXPECT_TRUE(WaitFor([&] {
        QString now;
        kernel->GetChildNames(now);
        return now.contains(QStringLiteral("MAIL_NOTIFICATION"));
    }));
    EXPECT_TRUE(mail());
    EXPECT_TRUE(Presenter->Dialogs.isEmpty());
}

TEST_F(MainFormTest, ErrorHandlerNeverShowsOperationAborted)
{
    TMainForm form;
    // An abort is silent in both shapes: by its type, and as a plain exception carrying the text
    // of one.
    TMainForm::HandleException(std::make_exception_ptr(EAbort()));
    TMainForm::HandleException(std::make_exception_ptr(Exception(QStringLiteral("Operation aborted"))));
    EXPECT_TRUE(Presenter->Dialogs.isEmpty());
    TMainForm::HandleException(std::make_exception_ptr(ENError(QStringLiteral("Сбой ядра"), -1)));
    ASSERT_EQ(Presenter->Dialogs.size(), 1);
    EXPECT_TRUE(Presenter->Dialogs[0].contains(QStringLiteral("Сбой ядра")));
    // The form's handler is the application's while it lives.
    Platform::HandleApplicationException(std::make_exception_ptr(ENError(QStringLiteral("Из цикла событий"), -1)));
    // The second dialog comes through the application-wide handler; the first came from the direct
    // call.
    EXPECT_EQ(Presenter->Dialogs.size(), 2);
}

// The first form must be destroyed before the second is built, hence the inner block: the
// placement has to be stored by the time the new form reads it.
TEST_F(MainFormTest, PlacementIsSavedAndRestoredUnderMainForm)
{
    {
        TMainForm form;
        // The height is passed through unchanged, and only position and width are compared
        // afterwards.
        form.setGeometry(120, 80, 640, form.height());
    }
    TMainForm form;
    EXPECT_EQ(form.geometry().topLeft(), QPoint(120, 80));
    EXPECT_EQ(form.width(), 640);
}

} // namespace
