// TNErrorDlg: the modal window that shows an error of the application server, its details and,
// for an ignorable error, asks whether to ignore it once or from now on.
#pragma once

#include "common/MsgDlgTypes.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <concepts>

class ENError;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QAction;

// A server error object as the error window reads it (the getters of the server error layer's
// error object): any type with these members can be shown with TNErrorDlg::ShowDlg(E).
template <typename T>
concept CNErrorDlgSource = requires(const T& e) {
    { e.GetErrorXML() } -> std::convertible_to<QString>;
    { e.GetMessage() } -> std::convertible_to<QString>;
    { e.GetExInfo() } -> std::convertible_to<QString>;
    { e.GetIgnorable() } -> std::convertible_to<bool>;
    { e.HasIgnoreParams() } -> std::convertible_to<bool>;
};

// Results: mrYes (6) "Да", ignore this error; mrYesToAll (14) "Да для всех", ignore it from now
// on; mrCancel (2) "Нет", "OK" or the window closed. Main thread only.
class TNErrorDlg : public QDialog {
    Q_OBJECT
public:
    explicit TNErrorDlg(QWidget* AOwner = nullptr);
    ~TNErrorDlg() override;

    // Fills the window. Raises EConvertError when a row's "flags" attribute is not a number.
    void Init(const QString& AResponseData, const QString& AMessage, const QString& AExInfo, bool ACanIgnore,
              bool ACanIgnoreAll);

    // The window for an ENError: its response, Msg and Info; ignoring all is offered when the
    // error has at least one ignore parameter. Shown through the current presenter.
    static int ShowDlg(const ENError& E, bool ACanIgnore);
    // The window for a server error object: response = its error document (GetErrorXML), message,
    // extended information, ignorable, and ignoring all offered when it has ignore parameters.
    template <CNErrorDlgSource T>
    static int ShowDlg(const T& E)
    {
        return ShowDlg(TNErrorDlgData{E.GetErrorXML(), E.GetMessage(), E.GetExInfo(), bool(E.GetIgnorable()),
                                      bool(E.HasIgnoreParams())});
    }
    static int ShowDlg(const TNErrorDlgData& AData);
    // The window itself, shown modally (what ShowDlg runs under the Qt Widgets presenter).
    static int Execute(const TNErrorDlgData& AData);
    // The result the window gives without a choice: its default button's.
    static int DefaultResult(const TNErrorDlgData& AData) { return AData.CanIgnore ? mrYes : mrCancel; }

    // The rows of the list: each (text, flags) of the response's ERROR-LIST, or the message alone
    // (flags 1 when ignorable). Raises EConvertError for a "flags" attribute that is not a number.
    // AResponseText, when given, receives the response as the window shows it.
    static QList<QPair<QString, int>> ParseRows(const QString& AResponseData, const QString& AMessage, bool ACanIgnore,
                                                QString* AResponseText = nullptr);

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
