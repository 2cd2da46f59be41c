// The bridge's hidden main form: the window the kernel's forms belong to inside the Java shell,
// with the panel set-up item, the caption of the session, the close query and the messages the
// kernel and the re-login dialog post to it.
#pragma once

#include "kernel/MemDataSet.h"
#include "platform/EventGuard.h"

#include <QEvent>
#include <QMainWindow>

class QAction;
class QMenu;
class QToolBar;
struct IClientObject;

class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    // Messages posted to the main form as events of type QEvent::User + the message number.
    enum TMessage : int {
        mRefreshCaption = 0x0400,   // refresh the caption from the system data module and the session
        mMailNotification = 0x0432, // create the kernel's "MAIL_NOTIFICATION" module
        mReleaseForms = 0x0464,     // release the forms of every kernel object, depth first
    };
    static QEvent::Type EventType(TMessage AMessage) { return QEvent::Type(int(QEvent::User) + int(AMessage)); }
    // Posts AMessage to the process's main form (nothing when there is none).
    static void Post(TMessage AMessage);

    // Height of the client area (the tool bar); the form keeps it.
    static constexpr int ClientHeight = 43;
    // The registry key (below the forms path) of the saved placement.
    static constexpr char PlacementKey[] = "MainForm";

    // Created hidden; becomes the process's main form and installs the application's error
    // handler. Restores the placement saved under "MainForm".
    explicit TMainForm(QWidget* AParent = nullptr);
    // Saves the placement; puts the previous application error handler back.
    ~TMainForm() override;

    // The caption rule: date, budget name, year, application name and user.
    void RefreshCaption();
    // The caption the rule gives for the current data (what RefreshCaption sets).
    static QString CaptionText();
    // The close query: asks "Завершить работу с системой?" when the client parameters say so,
    // else the kernel's CloseQuery(true).
    bool CloseQuery();
    // The panel set-up item: shows the kernel's child "PANEL"; ENError "Объект 'PANEL' не загружен"
    // (code -1) when the kernel has none.
    void SetupPanel();
    // Frees the forms of all kernel objects, depth first (the kernel keeps its own, this form).
    void ReleaseForms();
    // Creates the kernel's "MAIL_NOTIFICATION" module (nothing without a kernel).
    void CreateMailNotification();
    // Makes HandleException the application's error handler again (a later start's start-up
    // environment installs its generic one).
    void InstallErrorHandler();
    // What the application's error handler does with an error: "Operation aborted" and the silent
    // abort pass, any other error is logged and shown with the error dialog. Never raises.
    static void HandleException(std::exception_ptr AError) noexcept;

    // The read-only datasets of the main menu, the client objects and the panel, bound to the
    // system data module.
    TMemDataSet MenuItems;
    TMemDataSet ClientObjects;
    TMemDataSet PanelItems;
    // Fills ClientObjects from the system data module's client-object store (empty without one).
    void BindDataSets();

    QToolBar* ToolBar() const { return FToolBar; }
    QMenu* ToolBarMenu() const { return FToolBarMenu; }
    QAction* SetupPanelAction() const { return FSetupPanelAction; }

protected:
    bool event(QEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;
    // Shown as a window of its own (never inside the shell): across the top of the work area at
    // its width, the saved placement, the caption as the application's title, the kernel told
    // coShow, then the "MAIL_NOTIFICATION" and "HEART_BEAT" modules.
    void showEvent(QShowEvent* AEvent) override;

private:
    // Releases the forms below AObject, then its own; AVisited guards against a naming tree that
    // leads back to an object already seen.
    void ReleaseFormsBelow(IClientObject* AObject, QList<IClientObject*>& AVisited);

    QToolBar* FToolBar = nullptr;
    QMenu* FToolBarMenu = nullptr;
    QAction* FSetupPanelAction = nullptr;
    Platform::TApplicationErrorHandler FPreviousHandler;
    bool FShown = false;
};

// The process's main form; null before one is made and after it is destroyed.
TMainForm* MainForm();
