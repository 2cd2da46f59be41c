// TProgForm: the small stay-on-top window with an icon, a status line and a progress bar shown
// while the updater waits for the client or copies files.
#include "updater/forms/SkReg_Form.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>

TProgForm::TProgForm(QWidget* AOwner) : QDialog(AOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("ProgForm"));
    setWindowTitle(QStringLiteral("Подготовка к запуску VKT2"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(14);
    setFont(font);
    setFixedSize(490, 58);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(10, 10, 40, 40);
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    Image1->setPixmap(icon.pixmap(40, 40));

    StatusLabel = new QLabel(QStringLiteral("Очищение кешированных данных..."), this);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setGeometry(60, 6, 424, 20);
    StatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setGeometry(59, 34, 425, 16);
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TProgForm::SetStatus(const QString& AValue)
{
    ProgressBar->setValue(qMin(ProgressBar->value() + 1, ProgressBar->maximum()));
    StatusLabel->setText(AValue);
    QCoreApplication::processEvents();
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
    QCoreApplication::processEvents();
}
