// The splash window the bridge shows while the caches load: the picture "vkt2.spl" of the
// installation folder and the gauge "Загрузка ..." at its bottom.
#pragma once

#include <QPixmap>
#include <QWidget>

class QLabel;
class QProgressBar;

class TSplashForm : public QWidget {
    Q_OBJECT

public:
    // The picture's file name in the installation folder.
    static constexpr char PictureFileName[] = "vkt2.spl";

    // Borderless; loads AFolder + "vkt2.spl" when present (any image format Qt reads; errors
    // ignored), sizes itself to the picture and centres itself on the screen.
    explicit TSplashForm(const QString& AFolder, QWidget* AParent = nullptr);
    ~TSplashForm() override;

    // The cache manager's progress callback: gauge position and caption, hidden at 100 and above;
    // processes pending events.
    void Progress(int APercent, const QString& AText);

    // The gauge position for APercent on a gauge of AMin..AMax: the percent scaled to the range
    // (clamped to it); an empty range gives AMin.
    static int GaugePosition(int APercent, int AMin, int AMax);

    QProgressBar* Gauge() const { return FGauge; }
    const QPixmap& Picture() const { return FPicture; }

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    // Sizes the window to the picture (the gauge's height when there is none) and centres it in
    // the work area of its screen.
    void PlaceOnScreen();

    QLabel* FPictureLabel = nullptr;
    QProgressBar* FGauge = nullptr;
    QPixmap FPicture;
};
