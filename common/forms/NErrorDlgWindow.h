// The window of TNErrorDlg: an error of the application server, its details and, for an
// ignorable error, whether to ignore it once or from now on.
#pragma once

#include "common/DlgModels.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class QAction;

// Results: mrYes (6) "Да", ignore this error; mrYesToAll (14) "Да для всех", ignore it from now
// on; mrCancel (2) "Нет", "OK" or the window closed. Main thread only.
class TNErrorDlgWindow : public QDialog {
    Q_OBJECT
public:
    explicit TNErrorDlgWindow(QWidget* AOwner = nullptr);
    ~TNErrorDlgWindow() override;

    // Fills the window. Raises EConvertError when a row's "flags" attribute is not a number.
    void Init(const QString& AResponseData, const QString& AMessage, const QString& AExInfo, bool ACanIgnore,
              bool ACanIgnoreAll);

    // The window filled and shown modally (what TNErrorDlg::ShowDlg runs under the Qt Widgets
    // presenter).
    static int Execute(const TNErrorDlgData& AData);

    // Texts of the rows, in order.
    QStringList RowTexts() const;
    bool IsDetailsView() const;
    void SetCompactView();
    void SetDetailsView();
    // Puts the rows (empty ones skipped) joined by two CRs, two CRs and the extended information
    // on the clipboard.
    void CopyInfo();
    // Makes the window lower when the list has more room than its rows need (never higher).
    void FitRows();

    // Esc and the close box answer "Нет".
    void reject() override { done(mrCancel); }

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    void showEvent(QShowEvent* AEvent) override;

private:
    // The construction's steps: the title with icon and headline, the pages (rows, details,
    // server answer), the button bar, then the buttons' and keys' handlers.
    void CreateTitle(QVBoxLayout* ARoot);
    void CreatePages(QVBoxLayout* ARoot);
    void CreateButtons(QVBoxLayout* ARoot);
    void ConnectActions();
    void AddRow(const QString& AMsg, int AFlags);
    void SwitchTo(bool ADetails);
    void WatchKeys(QWidget* AWidget);

    bool FCanIgnore = false;
    int FDetails_H[2] = {0, 0};
    QString FAltMsg; // the extended information as given (line breaks untouched)

    QWidget* panTitle;
    QLabel* imgIcon;
    QLabel* panTitleMsg;
    QTabWidget* pgsData;
    QWidget* tabError;
    QWidget* tabDetails;
    QWidget* tabResponse;
    QListWidget* trvData;
    QPlainTextEdit* edtAltMsg;
    QPlainTextEdit* edtResponse;
    QWidget* panButons;
    QPushButton* btnDetails;
    QPushButton* btnYes;
    QPushButton* btnYesToAll;
    QPushButton* btnCancel;
    QAction* actCopyInfo;
};
