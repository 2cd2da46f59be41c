// The message window of TMsgDlg, laid out for its text, details and buttons.
#include "common/forms/MsgDlgWindow.h"

#include "common/NClipboard.h"
#include "platform/EventGuard.h"
#include "platform/MainThread.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Size of a plain text laid out with AFont, wrapped at AWrapWidth (on one line per paragraph when 0).
QSize TextExtent(const QFont& AFont, const QString& AText, int AWrapWidth)
{
    // The text is measured by a QTextDocument, the same kind of layout the memos use, so line
    // breaks and heights agree with what they later show. The zero margin leaves the bare text
    // size; callers add their own margins.
    QTextDocument doc;
    doc.setDefaultFont(AFont);
    doc.setDocumentMargin(0);
    // A width of 0 or less means no wrapping, so a caller with a computed width must keep it above
    // 0 or get the text measured as one long line.
    if (AWrapWidth <= 0) {
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        doc.setDefaultTextOption(option);
    }
    doc.setPlainText(AText);
    if (AWrapWidth > 0)
        doc.setTextWidth(AWrapWidth);
    // Both sizes are fractional and are rounded up, since a box cut down by part of a pixel could
    // wrap or clip the last word.
    return QSize(int(std::ceil(doc.idealWidth())), int(std::ceil(doc.size().height())));
}

// SP_CustomBase serves as the mark for "no icon": mtCustom and any other value end there, and Init
// then sets no pixmap.
QStyle::StandardPixmap IconOfType(TMsgDlgType AType)
{
    switch (AType) {
    case mtWarning: return QStyle::SP_MessageBoxWarning;
    case mtError: return QStyle::SP_MessageBoxCritical;
    case mtInformation: return QStyle::SP_MessageBoxInformation;
    case mtConfirmation: return QStyle::SP_MessageBoxQuestion;
    default: return QStyle::SP_CustomBase;
    }
}

} // namespace

TMsgMemo::TMsgMemo(QWidget* AParent) : QTextEdit(AParent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    // BuildInfoPanel overrides this zero margin for the details memo; the message memo keeps it
    // and gets its spacing from SetMargins.
    document()->setDocumentMargin(0);
    // The layout of the dialog decides the memo's size; its own hints do not count.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

// Builds the controls only. The texts, type and buttons are read by Init, which has to run before
// the window is shown.
TMsgDlgWindow::TMsgDlgWindow(QWidget* AOwner) : QDialog(AOwner)
{
    Platform::AssertMainThread();
    setObjectName(QStringLiteral("TMsgDlg"));
    // CustomizeWindowHint switches off the default title bar hints, so just the ones listed remain
    // and there are no minimize or maximize buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("Tahoma")));
    resize(Scaled(429), Scaled(188));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // The layout must not impose its own minimum size on the window: UpdateHeight and
    // ApplySizeLimits set the size and its limits themselves.
    root->setSizeConstraint(QLayout::SetNoConstraint);

    // BuildActions comes last because it connects btnInfo and its timer works on both memos. The
    // loop after it needs those controls to exist too.
    BuildTopPanel(root);
    BuildButtonRow(root);
    BuildInfoPanel(root);
    BuildActions();
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(memMsg), static_cast<QWidget*>(memInfo),
                       static_cast<QWidget*>(btnOk), static_cast<QWidget*>(btnInfo)})
        WatchKeys(w);
}

// The top row: the icon, the message and the OK and details buttons beside it.
void TMsgDlgWindow::BuildTopPanel(QVBoxLayout* ARoot)
{
    pnlTop = new QWidget(this);
    pnlTop->setObjectName(QStringLiteral("pnlTop"));
    // This is the starting height. Init raises it when the two side buttons need more, and
    // PrepareMessage when the wrapped text does.
    pnlTop->setFixedHeight(Scaled(60));
    auto* top = new QHBoxLayout(pnlTop);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);

    BuildIcon(top);
    BuildMessage(top);
    BuildSideButtons(top);
    ARoot->addWidget(pnlTop);
}

void TMsgDlgWindow::BuildIcon(QHBoxLayout* ATop)
{
    pnlIcon = new QWidget(pnlTop);
    pnlIcon->setObjectName(QStringLiteral("pnlIcon"));
    auto* iconBox = new QVBoxLayout(pnlIcon);
    iconBox->setContentsMargins(0, 0, 0, 0);
    imgIcon = new QLabel(pnlIcon);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setAlignment(Qt::AlignCenter);
    iconBox->addWidget(imgIcon);
    ATop->addWidget(pnlIcon);
}

void TMsgDlgWindow::BuildMessage(QHBoxLayout* ATop)
{
    pnlMsg = new QWidget(pnlTop);
    pnlMsg->setObjectName(QStringLiteral("pnlMsg"));
    // With its size hints ignored and a stretch of 1, the message panel takes whatever width the
    // icon and side buttons leave.
    pnlMsg->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* msgBox = new QVBoxLayout(pnlMsg);
    msgBox->setContentsMargins(0, 0, 0, 0);
    memMsg = new TMsgMemo(pnlMsg);
    memMsg->setObjectName(QStringLiteral("memMsg"));
    memMsg->setFrameShape(QFrame::NoFrame);
    memMsg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The message sits on the face colour of the window, like a label.
    QPalette face = memMsg->palette();
    // A text edit paints its background with the Base colour, so that role has to carry the
    // window's colour.
    face.setColor(QPalette::Base, face.color(QPalette::Window));
    memMsg->setPalette(face);
    memMsg->SetMargins(Scaled(4), Scaled(4), Scaled(4), Scaled(4));
    msgBox->addWidget(memMsg);
    ATop->addWidget(pnlMsg, 1);
}

void TMsgDlgWindow::BuildSideButtons(QHBoxLayout* ATop)
{
    pnlInfoBtns = new QWidget(pnlTop);
    pnlInfoBtns->setObjectName(QStringLiteral("pnlInfoBtns"));
    pnlInfoBtns->setFixedWidth(Scaled(75));
    auto* side = new QVBoxLayout(pnlInfoBtns);
    side->setContentsMargins(Scaled(4), Scaled(6), Scaled(8), Scaled(4));
    side->setSpacing(Scaled(6));
    btnOk = new QPushButton(QStringLiteral("OK"), pnlInfoBtns);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    // OK closes the window with mrOk. These side buttons are visible in details mode; otherwise
    // the generated row takes their place.
    connect(btnOk, &QPushButton::clicked, this, Platform::Guard([this] { done(mrOk); }));
    btnInfo = new QPushButton(pnlInfoBtns);
    btnInfo->setObjectName(QStringLiteral("btnInfo"));
    side->addWidget(btnOk);
    side->addWidget(btnInfo);
    side->addStretch(1);
    ATop->addWidget(pnlInfoBtns);
}

// The row of the generated buttons (CreateButtons fills it).
void TMsgDlgWindow::BuildButtonRow(QVBoxLayout* ARoot)
{
    pnlButtons = new QWidget(this);
    pnlButtons->setObjectName(QStringLiteral("pnlButtons"));
    pnlButtons->setFixedHeight(Scaled(27));
    pnlButtons->installEventFilter(this); // re-centres the button row on resize
    ARoot->addWidget(pnlButtons);
}

// The details panel below the button row.
void TMsgDlgWindow::BuildInfoPanel(QVBoxLayout* ARoot)
{
    pnlInfo = new QWidget(this);
    pnlInfo->setObjectName(QStringLiteral("pnlInfo"));
    // The vertical hint is ignored, so while the panel is shown its height is whatever the window
    // leaves it. While it is hidden the layout passes over it and the height set by resize stays
    // as the one to open with.
    pnlInfo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    auto* infoBox = new QVBoxLayout(pnlInfo);
    const int m = Scaled(6);
    infoBox->setContentsMargins(m, m, m, m);
    memInfo = new TMsgMemo(pnlInfo);
    memInfo->setObjectName(QStringLiteral("memInfo"));
    memInfo->document()->setDocumentMargin(Scaled(3));
    memInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    infoBox->addWidget(memInfo);
    pnlInfo->resize(width(), Scaled(102));
    ARoot->addWidget(pnlInfo, 1);
}

// Show, hide and copy the details, and the timer that keeps the carets hidden.
void TMsgDlgWindow::BuildActions()
{
    // The captions of these two actions double as the captions of btnInfo, which shows the one
    // that a click would run.
    actShowInfo = new QAction(QStringLiteral(">>"), this);
    actHideInfo = new QAction(QStringLiteral("<<"), this);
    actCopyInfo = new QAction(this);
    actCopyInfo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    connect(actShowInfo, &QAction::triggered, this, Platform::Guard([this] { ShowInfo(); }));
    connect(actHideInfo, &QAction::triggered, this, Platform::Guard([this] { HideInfo(); }));
    connect(actCopyInfo, &QAction::triggered, this, Platform::Guard([this] { CopyInfo(); }));
    // btnInfo runs whichever of the two details actions it is bound to.
    connect(btnInfo, &QPushButton::clicked, this, Platform::Guard([this] { (InfoShown() ? actHideInfo : actShowInfo)->trigger(); }));
    btnInfo->setText(actShowInfo->text());

    // The timer repeats every half second for as long as the window lives, so a caret that came
    // back is hidden again soon.
    tmr = new QTimer(this);
    tmr->setInterval(500);
    connect(tmr, &QTimer::timeout, this, Platform::Guard([this] { HideCarets(); }));
    tmr->start();
}

TMsgDlgWindow::~TMsgDlgWindow() = default;

// Sizes in this unit are given for 120 dpi and scaled to the window's density: Scaled(60) is 60 at
// 120 dpi and 60 * 96 / 120 = 48 at 96 dpi.
int TMsgDlgWindow::Scaled(int AValue) const { return qRound(AValue * logicalDpiY() / 120.0); }

// The steps depend on each other: visibility first, then the message, which sets the window's
// width, then the details, which wrap to that width, then the buttons, and at last the height as a
// sum of the panels.
bool TMsgDlgWindow::Init()
{
    const bool details = DetailsMode();
    // UpdateHeight fixes the size of a window without details. Such limits would hold back the
    // resizing below, so details mode lifts them first.
    if (details) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    setFont(QApplication::font("QMessageBox"));

    // PrepareMessage, ButtonRowWidth, CreateButtons and UpdateHeight ask isVisibleTo(this), which
    // answers for a window not yet on screen. These three lines must therefore come before them.
    pnlInfo->hide();
    pnlInfoBtns->setVisible(details);
    pnlButtons->setVisible(!details && FBtns != 0);
    // The 32-pixel icon, moved 5 to the right, must fit whatever the screen's density.
    pnlIcon->setFixedWidth(std::max(Scaled(42), 32 + 2 * Scaled(5)));
    // Buttons must hold a line of the window's font, whatever the screen's density.
    const int buttonHeight = std::max(Scaled(27) - Scaled(8), QPushButton(QStringLiteral("Ag"), this).sizeHint().height());
    // PlaceButtons takes the same Scaled(8) off again. At 120 dpi a button 30 high gives a row of
    // 38, with 4 pixels above and below.
    pnlButtons->setFixedHeight(buttonHeight + Scaled(8));
    // Room for two stacked buttons: the margins of 6 and 4 and the spacing of 6 make 16. At 120
    // dpi with buttons 30 high that is 76, more than the starting 60. PrepareMessage reads this
    // height, so it must be settled first.
    if (pnlTop->height() < buttonHeight * 2 + Scaled(16) && details)
        pnlTop->setFixedHeight(buttonHeight * 2 + Scaled(16));

    PrepareMessage();
    PrepareInfo();
    CreateButtons();
    // Without details text there is nothing to unfold, so the side button is greyed.
    actShowInfo->setEnabled(!FInfo.isEmpty());
    btnInfo->setText(actShowInfo->text());
    btnInfo->setEnabled(actShowInfo->isEnabled());
    // In details mode Enter means OK; otherwise CreateButtons chooses the default button.
    btnOk->setDefault(details);
    if (details)
        btnOk->setFocus();
    UpdateHeight();

    const QStyle::StandardPixmap icon = IconOfType(FDlgType);
    if (icon != QStyle::SP_CustomBase) {
        imgIcon->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(32, 32));
        imgIcon->setContentsMargins(Scaled(5), 0, 0, 0);
    }
    setWindowTitle(QGuiApplication::applicationDisplayName());
    // The window is centred on the area free of taskbars, using the size UpdateHeight has just
    // set.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // The platform's alert for a message of this type (its sound, where the desktop has one).
    if (FDlgType != mtCustom) {
        QAccessibleEvent alert(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
    // Once the window is on screen its height is settled again and the size limits applied.
    QMetaObject::invokeMethod(this, Platform::Guard([this] { AfterShown(); }), Qt::QueuedConnection);
    return true;
}

// Chooses between two layouts: a short text is centred in a window shrunk to fit it, a longer one
// is wrapped at about half the screen's width and, past a third of its height, scrolled. Either
// way the window's width is decided here.
void TMsgDlgWindow::PrepareMessage()
{
    // The changes below are made to a copy. FMsg stays as given, and CopyInfo copies it without
    // the added full stop.
    QString text = FMsg.trimmed();
    if (text.isEmpty() && FDlgType == mtError)
        text = QStringLiteral("Ошибка");
    // An empty message leaves the width and the top panel's height as they were.
    if (text.isEmpty()) {
        memMsg->clear();
        return;
    }
    // The text gets a full stop unless it already ends in one of these three marks: "Saved"
    // becomes "Saved.", while "Save?" is kept. The empty case has returned above, so back() has a
    // character to read.
    if (!QStringLiteral(".!?").contains(text.back()))
        text += QLatin1Char('.');

    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    const QRect workArea = screen ? screen->availableGeometry() : screenRect;
    const int around = pnlIcon->width() + (pnlInfoBtns->isVisibleTo(this) ? pnlInfoBtns->width() : 0);
    const int m = Scaled(4);
    const int slack = 2; // room for the text cursor's column at the line end
    // The window may take half the screen, less the panels beside the text: on a screen 1920 wide
    // with an icon panel of 42 and no side buttons, 960 - 42 = 918.
    const int maxWidth = screenRect.width() / 2 - around;

    QTextOption option;
    const QSize line = TextExtent(memMsg->font(), text, 0);
    const int clientHeight = pnlTop->height();
    // Text of several paragraphs also counts as short if all its lines fit the panel's height
    // unwrapped.
    if (line.width() < maxWidth && line.height() < clientHeight) {
        // Short text: the window shrinks round it and the text is centred both ways.
        resize(std::max(around + line.width() + 2 * m + slack, ButtonRowWidth()), height());
        option.setAlignment(Qt::AlignHCenter);
        memMsg->document()->setDefaultTextOption(option);
        // The space above the text centres it vertically: with a panel 60 high and text 32 high it
        // is (60 - 32) / 2 = 14.
        const int topMargin = (clientHeight - line.height()) / 2;
        memMsg->SetMargins(m, topMargin, m, 0);
        memMsg->setPlainText(text);
        return;
    }

    QSize wrapped = TextExtent(memMsg->font(), text, maxWidth);
    // Before the window is shown it has no frame yet and the difference is 0; the style's title
    // bar height then stands in for it.
    int frame = frameGeometry().height() - geometry().height();
    if (frame <= 0)
        frame = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    // The window is to stay within a third of the work area. With 1040 pixels of it, a frame of
    // 30, a button row of 38 and 10 of reserve, the text gets 346 - 30 - 38 - 10 = 268.
    const int maxHeight = workArea.height() / 3 - frame
        - (pnlButtons->isVisibleTo(this) ? pnlButtons->height() : 0) - Scaled(10);
    // Text that is too tall is cut to the limit and scrolled. The scroll bar's width is added, so
    // that the text keeps the width it was measured with.
    if (wrapped.height() > maxHeight) {
        wrapped.setHeight(maxHeight);
        memMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        wrapped.setWidth(wrapped.width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, memMsg));
    }
    // However the text wraps, the window is at least as wide as its button row.
    resize(std::max(wrapped.width() + around + Scaled(10) + slack, ButtonRowWidth()), height());
    option.setAlignment(Qt::AlignLeft);
    memMsg->document()->setDefaultTextOption(option);
    memMsg->SetMargins(m, m, m, m);
    memMsg->setPlainText(text);
    // The panel grows by just what the text lacks: at 60 high with margins of 4 the memo has 52,
    // and text 100 high makes the panel 60 + 100 - 52 = 108.
    const int memoClient = pnlTop->height() - 2 * m;
    if (memoClient < wrapped.height())
        pnlTop->setFixedHeight(pnlTop->height() + wrapped.height() - memoClient);
}

// Runs before CreateButtons has made the buttons, so it measures their captions in the window's
// font. The width rule must stay the same as in PlaceButtons, or the row may not fit.
int TMsgDlgWindow::ButtonRowWidth() const
{
    if (!pnlButtons->isVisibleTo(this))
        return 0;
    int row = 0, count = 0;
    for (int kind = 0; kind < MsgDlgBtnCount; ++kind)
        if (HasButton(FBtns, TMsgDlgBtn(kind))) {
            row += std::max(Scaled(70), fontMetrics().horizontalAdvance(TMsgDlgModel::ButtonCaption(TMsgDlgBtn(kind))) + Scaled(10));
            ++count;
        }
    // One gap more than there are buttons: at 120 dpi two buttons of 70 need 140 + 3 * 10 = 170.
    return count == 0 ? 0 : row + (count + 1) * Scaled(10);
}

// Gives the hidden panel the height it will open with, which ShowInfo and UpdateHeight read later.
// It needs the width that PrepareMessage has set.
void TMsgDlgWindow::PrepareInfo()
{
    if (FInfo.isEmpty())
        return;
    memInfo->setPlainText(FInfo);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int workHeight = screen ? screen->availableGeometry().height() : 768;
    const int m = Scaled(6);
    const int frame = memInfo->frameWidth();
    const int docMargin = int(memInfo->document()->documentMargin());
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, memInfo);
    // The width left for the text once the panel's margins, the memo's frame, its permanent scroll
    // bar and the document's margins are taken off.
    const int clientWidth = width() - 2 * m - 2 * frame - scrollBar - 2 * docMargin;
    // The floor of 20 keeps a very narrow window from passing 0 or less, which TextExtent would
    // take as "do not wrap".
    const int textHeight = TextExtent(memInfo->font(), FInfo, std::max(clientWidth, 20)).height();
    const int around = 2 * m + 2 * frame + 2 * docMargin;
    // Long details get a third of the work area less the reserve and are scrolled: with 1040
    // pixels at 120 dpi at most 346 - 10 = 336.
    pnlInfo->resize(pnlInfo->width(), std::min(textHeight + around + Scaled(10), workHeight / 3 - Scaled(10)));
    pnlInfo->hide();
}

void TMsgDlgWindow::CreateButtons()
{
    // The buttons of an earlier call go first, so that a repeated Init does not double them.
    qDeleteAll(FButtons);
    FButtons.clear();
    if (!pnlButtons->isVisibleTo(this))
        return;
    // The order of the TMsgDlgBtn values is also the order of the buttons from left to right.
    for (int kind = 0; kind < MsgDlgBtnCount; ++kind) {
        if (!HasButton(FBtns, TMsgDlgBtn(kind)))
            continue;
        const TMsgDlgBtn btn = TMsgDlgBtn(kind);
        auto* button = new QPushButton(TMsgDlgModel::ButtonCaption(btn), pnlButtons);
        button->setObjectName(TMsgDlgModel::ButtonName(btn));
        button->setFocusPolicy(Qt::StrongFocus);
        const int result = TMsgDlgModel::ButtonResult(btn);
        // A button without a result (help) does not close the window.
        if (result != mrNone)
            connect(button, &QPushButton::clicked, this, Platform::Guard([this, result] { done(result); }));
        // A window has one default button, so if both kinds are present the later one in the loop
        // gets it, along with the focus.
        if (kind == mbYes || kind == mbOK) {
            button->setDefault(true);
            button->setFocus();
        }
        button->show();
        // Keys go to the control with the focus, so each generated button has to be watched as
        // well for Esc and Ctrl+C to work.
        WatchKeys(button);
        FButtons << button;
    }
    if (FButtons.isEmpty())
        pnlButtons->hide();
    PlaceButtons();
}

// The row has no layout and is placed by hand. This has to run again whenever the width changes:
// UpdateHeight calls it, and so does eventFilter when the panel is resized.
void TMsgDlgWindow::PlaceButtons()
{
    if (FButtons.isEmpty())
        return;
    const int gap = Scaled(10);
    const int height = pnlButtons->height() - Scaled(8);
    int row = 0;
    for (QPushButton* button : FButtons) {
        const int width = std::max(Scaled(70), button->fontMetrics().horizontalAdvance(button->text()) + Scaled(10));
        button->resize(width, height);
        row += width;
    }
    row += gap * int(FButtons.size() - 1);
    // Centred by the window's width, as the layout may not have stretched the panel yet. With a
    // width of 400 and two buttons of 70 the row is 150, so they start at 125 and 205.
    int left = (width() - row) / 2;
    const int top = (pnlButtons->height() - height) / 2;
    for (QPushButton* button : FButtons) {
        button->move(left, top);
        left += button->width() + gap;
    }
}

// Keeps the width and adds up the heights of the visible panels. In details mode the user may
// still resize the window; otherwise its size is fixed.
void TMsgDlgWindow::UpdateHeight()
{
    int height = pnlTop->height();
    if (pnlButtons->isVisibleTo(this))
        height += pnlButtons->height();
    if (pnlInfo->isVisibleTo(this))
        height += pnlInfo->height();
    if (DetailsMode())
        resize(width(), height);
    else
        setFixedSize(width(), height);
    PlaceButtons();
}

void TMsgDlgWindow::AfterShown()
{
    UpdateHeight();
    // The width the window opened with becomes its minimum in ApplySizeLimits.
    FInitWidth = width();
    if (DetailsMode())
        ApplySizeLimits();
}

// A resize is held within the current limits, so they must be lifted before UpdateHeight can make
// the window taller or lower.
void TMsgDlgWindow::ClearSizeLimits()
{
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// Takes the current height as the limit, so it has to follow UpdateHeight.
void TMsgDlgWindow::ApplySizeLimits()
{
    // Without details the height stays as it is; the width can only grow.
    setMinimumSize(FInitWidth > 0 ? FInitWidth : width(), height());
    setMaximumSize(QWIDGETSIZE_MAX, height());
    // With details open the height is free upwards, and at least half of the panel, up to 100
    // pixels, stays in view. Top 60 and details 150 give a minimum of 60 + 75 = 135; details 300
    // give 160.
    if (InfoShown()) {
        setMaximumHeight(QWIDGETSIZE_MAX);
        setMinimumHeight(pnlTop->height() + std::min(pnlInfo->height() / 2, 100));
    }
}

bool TMsgDlgWindow::InfoShown() const { return pnlInfo->isVisibleTo(this); }

void TMsgDlgWindow::ShowInfo()
{
    // Once shown, the panel may be squeezed by the layout into the space left in the window, so
    // its height is read first and put back for UpdateHeight to add.
    const int infoHeight = pnlInfo->height();
    pnlInfo->show();
    pnlInfo->resize(pnlInfo->width(), infoHeight);
    btnInfo->setText(actHideInfo->text());
    ClearSizeLimits();
    UpdateHeight();
    if (DetailsMode())
        ApplySizeLimits();
}

void TMsgDlgWindow::HideInfo()
{
    // A hidden panel keeps its last height, so details the user has stretched open again at that
    // size.
    pnlInfo->hide();
    btnInfo->setText(actShowInfo->text());
    ClearSizeLimits();
    UpdateHeight();
    if (DetailsMode())
        ApplySizeLimits();
}

void TMsgDlgWindow::CopyInfo()
{
    // With empty details the line break at the end is trimmed away and the message stands alone.
    const QString text = (FMsg + QStringLiteral("\r\n") + FInfo).trimmed();
    Clipboard().SetAsText(text);
}

void TMsgDlgWindow::HideCarets()
{
    memMsg->setCursorWidth(0);
    memInfo->setCursorWidth(0);
}

void TMsgDlgWindow::WatchKeys(QWidget* AWidget) { AWidget->installEventFilter(this); }

// Handles two unrelated things: the resizing of the button panel and the keys of the watched
// controls.
bool TMsgDlgWindow::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched == pnlButtons && AEvent->type() == QEvent::Resize) {
        PlaceButtons();
        return false;
    }
    if (AWatched == pnlInfo && AEvent->type() == QEvent::Resize)
        return false;
    // The window sees the keys before its controls: Esc closes it, Ctrl+C copies both texts.
    if (AEvent->type() == QEvent::ShortcutOverride || AEvent->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(AEvent);
        // Modifiers must match exactly, so Ctrl+Shift+C, for one, goes on to the control.
        const bool esc = key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier;
        const bool copy = key->key() == Qt::Key_C && key->modifiers() == Qt::ControlModifier;
        if (esc || copy) {
            if (AEvent->type() == QEvent::ShortcutOverride) {
                AEvent->accept(); // deliver it as a key press, no shortcut takes it
                return true;
            }
            if (esc)
                done(mrCancel);
            else
                actCopyInfo->trigger();
            // The key stops here; otherwise a memo would run its own Ctrl+C and copy just its
            // selection.
            return true;
        }
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

void TMsgDlgWindow::changeEvent(QEvent* AEvent)
{
    // Activation can bring a caret back, so it is hidden at once and not at the next tick of the
    // timer.
    if (AEvent->type() == QEvent::ActivationChange && isActiveWindow())
        HideCarets();
    QDialog::changeEvent(AEvent);
}

// The fields must be set before Init, which lays the window out from them. The AfterShown call
// that Init queues is run by the event loop of exec.
int TMsgDlgWindow::Execute(TMsgDlgType ADlgType, const QString& AMsg, const QString& AInfo, TMsgDlgButtons AButtons)
{
    TMsgDlgWindow dlg(nullptr);
    dlg.FDlgType = ADlgType;
    dlg.FMsg = AMsg;
    dlg.FInfo = AInfo;
    dlg.FBtns = AButtons;
    if (!dlg.Init())
        return 0;
    return dlg.exec();
}
