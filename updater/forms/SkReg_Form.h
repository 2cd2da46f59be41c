// TProgForm: the small stay-on-top window with an icon, a status line and a progress bar shown
// while the updater waits for the client or copies files.
#pragma once

#include "common/Presenter.h"

#include <QDialog>

class QLabel;
class QProgressBar;

class TProgForm : public QDialog, public IProgressForm {
    Q_OBJECT
public:
    explicit TProgForm(QWidget* AOwner = nullptr);

    // Advances the bar one step (it stays full past its maximum), shows AValue and processes
    // pending events so that the change is seen at once.
    void SetStatus(const QString& AValue) override;
    void SetStatusText(const QString& AValue) override;
    void SetCaption(const QString& AValue) override;
    int Max() const override;
    void SetMax(int AValue) override;
    int Position() const override;
    // Shows the window and paints it now.
    void Show() override;

    QLabel* Image1 = nullptr;
    QLabel* StatusLabel = nullptr;
    QProgressBar* ProgressBar = nullptr;
};
