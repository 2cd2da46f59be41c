// The message window of TMsgDlg: modal, sized to its text, with an icon by type, collapsible
// details, Ctrl+C copy and generated Russian buttons.
#pragma once

#include "common/DlgModels.h"

#include <QDialog>
#include <QTextEdit>

class QAction;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

// A read-only text box whose text margins can be set on each side (the message and details memos).
class TMsgMemo : public QTextEdit {
    Q_OBJECT
public:
    explicit TMsgMemo(QWidget* AParent = nullptr);
    void SetMargins(int ALeft, int ATop, int ARight, int ABottom) { setViewportMargins(ALeft, ATop, ARight, ABottom); }
};

// Main thread only. What TMsgDlg's functions show under the Qt Widgets presenter; captions,
// results and details mode come from TMsgDlgModel.
class TMsgDlgWindow : public QDialog {
    Q_OBJECT
public:
    explicit TMsgDlgWindow(QWidget* AOwner = nullptr);
    ~TMsgDlgWindow() override;

    // The window built, laid out and shown modally; returns its modal result (0 when Init
    // declined).
    static int Execute(TMsgDlgType ADlgType, const QString& AMsg, const QString& AInfo, TMsgDlgButtons AButtons);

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
    // The parts of the window, made in this order (the order of the focus chain).
    void BuildTopPanel(QVBoxLayout* ARoot);
    void BuildIcon(QHBoxLayout* ATop);
    void BuildMessage(QHBoxLayout* ATop);
    void BuildSideButtons(QHBoxLayout* ATop);
    void BuildButtonRow(QVBoxLayout* ARoot);
    void BuildInfoPanel(QVBoxLayout* ARoot);
    void BuildActions();
    int Scaled(int AValue) const;
    bool DetailsMode() const { return TMsgDlgModel::IsDetailsMode(FDlgType, FInfo, FBtns); }
    void PrepareMessage();
    // The width the generated buttons need, with a gap at each end; 0 without them.
    int ButtonRowWidth() const;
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
