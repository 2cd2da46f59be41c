// The bridge's hidden main form.
#include "deskbridge/forms/MainForm.h"

#include "common/BootLog.h"
#include "common/DelimitedText.h"
#include "common/Identity.h"
#include "common/Msg_Dlg.h"
#include "common/NError.h"
#include "common/Presenter.h"
#include "deskbridge/jni/BridgeProcess.h"
#include "deskbridge/kernel/SessionContext.h"
#include "kernel/ClientParams.h"
#include "kernel/Clientobject.h"
#include "kernel/FormParams.h"
#include "kernel/Srvlink.h"
#include "kernel/SysDM.h"
#include "platform/FormatSettings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QSessionManager>
#include <QToolBar>

namespace {

// The hourglass while an operation runs.
class TWaitCursor {
public:
    // Qt keeps override cursors on a stack, so each one set needs one restore. The destructor does
    // this also when a failed OleCheck unwinds the operation.
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

} // namespace

// Null when no main form exists or the registered object is of another type; callers have to test
// for it.
TMainForm* MainForm() { return qobject_cast<TMainForm*>(TBridgeProcess::Get().MainForm.data()); }

void TMainForm::Post(TMessage AMessage)
{
    // Without a main form the message is dropped. Otherwise the event queue takes ownership of the
    // new event, and TMainForm::event handles it later, not during this call.
    if (TMainForm* form = MainForm())
        QCoreApplication::postEvent(form, new QEvent(EventType(AMessage)));
}

TMainForm::TMainForm(QWidget* AParent)
    : QMainWindow(AParent),
      MenuItems(QStringLiteral("MenuItem"),
                {QStringLiteral("ID"), QStringLiteral("SHOW_ORDER"), QStringLiteral("CAPTION"), QStringLiteral("HINT_MESSAGE"),
                 QStringLiteral("SHORTCUT_KEY"), QStringLiteral("CLIENTOBJECT_ID"), QStringLiteral("OBJECT_PARAMS"),
                 QStringLiteral("PARENT_ID")}),
      ClientObjects(QStringLiteral("ClientObject"), {QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("OBJ_TYPE"),
                                                     QStringLiteral("PARAMS"), QStringLiteral("ACCESS_COUNT")}),
      PanelItems(QStringLiteral("PanelItem"),
                 {QStringLiteral("ID"), QStringLiteral("VERSION"), QStringLiteral("SHOW_ORDER"), QStringLiteral("HINT_MESSAGE"),
                  QStringLiteral("SHORTCUT_KEY"), QStringLiteral("CLIENTOBJECT_ID"), QStringLiteral("OBJECT_PARAMS"),
                  QStringLiteral("IMAGE")})
{
    setObjectName(QStringLiteral("MainForm"));
    // Registered at the start of construction, so MainForm() and Post already find the form while
    // the rest is being built.
    TBridgeProcess::Get().MainForm = this;

    // The application's error handler: the kernel's error dialog, never "Operation aborted".
    FPreviousHandler = Platform::SetApplicationErrorHandler(&TMainForm::HandleException);

    menuBar()->setObjectName(QStringLiteral("MainMenu"));
    FToolBar = new QToolBar(this);
    FToolBar->setObjectName(QStringLiteral("ToolBar"));
    FToolBar->setMovable(false);
    FToolBar->setFloatable(false);
    FToolBar->setIconSize(QSize(32, 32));
    FToolBar->setStyleSheet(QStringLiteral("QToolButton { min-width: 39px; max-width: 39px; min-height: 38px; max-height: 38px; }"));
    // Makes the tool bar emit customContextMenuRequested instead of showing a menu of its own.
    FToolBar->setContextMenuPolicy(Qt::CustomContextMenu);
    addToolBar(Qt::TopToolBarArea, FToolBar);

    FToolBarMenu = new QMenu(this);
    FToolBarMenu->setObjectName(QStringLiteral("ToolBarMenu"));
    FSetupPanelAction = FToolBarMenu->addAction(QStringLiteral("Настроить..."));
    FSetupPanelAction->setObjectName(QStringLiteral("SetupPanelAction"));
    connect(FSetupPanelAction, &QAction::triggered, this, Platform::Guard([this] { SetupPanel(); }));
    // The signal gives the position in tool bar coordinates, while popup expects screen
    // coordinates.
    connect(FToolBar, &QWidget::customContextMenuRequested, this,
            Platform::Guard([this](const QPoint& APos) { FToolBarMenu->popup(FToolBar->mapToGlobal(APos)); }));

    // The tool bar is the whole client area.
    auto* client = new QWidget(this);
    // The central widget is given no height, so the window needs only the menu bar plus
    // ClientHeight, which is fixed below.
    client->setFixedHeight(0);
    setCentralWidget(client);
    setFixedHeight(menuBar()->sizeHint().height() + ClientHeight);

    for (TMemDataSet* dataSet : {&MenuItems, &ClientObjects, &PanelItems}) {
        dataSet->Open();
        dataSet->SetReadOnly(true);
    }
    // Of the three sets opened above, this fills ClientObjects; MenuItems and PanelItems get no
    // records here.
    BindDataSets();

    // The session manager's question at log-off is answered by the close query.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, Platform::Guard([this](QSessionManager& AManager) {
                    // A refusal has to be passed to the session manager, or the log-off would go
                    // on regardless of the answer.
                    if (!CloseQuery())
                        AManager.cancel();
                }));

    // Loaded here and again at the first show, because showEvent first stretches the window across
    // the screen.
    LoadFormParamsEx(this, QString::fromLatin1(PlacementKey));
    RefreshCaption();
}

TMainForm::~TMainForm()
{
    // A destructor must not let an exception out, so a failed save is only logged and the error
    // handler below is still put back.
    try {
        SaveFormParamsEx(this, QString::fromLatin1(PlacementKey));
    } catch (const std::exception& e) {
        LogError(e);
    }
    Platform::SetApplicationErrorHandler(FPreviousHandler);
}

// Does not touch FPreviousHandler, so the destructor still restores the handler that was in force
// before the form was constructed.
void TMainForm::InstallErrorHandler() { Platform::SetApplicationErrorHandler(&TMainForm::HandleException); }

void TMainForm::HandleException(std::exception_ptr AError) noexcept
{
    // The inner try sorts the error by type; the outer one catches a failure of the reporting
    // itself, which would otherwise end the process, as the function is noexcept.
    try {
        try {
            // Rethrowing is the way to learn the type behind an exception_ptr. The first matching
            // clause wins, so the special types have to stand before the general ones.
            std::rethrow_exception(AError);
        } catch (const EAbort&) {
            // ended by the user or a handler: nothing to tell
        } catch (const Exception& e) {
            // Catches an abort that arrives as another exception type, recognised by its exact
            // text.
            if (e.Message() == QLatin1String("Operation aborted"))
                return;
            // Logged before the dialog is shown, so the record exists even if showing the message
            // fails.
            LogError(e);
            TMsgDlg::ShowException(nullptr, e);
        } catch (const std::exception& e) {
            if (QLatin1String(e.what()) == QLatin1String("Operation aborted"))
                return;
            LogError(e);
            TMsgDlg::ShowException(nullptr, e);
        } catch (...) {
            LogRecord(QStringLiteral("Exception of an unknown type"));
        }
    } catch (...) {
        // The message itself failed; the log line, if any, stays.
    }
}

void TMainForm::BindDataSets()
{
    QList<QVariantList> records;
    if (SysDM) {
        const TMemDataSet& store = SysDM->ClientObjects;
        // The values must stand in the order of the fields given to ClientObjects in the
        // constructor: ID, NAME, OBJ_TYPE, PARAMS, ACCESS_COUNT. They are copied, so later changes
        // in SysDM show only after another call.
        for (int i = 0; i < store.RecordCount(); ++i)
            records.append({store.Value(i, QStringLiteral("ID")), store.Value(i, QStringLiteral("NAME")),
                            store.Value(i, QStringLiteral("OBJ_TYPE")), store.Value(i, QStringLiteral("PARAMS")),
                            store.Value(i, QStringLiteral("ACCESS_COUNT"))});
    }
    // Without SysDM the list is empty, and the set is loaded with no records.
    ClientObjects.Load(records);
}

QString TMainForm::CaptionText()
{
    // Between runs there is no session: the defaults.
    const TSessionContext* inForce = TBridgeProcess::Get().Session;
    const TSessionContext session = inForce ? *inForce : TSessionContext();
    // SysDM takes precedence over the session for the date and the year; the user and the budget
    // name come from the session.
    const TDateTime date = SysDM ? SysDM->CurDate : session.CurDate;
    const int year = SysDM ? SysDM->FinYear : session.FinYear;
    const QString user = session.UserName.isEmpty() ? Srvlink::CurrentUserName : session.UserName;
    const QString dateText = Platform::FormatDate(date);
    // With budget "Budget", year 2024 and user "user1" the text after the date is " Budget 2024 -
    // ", the application name and " (user1)". A name of blanks only counts as none, and the
    // caption then drops the year too. Trimming serves the test alone; the name is shown as
    // stored.
    if (!session.BudgetName.trimmed().isEmpty())
        return dateText + QLatin1Char(' ') + session.BudgetName + QLatin1Char(' ') + QString::number(year)
            + QStringLiteral(" - ") + ApplicationName + QStringLiteral(" (") + user + QLatin1Char(')');
    return dateText + QLatin1Char(' ') + ApplicationName + QStringLiteral(" (") + user + QLatin1Char(')');
}

void TMainForm::RefreshCaption() { setWindowTitle(CaptionText()); }

bool TMainForm::CloseQuery()
{
    // When this setting is on, the user's answer alone decides and the kernel is not asked.
    if (ClientParams::GetShowDialogueOnExit())
        return Presenter().ShowMessage(QStringLiteral("Завершить работу с системой?"), QStringLiteral("Информация"),
                                       MB_YESNO | MB_ICONQUESTION)
            == IDYES;
    // The local pointer holds its own reference, so the kernel outlives the call even if the
    // global pointer is reset meanwhile.
    const ComPtr<ILocalKernel> kernel = Clientobject::LocalKernel;
    if (!kernel)
        return true;
    bool result = false;
    OleCheck(kernel->CloseQuery(true, result));
    return result;
}

void TMainForm::SetupPanel()
{
    TWaitCursor wait;
    ComPtr<IClientObject> panel;
    // A missing kernel and a missing PANEL object both leave the pointer null and end in the same
    // error below.
    if (const ComPtr<ILocalKernel> kernel = Clientobject::LocalKernel)
        OleCheck(kernel->get_Children(QStringLiteral("PANEL"), panel.ReleaseAndGetAddressOf()));
    if (!panel)
        throw ENError(QStringLiteral("Объект 'PANEL' не загружен"), -1);
    OleCheck(panel->Show());
}

void TMainForm::CreateMailNotification()
{
    const ComPtr<ILocalKernel> kernel = Clientobject::LocalKernel;
    if (!kernel)
        return;
    ComPtr<IClientObject> module;
    // The call is made for its effect; the returned reference is dropped when the method ends.
    OleCheck(kernel->CreateModule(QStringLiteral("MAIL_NOTIFICATION"), QString(), module.ReleaseAndGetAddressOf()));
}

// Walks the children depth first and releases the forms below an object before the object's own.
// AVisited is shared by the whole walk, so an object reachable by two paths is handled once. It
// holds plain pointers without references, used only for comparison.
void TMainForm::ReleaseFormsBelow(IClientObject* AObject, QList<IClientObject*>& AVisited)
{
    QString names;
    OleCheck(AObject->GetChildNames(names));
    for (const QString& name : SplitDelimitedText(names, QLatin1Char(','))) {
        ComPtr<IClientObject> child;
        OleCheck(AObject->get_Children(name, child.ReleaseAndGetAddressOf()));
        if (!child || AVisited.contains(child.Get()))
            continue;
        // Marked before descending, which is what stops a cycle: if A lists B and B lists A, the
        // walk goes A, B, skips A, then releases B's form and after it A's.
        AVisited.append(child.Get());
        ReleaseFormsBelow(child.Get(), AVisited);
        // Objects that do not offer IFormOwner give a null pointer and are passed over.
        if (const ComPtr<IFormOwner> owner = child.As<IFormOwner>())
            OleCheck(owner->ReleaseForm());
    }
}

void TMainForm::ReleaseForms()
{
    const ComPtr<ILocalKernel> kernel = Clientobject::LocalKernel;
    if (!kernel)
        return;
    // Seeded with the kernel, so a child that lists it does not start the walk again.
    QList<IClientObject*> visited{kernel.Get()};
    ReleaseFormsBelow(kernel.Get(), visited);
}

bool TMainForm::event(QEvent* AEvent)
{
    const int type = AEvent->type();
    if (type == EventType(mRefreshCaption) || type == EventType(mMailNotification) || type == EventType(mReleaseForms)) {
        // An exception must not pass through Qt's event dispatch. The event counts as handled even
        // if the action failed, so it is not passed to the base class.
        Platform::Guarded([&] {
            if (type == EventType(mRefreshCaption))
                RefreshCaption();
            else if (type == EventType(mMailNotification))
                CreateMailNotification();
            else
                ReleaseForms();
        });
        return true;
    }
    return QMainWindow::event(AEvent);
}

void TMainForm::showEvent(QShowEvent* AEvent)
{
    QMainWindow::showEvent(AEvent);
    // A window gets this event each time it is shown again; the start-up below belongs to the
    // first time only.
    if (FShown)
        return;
    // Set before the work starts, so an error in it does not make the next show repeat the steps
    // already done.
    FShown = true;
    Platform::Guarded([this] {
        if (QScreen* screen = this->screen()) {
            const QRect area = screen->availableGeometry();
            // Full width at the top of the usable screen area, with the height fixed in the
            // constructor. A stored placement is loaded after this and so has the last word.
            setGeometry(area.left(), area.top(), area.width(), height());
        }
        LoadFormParamsEx(this, QString::fromLatin1(PlacementKey));
        RefreshCaption();
        const ComPtr<ILocalKernel> kernel = Clientobject::LocalKernel;
        if (kernel) {
            bool processed = false;
            OleCheck(kernel->DispatchEvent(coShow, QVariant(), processed));
        }
        // Takes the caption as just refreshed; RefreshCaption itself does not update the display
        // name later.
        QGuiApplication::setApplicationDisplayName(windowTitle());
        if (kernel) {
            ComPtr<IClientObject> module;
            OleCheck(kernel->CreateModule(QStringLiteral("MAIL_NOTIFICATION"), QString(), module.ReleaseAndGetAddressOf()));
            // The same pointer is reused: ReleaseAndGetAddressOf gives up the first module's
            // reference before the second is stored.
            OleCheck(kernel->CreateModule(QStringLiteral("HEART_BEAT"), QString(), module.ReleaseAndGetAddressOf()));
        }
    });
}

void TMainForm::closeEvent(QCloseEvent* AEvent)
{
    // Starts as false, so if CloseQuery raises, the window stays open.
    bool canClose = false;
    Platform::Guarded([&] { canClose = CloseQuery(); });
    if (!canClose) {
        AEvent->ignore();
        return;
    }
    // Guarded apart from the question above: once closing is agreed, an error in the kernel's
    // Close does not keep the form from accepting the event and hiding.
    Platform::Guarded([&] {
        TWaitCursor wait;
        if (const ComPtr<ILocalKernel> kernel = Clientobject::LocalKernel)
            OleCheck(kernel->Close(true));
    });
    AEvent->accept();
    hide();
}
