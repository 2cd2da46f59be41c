// TProgForm: the small stay-on-top window with an icon, a status line and a progress bar shown
// while the updater waits for the client or copies files.
#include "updater/forms/SkReg_Form.h"
#include "platform/MainThread.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>

namespace {

// The window's usual size; it grows where the status line needs more.
constexpr QSize UsualSize(490, 58);
constexpr int IconSize = 40;
constexpr QMargins Margins(10, 6, 6, 8);
constexpr int IconGap = 10;        // between the icon and the status column
constexpr int LineGap = 8;         // between the status line and the bar
constexpr int StatusMinHeight = 20;
constexpr int BarHeight = 16;

} // namespace

TProgForm::TProgForm(QWidget* AOwner) : QDialog(AOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("ProgForm"));
    setWindowTitle(QStringLiteral("Подготовка к запуску VKT2"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(14);
    setFont(font);

    // Laid out by Qt's layouts, not by pixels: the icon on the left, the status line over the bar
    // beside it. The window keeps its usual size and grows wherever a status text at the font in
    // use needs more room, so the line is never cut.
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(IconSize, IconSize);
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    Image1->setPixmap(icon.pixmap(IconSize, IconSize));

    StatusLabel = new QLabel(QStringLiteral("Очищение кешированных данных..."), this);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    StatusLabel->setMinimumHeight(StatusMinHeight);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    ProgressBar->setFixedHeight(BarHeight);

    auto* column = new QVBoxLayout;
    column->setSpacing(LineGap);
    column->addWidget(StatusLabel);
    column->addWidget(ProgressBar);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(Margins);
    layout->setSpacing(IconGap);
    layout->addWidget(Image1, 0, Qt::AlignTop);
    layout->addLayout(column, 1);
    // The window's least size follows what its texts need; it never shrinks by itself.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    resize(UsualSize.expandedTo(minimumSizeHint()));

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TProgForm::SetStatus(const QString& AValue)
{
    ProgressBar->setValue(qMin(ProgressBar->value() + 1, ProgressBar->maximum()));
    StatusLabel->setText(AValue);
    Platform::PumpEvents();
}

void TProgForm::SetStatusText(const QString& AValue)
{
    StatusLabel->setText(AValue);
}

void TProgForm::SetCaption(const QString& AValue)
{
    setWindowTitle(AValue);
}

int TProgForm::Max() const
{
    return ProgressBar->maximum();
}

void TProgForm::SetMax(int AValue)
{
    ProgressBar->setMaximum(AValue);
}

int TProgForm::Position() const
{
    return ProgressBar->value();
}

void TProgForm::Show()
{
    show();
    repaint();
    Platform::PumpEvents();
}
