// TMsgDlg: the system's modal message window, sized to its text, with an icon by type, collapsible
// details, Ctrl+C copy and generated Russian buttons; also the way exceptions are shown to the user.
#pragma once

#include "common/MsgDlgTypes.h"

#include <QDialog>
#include <QTextEdit>
#include <exception>

class QAction;
class QLabel;
class QPushButton;
class QTimer;

// A read-only text box whose text margins can be set on each side (the message and details memos).
class TMsgMemo : public QTextEdit {
    Q_OBJECT
public:
    explicit TMsgMemo(QWidget* AParent = nullptr);
    void SetMargins(int ALeft, int ATop, int ARight, int ABottom) { setViewportMargins(ALeft, ATop, ARight, ABottom); }
    QMargins Margins() const { return viewportMargins(); }
};

// Main thread only. The class functions create a window without owner, show it modally (or, under
// the console presenter, write it to standard error and the log and answer with the default
// button), free it and return the modal result.
class TMsgDlg : public QDialog {
    Q_OBJECT
public:
    explicit TMsgDlg(QWidget* AOwner = nullptr);
    ~TMsgDlg() override;

    static int ShowDlg(TMsgDlgType ADlgType, QObject* Sender, const QString& AMsg, const QString& AInfo,
                       TMsgDlgButtons AButtons);
    static int ShowConfirmation(QObject* Sender, const QString& Msg, TMsgDlgButtons Buttons);
    static int ShowInformation(QObject* Sender, const QString& Msg, TMsgDlgButtons Buttons);
    static int ShowInformation(QObject* Sender, const QString& Msg, const QString& AInfo);
    static int ShowWarning(QObject* Sender, const QString& Msg, TMsgDlgButtons Buttons);
    // An error window with the exception's texts (see ExceptionTexts), OK and the details button.
    static int ShowException(QObject* Sender, const std::exception& E);
    // The message and details ShowException shows: Msg and Info of an ENError; MESSAGE and ALTERMSG
    // of a COM error whose message is an error document; Message of any other exception. Line feeds
    // without a carriage return before them become CR LF.
    static void ExceptionTexts(const std::exception& E, QString& AMsg, QString& AInfo);

    // The window itself: built, laid out, shown modally; returns its modal result (0 when Init
    // declined). What ShowDlg runs under the Qt Widgets presenter.
    static int Execute(TMsgDlgType ADlgType, const QString& AMsg, const QString& AInfo, TMsgDlgButtons AButtons);

    // Caption and modal result that this window gives a button kind.
    static QString ButtonCaption(TMsgDlgBtn AKind);
    static int ButtonResult(TMsgDlgBtn AKind);
    // The result the window gives without a choice: the default button's, else the cancel result.
    static int DefaultResult(TMsgDlgType ADlgType, const QString& AInfo, TMsgDlgButtons AButtons);
    // Details mode: an error, or details with no buttons: side OK and ">>", sizeable border.
    static bool IsDetailsMode(TMsgDlgType ADlgType, const QString& AInfo, TMsgDlgButtons AButtons);

    // Lays the window out for the current message, details, type and buttons. Returns true.
    bool Init();

    const QString& DlgMessage() const { return FMsg; }
    void SetDlgMessage(const QString& AValue) { FMsg = AValue; }
    TMsgDlgType DlgType() const { return FDlgType; }
    void SetDlgType(TMsgDlgType AValue) { FDlgType = AValue; }
    TMsgDlgButtons DlgBtns() const { return FBtns; }
    void SetDlgBtns(TMsgDlgButtons AValue) { FBtns = AValue; }
    const QString& Info() const { return FInfo; }
    void SetInfo(const QString& AValue) { FInfo = AValue; }

    // Show or hide the details panel (the ">>" / "<<" side button).
    void ShowInfo();
    void HideInfo();
    bool InfoShown() const;
    // Puts the message, CR LF and the details, trimmed as a whole, on the clipboard.
    void CopyInfo();

    // Esc and the window's close box give the cancel result.
    void reject() override { done(mrCancel); }

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    void changeEvent(QEvent* AEvent) override;

private:
    int Scaled(int AValue) const;
    bool DetailsMode() const { return IsDetailsMode(FDlgType, FInfo, FBtns); }
    void PrepareMessage();
    void PrepareInfo();
    void CreateButtons();
    void PlaceButtons();
    void UpdateHeight();
    void AfterShown();
    void ApplySizeLimits();
    void ClearSizeLimits();
    void HideCarets();
    void WatchKeys(QWidget* AWidget);

    QString FMsg;
    QString FInfo;
    TMsgDlgType FDlgType = mtInformation;
    TMsgDlgButtons FBtns = 0;
    int FInitWidth = 0;

    QWidget* pnlTop;
    QWidget* pnlIcon;
    QLabel* imgIcon;
    QWidget* pnlMsg;
    TMsgMemo* memMsg;
    QWidget* pnlInfoBtns;
    QPushButton* btnOk;
    QPushButton* btnInfo;
    QWidget* pnlButtons;
    QWidget* pnlInfo;
    TMsgMemo* memInfo;
    QAction* actShowInfo;
    QAction* actHideInfo;
    QAction* actCopyInfo;
    QTimer* tmr;
    QList<QPushButton*> FButtons;
};
