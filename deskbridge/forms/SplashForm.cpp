// The bridge's splash window.
#include "deskbridge/forms/SplashForm.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

namespace {
// Width in pixels of a window without a picture; its height is then the gauge's size hint.
const int DefaultWidth = 400;
}

TSplashForm::TSplashForm(const QString& AFolder, QWidget* AParent)
    : QWidget(AParent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("SplashForm"));
    FPictureLabel = new QLabel(this);
    FPictureLabel->setAlignment(Qt::AlignCenter);
    FGauge = new QProgressBar(this);
    FGauge->setObjectName(QStringLiteral("Gauge"));
    FGauge->setRange(0, 100);
    FGauge->setValue(0);
    FGauge->setTextVisible(true);
    FGauge->setAlignment(Qt::AlignCenter);
    // The format has no %p placeholder, so the bar shows this fixed text instead of a percentage.
    FGauge->setFormat(QStringLiteral("Загрузка ..."));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FPictureLabel, 1);
    layout->addWidget(FGauge);

    // The picture: its content decides the format, whatever its extension says; a missing or
    // unreadable file leaves the window without one.
    const QString path = QDir(AFolder).filePath(QString::fromLatin1(PictureFileName));
    // An empty folder must be ruled out first: QDir would take it as the current directory and
    // could pick up a file of that name there.
    if (!AFolder.isEmpty() && QFileInfo(path).isFile()) {
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        const QImage image = reader.read();
        if (!image.isNull())
            FPicture = QPixmap::fromImage(image);
    }
    if (!FPicture.isNull())
        FPictureLabel->setPixmap(FPicture);
    else
        FPictureLabel->hide();
    PlaceOnScreen();
}

TSplashForm::~TSplashForm() = default;

int TSplashForm::GaugePosition(int APercent, int AMin, int AMax)
{
    // Also covers a reversed range, so the scaling below only sees a positive width.
    if (AMax <= AMin)
        return AMin;
    const int percent = qBound(0, APercent, 100);
    // Adding 50 before the division rounds to the nearest step: 50 percent of 0..7 gives (350 +
    // 50) / 100 = 4. The product is formed in 64 bits, so a wide range times 100 cannot overflow
    // it.
    return AMin + int((qint64(AMax - AMin) * percent + 50) / 100);
}

void TSplashForm::Progress(int APercent, const QString& AText)
{
    FGauge->setValue(GaugePosition(APercent, FGauge->minimum(), FGauge->maximum()));
    // The text serves as a QProgressBar format, so %p, %v or %m in it would be replaced by
    // numbers.
    FGauge->setFormat(AText);
    FGauge->setVisible(APercent < 100);
    // Lets the window repaint while the caller is busy; other pending handlers may therefore run
    // inside this call.
    Platform::PumpEvents();
}

void TSplashForm::showEvent(QShowEvent* AEvent)
{
    PlaceOnScreen();
    QWidget::showEvent(AEvent);
}

void TSplashForm::PlaceOnScreen()
{
    const int gaugeHeight = FGauge->sizeHint().height();
    const QSize size = FPicture.isNull() ? QSize(DefaultWidth, gaugeHeight)
                                         : FPicture.deviceIndependentSize().toSize();
    setFixedSize(size);
    // The gauge lies over the bottom of the picture, as wide as the window.
    if (!FPicture.isNull()) {
        // An active layout would stack label and gauge in a column again and undo the overlap set
        // here.
        layout()->setEnabled(false);
        FPictureLabel->setGeometry(0, 0, size.width(), size.height());
        FGauge->setGeometry(0, size.height() - gaugeHeight, size.width(), gaugeHeight);
        FGauge->raise();
    }
    if (QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // An area of 1920 x 1040 at the origin has its centre at (959, 519), so a 400 x 300 window
        // goes to (759, 369).
        move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
}
