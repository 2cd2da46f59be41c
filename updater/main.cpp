// The updater program: "--help" and "--version" answered on standard output, else the updater's
// identity, the switches, the application object (with the Qt windows where a display is there,
// the console presenter otherwise), then TMainForm::Start.
#include "common/TFileVersionInfo.h"
#include "platform/Display.h"
#include "platform/Process.h"
#include "startup/Client_Start.h"
#include "startup/KsParamStr.h"
#include "startup/VarsInit.h"
#include "updater/forms/Main_Form.h"
#include "updater/forms/Status_Helper.h"
#include "updater/ProgramHelp.h"

#include <QApplication>
#include <cstdio>
#include <memory>

namespace {

int PrintText(const QString& AText)
{
    const QByteArray bytes = AText.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Messages go to standard error without a display; a starter that has gone must not end us.
    Platform::IgnoreBrokenPipes();
    // A download handles answers of some hundred kilobytes one after another.
    Platform::KeepLargeBlocksForReuse();
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    switch (ProgramInfoRequest(args)) {
    case TProgramInfoRequest::Help:
        return PrintText(UpdaterHelpText(Platform::ExecutableFolder()));
    case TProgramInfoRequest::Version:
        return PrintText(UpdaterVersionText(TFileVersionInfo::GetExeVerStr(true)));
    case TProgramInfoRequest::None:
        break;
    }
    InitUpdaterVars();
    SetParamList(argc, argv);
    const bool display = Platform::HasDisplay();
    std::unique_ptr<QCoreApplication> app;
    if (display)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    if (display)
        InstallFormsPresenter();
    // Owns what start-up holds (mutexes, instance channel, session-end handler) until the end.
    TClientEnvironment environment;
    return TMainForm::Start();
}
