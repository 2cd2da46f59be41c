// The bridge's splash window.
#include "deskbridge/forms/SplashForm.h"

TSplashForm::TSplashForm(const QString& AFolder, QWidget* AParent) : QWidget(AParent) { Q_UNUSED(AFolder); }

TSplashForm::~TSplashForm() = default;

void TSplashForm::Progress(int APercent, const QString& AText)
{
    Q_UNUSED(APercent);
    Q_UNUSED(AText);
}
