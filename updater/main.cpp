// The updater program: the updater's identity, the switches, the application object (with the
// Qt windows where a display is there, the console presenter otherwise), then TMainForm::Start.
#include "platform/Process.h"
#include "startup/Client_Start.h"
#include "startup/KsParamStr.h"
#include "startup/VarsInit.h"
#include "updater/forms/Main_Form.h"
#include "updater/forms/Status_Helper.h"

#include <QApplication>
#include <memory>

int main(int argc, char** argv)
{
    // Messages go to standard error without a display; a starter that has gone must not end us.
    Platform::IgnoreBrokenPipes();
    InitUpdaterVars();
    SetParamList(argc, argv);
    const bool display = qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    std::unique_ptr<QCoreApplication> app;
    if (display)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    if (display)
        InstallFormsPresenter();
    const int code = TMainForm::Start();
    FinishClientEnvironment();
    return code;
}
