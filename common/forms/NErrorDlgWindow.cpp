// The application server's error window with its row list, details and ignore buttons.
#include "common/forms/NErrorDlgWindow.h"

#include "common/KsUtils.h"
#include "common/NClipboard.h"
#include "platform/EventGuard.h"
#include "platform/MainThread.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Shared by the list and its delegate, whose row height and text width are computed from it.
constexpr int IconSize = 24;
// The row's text as it was received, before DisplayText changes its line breaks; RowTexts reads it
// back for copying.
constexpr int RawTextRole = Qt::UserRole + 1;
constexpr int FlagsRole = Qt::UserRole + 2;

// Rows of the list: as high as their wrapped text + 6, at least as high as the icon.
class TRowDelegate : public QStyledItemDelegate {
public:
    // The list is also the delegate's parent, so the delegate is deleted with it and FList stays
    // valid for the delegate's life.
    explicit TRowDelegate(QListWidget* AList) : QStyledItemDelegate(AList), FList(AList) {}

    QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override
    {
        // A copy is needed because initStyleOption fills in the row's own text and font, and the
        // option passed in is const.
        QStyleOptionViewItem option = AOption;
        initStyleOption(&option, AIndex);
        const QStyle* style = FList->style();
        const int textMargin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, FList) + 1;
        // The text gets the viewport less the icon, the margins and 4 pixels: 400 - 24 - 4 * 3 - 4
        // = 360 with a margin of 3. The floor of 20 covers a list that has no real width yet.
        const int width = std::max(FList->viewport()->width() - IconSize - 4 * textMargin - 4, 20);
        // The very tall rectangle leaves the height open, so just the width makes the text wrap.
        const QRect text = option.fontMetrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, option.text);
        return QSize(FList->viewport()->width(), std::max(IconSize, text.height() + 6));
    }

private:
    QListWidget* FList;
};

// A widget without a screen of its own falls back on the primary one, as the callers use the
// result without checking it.
QScreen* ScreenOf(const QWidget* AWidget)
{
    QScreen* screen = AWidget->screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

QString DisplayText(const QString& AText)
{
    QString text = AText;
    // The pairs go first; otherwise the second replacement would turn each CR LF into two line
    // breaks.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

// Builds the empty window; Init fills it. ConnectActions has to come last, since it connects and
// watches controls the other three steps create.
TNErrorDlgWindow::TNErrorDlgWindow(QWidget* AOwner) : QDialog(AOwner)
{
    Platform::AssertMainThread();
    setObjectName(QStringLiteral("TNErrorDlg"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    setFont(QApplication::font("QMessageBox"));
    // FitRows shrinks the window no further than this height.
    setMinimumSize(400, 240);
    const QRect screen = ScreenOf(this)->geometry();
    // A third of the screen each way, but not below the minimum: 1920 x 1080 gives 640 x 360.
    resize(std::max(screen.width() / 3, 400), std::max(screen.height() / 3, 240));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    CreateTitle(root);
    CreatePages(root);
    CreateButtons(root);
    ConnectActions();
}

void TNErrorDlgWindow::CreateTitle(QVBoxLayout* ARoot)
{
    panTitle = new QWidget(this);
    panTitle->setObjectName(QStringLiteral("panTitle"));
    panTitle->setFixedHeight(44);
    // A plain child widget does not paint a background of its own, so without this the Base colour
    // set below would not be seen.
    panTitle->setAutoFillBackground(true);
    QPalette titlePalette = panTitle->palette();
    titlePalette.setColor(QPalette::Window, titlePalette.color(QPalette::Base));
    panTitle->setPalette(titlePalette);
    auto* title = new QHBoxLayout(panTitle);
    title->setContentsMargins(8, 4, 8, 4);
    title->setSpacing(8);
    imgIcon = new QLabel(panTitle);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setFixedSize(32, 32);
    // This text is provisional: Init sets the title again, with a question added when the errors
    // can be ignored.
    panTitleMsg = new QLabel(QStringLiteral("Ошибки при выполнении операции."), panTitle);
    panTitleMsg->setObjectName(QStringLiteral("panTitleMsg"));
    panTitleMsg->setWordWrap(true);
    title->addWidget(imgIcon);
    title->addWidget(panTitleMsg, 1);
    ARoot->addWidget(panTitle);
    // the title's soft bottom edge
    auto* edge = new QFrame(this);
    edge->setFrameShape(QFrame::HLine);
    edge->setFrameShadow(QFrame::Sunken);
    ARoot->addWidget(edge);
}

void TNErrorDlgWindow::CreatePages(QVBoxLayout* ARoot)
{
    auto* dataBox = new QVBoxLayout;
    dataBox->setContentsMargins(4, 4, 4, 0);
    pgsData = new QTabWidget(this);
    pgsData->setObjectName(QStringLiteral("pgsData"));
    // One page: a widget named AName whose whole area is AContent.
    auto addPage = [this](const QString& AName, const QString& ACaption, QWidget* AContent) {
        auto* page = new QWidget;
        page->setObjectName(AName);
        auto* box = new QVBoxLayout(page);
        box->setContentsMargins(0, 0, 0, 0);
        AContent->setParent(page);
        box->addWidget(AContent);
        // addTab takes over the page, which has no parent until then. The order of the calls gives
        // the order of the tabs: errors, details, server response.
        pgsData->addTab(page, ACaption);
        return page;
    };

    trvData = new QListWidget;
    trvData->setObjectName(QStringLiteral("trvData"));
    trvData->setFrameShape(QFrame::NoFrame);
    trvData->setWordWrap(true);
    // Rows differ in height with their wrapped text, so the list must ask the delegate for each
    // one.
    trvData->setUniformItemSizes(false);
    // A new width changes where the text wraps, so the rows are laid out again on every resize.
    trvData->setResizeMode(QListView::Adjust);
    trvData->setIconSize(QSize(IconSize, IconSize));
    trvData->setTextElideMode(Qt::ElideNone);
    trvData->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A single row can be tall, and scrolling by whole rows would jump over parts of it.
    trvData->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    trvData->setItemDelegate(new TRowDelegate(trvData));
    tabError = addPage(QStringLiteral("tabError"), QStringLiteral("Ошибка"), trvData);

    edtAltMsg = new QPlainTextEdit;
    edtAltMsg->setObjectName(QStringLiteral("edtAltMsg"));
    tabDetails = addPage(QStringLiteral("tabDetails"), QStringLiteral("Подробно"), edtAltMsg);
    edtResponse = new QPlainTextEdit;
    edtResponse->setObjectName(QStringLiteral("edtResponse"));
    tabResponse = addPage(QStringLiteral("tabResponse"), QStringLiteral("Ответ сервера"), edtResponse);
    for (QPlainTextEdit* memo : {edtAltMsg, edtResponse}) {
        memo->setReadOnly(true);
        memo->setFrameShape(QFrame::NoFrame);
        // Long lines are kept whole and read by scrolling sideways.
        memo->setLineWrapMode(QPlainTextEdit::NoWrap);
        memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
    dataBox->addWidget(pgsData);
    ARoot->addLayout(dataBox, 1);
}

void TNErrorDlgWindow::CreateButtons(QVBoxLayout* ARoot)
{
    panButons = new QWidget(this);
    panButons->setObjectName(QStringLiteral("panButons"));
    // A temporary button gives the height the current style needs: a hint of 28 makes the row 38,
    // while a hint of 24 makes 34 and is raised to 35.
    panButons->setFixedHeight(std::max(35, QPushButton(QStringLiteral("Ag")).sizeHint().height() + 10));
    auto* buttons = new QHBoxLayout(panButons);
    buttons->setContentsMargins(4, 4, 4, 4);
    buttons->setSpacing(6);
    auto addButton = [this](const QString& AName, const QString& ACaption) {
        auto* button = new QPushButton(ACaption, panButons);
        button->setObjectName(AName);
        button->setMinimumWidth(75);
        return button;
    };
    btnDetails = addButton(QStringLiteral("btnDetails"), QStringLiteral("<<"));
    // Push buttons in a dialog answer Enter when focused unless this is off. With it off, Enter
    // goes to the default button and does not switch the view.
    btnDetails->setAutoDefault(false);
    btnYes = addButton(QStringLiteral("btnYes"), QStringLiteral("Да"));
    btnYesToAll = addButton(QStringLiteral("btnYesToAll"), QStringLiteral("Да для всех"));
    btnCancel = addButton(QStringLiteral("btnCancel"), QStringLiteral("Нет"));
    buttons->addWidget(btnDetails);
    buttons->addStretch(1);
    buttons->addWidget(btnYes);
    buttons->addWidget(btnYesToAll);
    buttons->addWidget(btnCancel);
    ARoot->addWidget(panButons);
}

void TNErrorDlgWindow::ConnectActions()
{
    // The direction is taken from the current view at the moment of the click, so no separate flag
    // has to be kept in step.
    connect(btnDetails, &QPushButton::clicked, this, Platform::Guard([this] { SwitchTo(!IsDetailsView()); }));
    connect(btnYes, &QPushButton::clicked, this, Platform::Guard([this] { done(mrYes); }));
    connect(btnYesToAll, &QPushButton::clicked, this, Platform::Guard([this] { done(mrYesToAll); }));
    // The result is mrCancel whichever caption Init gives the button, "Нет" or "OK".
    connect(btnCancel, &QPushButton::clicked, this, Platform::Guard([this] { done(mrCancel); }));

    actCopyInfo = new QAction(QStringLiteral("Копировать в буфер обмена"), this);
    actCopyInfo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    connect(actCopyInfo, &QAction::triggered, this, Platform::Guard([this] { CopyInfo(); }));
    // Adding the action to the list does two things: its shortcut becomes active there, and the
    // ActionsContextMenu policy offers it in the right-click menu.
    trvData->addAction(actCopyInfo);
    trvData->setContextMenuPolicy(Qt::ActionsContextMenu);

    // Ctrl+C copies, and Ctrl+A selects a memo's text, wherever the focus is.
    for (QWidget* w : std::initializer_list<QWidget*>{this, trvData, edtAltMsg, edtResponse, btnDetails, btnYes, btnYesToAll,
                                                      btnCancel})
        WatchKeys(w);
}

TNErrorDlgWindow::~TNErrorDlgWindow() = default;

// Fills the window for one set of errors. The answer buttons, the icon, the question in the title
// and the default button all follow from ACanIgnore.
void TNErrorDlgWindow::Init(const QString& AResponseData, const QString& AMessage, const QString& AExInfo, bool ACanIgnore,
                      bool ACanIgnoreAll)
{
    FCanIgnore = ACanIgnore;
    setWindowTitle(QGuiApplication::applicationDisplayName());

    QString title = QStringLiteral("Ошибки при выполнении операции.");
    if (FCanIgnore)
        title += QStringLiteral(" Игнорировать?");
    panTitleMsg->setText(title);
    imgIcon->setPixmap(style()
                           ->standardIcon(FCanIgnore ? QStyle::SP_MessageBoxQuestion : QStyle::SP_MessageBoxCritical,
                                          nullptr, this)
                           .pixmap(32, 32));

    btnYes->setVisible(FCanIgnore);
    // Ignoring all needs both flags: with ACanIgnore false the window shows a lone OK, whatever
    // ACanIgnoreAll says.
    btnYesToAll->setVisible(FCanIgnore && ACanIgnoreAll);
    btnCancel->setText(FCanIgnore ? QStringLiteral("Нет") : QStringLiteral("OK"));
    (FCanIgnore ? btnYes : btnCancel)->setDefault(true);
    (FCanIgnore ? btnYes : btnCancel)->setFocus();

    // Rows of an earlier call would otherwise stay above the new ones.
    trvData->clear();
    // ParseRows returns the rows and also writes the text for the response page through this
    // pointer, so the page is filled after the loop.
    QString response;
    for (const auto& [text, flags] : TNErrorDlgModel::ParseRows(AResponseData, AMessage, FCanIgnore, &response))
        AddRow(text, flags);
    edtResponse->setPlainText(response);
    edtAltMsg->setPlainText(AExInfo);
    // CopyInfo uses this copy, because a text memo stores line breaks in its own way and would not
    // give back the exact text.
    FAltMsg = AExInfo;

    SwitchTo(false);
    // Must follow SwitchTo, which stores the current height in the other view's entry. 0 means "no
    // height remembered yet"; the first switch to details records the real one. Entry 1 makes the
    // details open at a third of the screen, 360 of 1080.
    FDetails_H[0] = 0;
    FDetails_H[1] = ScreenOf(this)->geometry().height() / 3;
}

void TNErrorDlgWindow::AddRow(const QString& AMsg, int AFlags)
{
    // Passing the list to the constructor appends the item, so rows keep the order of the calls.
    auto* item = new QListWidgetItem(DisplayText(AMsg), trvData);
    item->setData(RawTextRole, AMsg);
    item->setData(FlagsRole, AFlags);
    // An error that can be ignored shows as a warning, the rest as critical.
    const bool ignorable = AFlags & TNErrorDlgModel::RowIgnorable;
    item->setIcon(style()->standardIcon(ignorable ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxCritical,
                                        nullptr, this));
}

// Returns the texts as received, in list order, and not the ones displayed.
QStringList TNErrorDlgWindow::RowTexts() const
{
    QStringList texts;
    for (int i = 0; i < trvData->count(); ++i)
        texts << trvData->item(i)->data(RawTextRole).toString();
    return texts;
}

// The tab bar's own hidden flag is the record of the view. isHidden also answers correctly before
// the window is on screen, where isVisible would be false in both views.
bool TNErrorDlgWindow::IsDetailsView() const { return !pgsData->tabBar()->isHidden(); }

void TNErrorDlgWindow::SetCompactView()
{
    // Without the tab bar the user could not leave another page, so the errors page is brought to
    // the front as well.
    pgsData->tabBar()->hide();
    pgsData->setCurrentWidget(tabError);
    btnDetails->setText(QStringLiteral("<<"));
}

void TNErrorDlgWindow::SetDetailsView()
{
    // Pages without text get no tab, and the server's response needs IsDeveloper() besides. The
    // errors tab stays in every case and is the one opened when there are no details.
    const bool details = !edtAltMsg->toPlainText().isEmpty();
    const bool response = IsDeveloper() && !edtResponse->toPlainText().isEmpty();
    pgsData->setTabVisible(pgsData->indexOf(tabDetails), details);
    pgsData->setTabVisible(pgsData->indexOf(tabResponse), response);
    pgsData->tabBar()->show();
    pgsData->setCurrentWidget(details ? tabDetails : tabError);
    btnDetails->setText(QStringLiteral(">>"));
    (details ? static_cast<QWidget*>(edtAltMsg) : static_cast<QWidget*>(trvData))->setFocus();
}

// Each view has its own height in FDetails_H, with 0 for compact and 1 for details. Leaving a
// compact view 240 high stores 240 in entry 0, and coming back restores it, including any change
// the user made in between.
void TNErrorDlgWindow::SwitchTo(bool ADetails)
{
    const int target = ADetails ? 1 : 0;
    // The height left behind is the one the other view comes back to.
    FDetails_H[1 - target] = height();
    if (ADetails)
        SetDetailsView();
    else
        SetCompactView();
    // An entry of 0 leaves the height as it is.
    if (FDetails_H[target] > 0)
        resize(width(), FDetails_H[target]);
    const QRect screen = ScreenOf(this)->geometry();
    // The change of height is spread evenly by centring the window vertically; its horizontal
    // place is kept.
    move(x(), screen.top() + (screen.height() - height()) / 2);
}

void TNErrorDlgWindow::FitRows()
{
    // Forces the layout now, so that the row heights below are those for the list's current width.
    trvData->doItemsLayout();
    int rows = 0;
    for (int i = 0; i < trvData->count(); ++i)
        rows += trvData->sizeHintForRow(i);
    // Room for at least three lines of text is kept, even for an empty list.
    const int need = std::max(rows + 6, 3 * QFontMetrics(font()).height());
    // Only spare room is removed; a window too small for its rows is left to scroll. A viewport of
    // 300 with 100 of rows needs 106 and spares 194, so a window 360 high would drop to 166 and
    // stops at the minimum of 240.
    const int spare = trvData->viewport()->height() - need;
    if (spare > 0)
        resize(width(), std::max(height() - spare, minimumHeight()));
}

void TNErrorDlgWindow::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    // The rows are measured once the list has its width.
    QMetaObject::invokeMethod(this, Platform::Guard([this] { FitRows(); }), Qt::QueuedConnection);
}

void TNErrorDlgWindow::CopyInfo()
{
    // Empty rows are left out, so they put no doubled separator between the others. Rows A and B
    // with details C are copied as A, B, C with two CR characters between neighbours.
    QStringList rows;
    for (const QString& text : RowTexts())
        if (!text.isEmpty())
            rows << text;
    const QString separator = QStringLiteral("\r\r");
    Clipboard().SetAsText(rows.join(separator) + separator + FAltMsg);
}

void TNErrorDlgWindow::WatchKeys(QWidget* AWidget) { AWidget->installEventFilter(this); }

// Qt offers a key first as ShortcutOverride and then as KeyPress. Accepting the first makes the
// second arrive here, where the work is done.
bool TNErrorDlgWindow::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AEvent->type() == QEvent::ShortcutOverride || AEvent->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(AEvent);
        const bool control = key->modifiers() == Qt::ControlModifier;
        const bool copy = control && key->key() == Qt::Key_C;
        // Null for anything but the two memos, which lets Ctrl+A in the list or on a button go on
        // to that control.
        auto* memo = qobject_cast<QPlainTextEdit*>(AWatched);
        const bool selectAll = control && key->key() == Qt::Key_A && memo;
        if (copy || selectAll) {
            if (AEvent->type() == QEvent::ShortcutOverride) {
                AEvent->accept(); // a key press for us, not a shortcut of the memo
                return true;
            }
            if (copy)
                actCopyInfo->trigger();
            else
                memo->selectAll();
            // Swallowing the key keeps a memo from copying just its selection over the full text
            // on the clipboard.
            return true;
        }
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

// Blocks until the window is closed. The buttons give mrYes, mrYesToAll or mrCancel.
int TNErrorDlgWindow::Execute(const TNErrorDlgData& AData)
{
    TNErrorDlgWindow dlg(nullptr);
    dlg.Init(AData.ResponseData, AData.Message, AData.ExInfo, AData.CanIgnore, AData.CanIgnoreAll);
    return dlg.exec();
}
