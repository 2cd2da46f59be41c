// TStatusForm: the window that shows a running server request with a title, an information
// text, a progress bar and optional "Скрыть" and "Отмена" buttons; it can be modal with or
// without a loop of its own.
#include "updater/forms/Status_Form.h"

#include "platform/EventGuard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Dynamic property on a taken window that counts how many status windows hold it. No property
// reads as 0, so a window never taken needs no setup, and the count lives and dies with the
// window.
const char* const UpdateCountProperty = "UpdateCount";

// A word-wrapped label that ends its last visible line with an ellipsis when the text does not
// fit, its lines centred vertically.
class TEllipsisLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Replaces QLabel's own painting: the text is wrapped here with QTextLayout as plain text, the
    // finished lines are collected first, and only then drawn, because the vertical centring needs
    // their number. The label's alignment setting plays no part.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        const QRect area = contentsRect();
        const int lineHeight = metrics.lineSpacing();
        // Whole lines that fit: a height of 50 at a line spacing of 16 gives 3. The lower bound of
        // 1 keeps one line even in an area lower than a line, and keeps maxLines - 1 below from
        // going negative.
        const int maxLines = qMax(1, area.height() / lineHeight);
        QStringList lines;
        QTextLayout layout(text(), font());
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(area.width());
            if (lines.size() == maxLines - 1) {
                // The last line that fits takes the rest of the text, elided.
                lines << metrics.elidedText(text().mid(line.textStart()).simplified(), Qt::ElideRight, area.width());
                break;
            }
            lines << text().mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        // Two lines of 16 in a height of 50 start (50 - 32) / 2 = 9 below the top. When a single
        // line is higher than the area the offset turns negative and the line is cut equally above
        // and below.
        int y = area.top() + (area.height() - int(lines.size()) * lineHeight) / 2;
        for (const QString& line : lines) {
            painter.drawText(QRect(area.left(), y, area.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += lineHeight;
        }
    }
};

// Refuses clicks on the windows that a status window made modal without a loop of its own, and
// their closing through the frame. Installed on the application while any window is taken.
class TModalGuard : public QObject {
public:
    // One guard for the process, made at the first call with the application object as its parent,
    // so a QApplication has to exist by then.
    static TModalGuard& Instance()
    {
        static TModalGuard* guard = new TModalGuard(qApp);
        return *guard;
    }

    // Counts twice: per window, so that several status windows can hold the same one, and in
    // FTaken over all windows, so that the application-wide filter is installed at the first take
    // only and not once per window.
    void Take(QWidget* AWindow)
    {
        const int count = AWindow->property(UpdateCountProperty).toInt();
        AWindow->setProperty(UpdateCountProperty, count + 1);
        if (FTaken++ == 0)
            qApp->installEventFilter(this);
    }

    void Release(QWidget* AWindow)
    {
        const int count = AWindow->property(UpdateCountProperty).toInt();
        // A window that is not taken must not lower FTaken, or the filter would go while other
        // windows still need it.
        if (count <= 0)
            return;
        // An invalid QVariant removes a dynamic property: a count of 2 becomes 1, a count of 1
        // leaves the window without the property.
        AWindow->setProperty(UpdateCountProperty, count == 1 ? QVariant() : QVariant(count - 1));
        if (--FTaken == 0)
            qApp->removeEventFilter(this);
    }

    // Grows by one for each swallowed press or double-click event and is never reset; callers
    // compare two readings.
    int Refused = 0;

protected:
    // Installed on the application, so it sees an event before its receiver does; returning true
    // ends the delivery there. It runs for every event of the program, hence the cheap type test
    // before the cast and the property lookup.
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override
    {
        const QEvent::Type type = AEvent->type();
        const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
        // Spontaneous means that the close came from the window system. A close() called by the
        // program's own code is not spontaneous and still works on a taken window.
        const bool frameClose = type == QEvent::Close && AEvent->spontaneous();
        if (!press && !frameClose)
            return false;
        auto* widget = qobject_cast<QWidget*>(AWatched);
        // The same input also passes through non-widget objects such as the native window; it is
        // let through there and judged when it reaches the widget.
        if (!widget)
            return false;
        QWidget* window = widget->window();
        if (window->property(UpdateCountProperty).toInt() <= 0)
            return false;
        if (frameClose) {
            // A close event starts out accepted, so swallowing it alone would still let the window
            // close; ignore() is what refuses.
            AEvent->ignore();
            return true;
        }
        // A click that would activate another window while a form is active is swallowed.
        QWidget* active = QApplication::activeWindow();
        if (!active || active == window)
            return false;
        ++Refused;
        Flash(active);
        QApplication::beep();
        return true;
    }

private:
    using QObject::QObject;

    // Flashes the active window 4 times at 75 ms: the window manager's attention request and a
    // dimming of the window itself.
    static void Flash(QWidget* AWindow)
    {
        // The duration is in milliseconds: 4 * 2 * 75 = 600, the moment of the eighth and last
        // timer step below.
        QApplication::alert(AWindow, 4 * 2 * 75);
        QPointer<QWidget> window(AWindow);
        const qreal opacity = AWindow->windowOpacity();
        for (int i = 1; i <= 8; ++i)
            QTimer::singleShot(75 * i, AWindow, Platform::Guard([window, opacity, i] {
                if (window)
                    window->setWindowOpacity(i % 2 ? opacity * 0.5 : opacity);
            }));
    }

    // Sum of the takes over all windows, not the number of windows: two status windows holding the
    // same three windows make 6.
    int FTaken = 0;
};

} // namespace

TStatusForm::TStatusForm(QWidget* AOwner) : QDialog(AOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("StatusForm"));
    setWindowTitle(QStringLiteral("Статус"));
    setFont(QFont(QStringLiteral("Tahoma")));
    resize(471, 141);

    auto* formLayout = new QVBoxLayout(this);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);

    pabInfo = new QFrame(this);
    pabInfo->setObjectName(QStringLiteral("pabInfo"));
    auto* infoLayout = new QVBoxLayout(pabInfo);
    infoLayout->setContentsMargins(8, 8, 8, 8);
    labCaption = new QLabel(QStringLiteral("Выполнение..."), pabInfo);
    labCaption->setObjectName(QStringLiteral("labCaption"));
    QFont captionFont = labCaption->font();
    captionFont.setBold(true);
    labCaption->setFont(captionFont);
    labInfo = new TEllipsisLabel(pabInfo);
    labInfo->setObjectName(QStringLiteral("labInfo"));
    labInfo->setWordWrap(true);
    // Takes the height the title and the bar leave over, so enlarging the window gives the text
    // more lines before it is elided.
    labInfo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ProgressBar = new QProgressBar(pabInfo);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, FMax);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    infoLayout->addWidget(labCaption);
    infoLayout->addWidget(labInfo, 1);
    infoLayout->addWidget(ProgressBar);
    formLayout->addWidget(pabInfo, 1);

    panButtons = new QFrame(this);
    panButtons->setObjectName(QStringLiteral("panButtons"));
    panButtons->setFixedHeight(30);
    auto* buttonLayout = new QHBoxLayout(panButtons);
    buttonLayout->setContentsMargins(8, 0, 8, 4);
    buttonLayout->addStretch(1);
    btnBackground = new QPushButton(QStringLiteral("Скрыть"), panButtons);
    btnBackground->setObjectName(QStringLiteral("btnBackground"));
    btnCancel = new QPushButton(QStringLiteral("Отмена"), panButtons);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Push buttons in a dialog are auto-default, so Enter could press one of them; both are
    // excluded from that.
    btnBackground->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    buttonLayout->addWidget(btnBackground);
    buttonLayout->addWidget(btnCancel);
    formLayout->addWidget(panButtons);
    connect(btnBackground, &QPushButton::clicked, this, Platform::Guard([this] { ButtonClicked(mrOk); }));
    connect(btnCancel, &QPushButton::clicked, this, Platform::Guard([this] { ButtonClicked(mrCancel); }));

    labInfo->clear();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TStatusForm::~TStatusForm()
{
    // A window destroyed while modal must still give back the windows it took; when it holds none
    // this does nothing.
    unsetModal();
}

int TStatusForm::RefusedClicks()
{
    return TModalGuard::Instance().Refused;
}

// FMax and FPosition keep the real values while the bar runs as a busy indicator with range 0 to
// 0. Switching back restores them, range first, because the bar ignores a value outside its range:
// with 50 and 20 remembered it shows 20 of 50 again.
void TStatusForm::SetProgressMode(bool AValue)
{
    FProgressMode = AValue;
    if (AValue) {
        ProgressBar->setRange(0, FMax);
        ProgressBar->setValue(FPosition);
    } else {
        ProgressBar->setRange(0, 0); // a busy indicator: the bar runs without a position
    }
}

void TStatusForm::SetMax(int AValue)
{
    FMax = AValue;
    // In busy mode the value is only remembered, since a non-zero maximum would turn the running
    // bar into a normal one.
    if (FProgressMode)
        ProgressBar->setMaximum(AValue);
}

int TStatusForm::Position() const
{
    return FPosition;
}

// The value is remembered unclamped, while the bar ignores one above its maximum. Set the maximum
// first: position 150 with a maximum of 100 does not reach the bar, and a later SetMax(200) does
// not pass it on.
void TStatusForm::SetPosition(int AValue)
{
    FPosition = AValue;
    if (FProgressMode)
        ProgressBar->setValue(AValue);
}

// In ShowModal the click ends the loop. Without a loop it only leaves its result for the caller to
// poll through ModalResult(), and the window stays up.
void TStatusForm::ButtonClicked(int AModalResult)
{
    FModalResult = AModalResult;
    if (FInLoop)
        done(AModalResult);
}

int TStatusForm::ShowModal()
{
    FModalResult = mrNone;
    FModal = true;
    // Must be set before exec(): it tells the buttons, CloseForm and reject to end the loop
    // through done(), whose argument exec() then returns.
    FInLoop = true;
    const int result = exec();
    FInLoop = false;
    FModal = false;
    FModalResult = result;
    return result;
}

// Without a loop the modal state belongs to the caller, so only mrClose is recorded and the window
// stays visible; it hides once unsetModal has cleared FModal and this is called again.
void TStatusForm::CloseForm()
{
    if (FInLoop) {
        done(mrClose);
    } else if (FModal) {
        FModalResult = mrClose;
    } else {
        hide();
    }
}

void TStatusForm::reject()
{
    // Esc and the frame's close button count as "Отмена".
    if (FInLoop)
        done(mrCancel);
    else if (!FModal)
        hide();
}

void TStatusForm::closeEvent(QCloseEvent* AEvent)
{
    if (FModal && !FInLoop) {
        // Modal without a loop: the caller ends that state, not the frame.
        AEvent->ignore();
        return;
    }
    // QDialog's handler calls reject(), which is how the frame's close button ends ShowModal with
    // mrCancel.
    QDialog::closeEvent(AEvent);
}

void TStatusForm::setModal()
{
    // A non-empty list means that this form already holds its windows; taking them again would
    // raise counts that one unsetModal could not bring back.
    if (!FWindowList.isEmpty())
        return;
    // Collected before show(), so a status window that is still hidden does not take itself.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (!window->isVisible())
            continue;
        FWindowList.append(window);
        TModalGuard::Instance().Take(window);
    }
    FModal = true;
    show();
    raise();
    activateWindow();
}

// Leaves the window visible; hiding it is up to the caller. Clearing the list makes a repeated
// call, such as the destructor's, release nothing twice.
void TStatusForm::unsetModal()
{
    for (const QPointer<QWidget>& window : std::as_const(FWindowList))
        if (window)
            TModalGuard::Instance().Release(window);
    FWindowList.clear();
    FModal = false;
}
