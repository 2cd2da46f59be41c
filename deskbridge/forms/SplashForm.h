// The splash window the bridge shows while the caches load: the picture "vkt2.spl" of the
// installation folder and the gauge "Загрузка ..." at its bottom.
#pragma once

#include <QWidget>

class TSplashForm : public QWidget {
    Q_OBJECT

public:
    // Borderless; loads AFolder + "vkt2.spl" when present (errors ignored), sizes itself to the
    // picture and centres itself on the screen.
    explicit TSplashForm(const QString& AFolder, QWidget* AParent = nullptr);
    ~TSplashForm() override;

    // The cache manager's progress callback: gauge position and caption, hidden at 100 and above;
    // processes pending events.
    void Progress(int APercent, const QString& AText);
};
