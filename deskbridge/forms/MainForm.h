// The bridge's hidden main form: the window the kernel's forms belong to inside the Java shell,
// with the panel set-up item, the caption of the session, the close query and the messages the
// kernel and the re-login dialog post to it.
#pragma once

#include <QEvent>
#include <QMainWindow>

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

    // Created hidden; becomes the process's main form and installs the application's error
    // handler. Restores the placement saved under "MainForm".
    explicit TMainForm(QWidget* AParent = nullptr);
    // Saves the placement.
    ~TMainForm() override;

    // The caption rule: date, budget name, year, application name and user.
    void RefreshCaption();
    // The close query: asks "Завершить работу с системой?" when the client parameters say so,
    // else the kernel's CloseQuery(true).
    bool CloseQuery();

protected:
    bool event(QEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;
};

// The process's main form; null before one is made and after it is destroyed.
TMainForm* MainForm();
