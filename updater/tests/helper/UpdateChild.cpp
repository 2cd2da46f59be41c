// The share update as a program of its own, for the crash test to kill at random moments:
//   ks_update_child share <share> <install>   brings <install> in step with <share> ("ALL" masks)
//   ks_update_child recover <install>         finishes or undoes a run killed in <install>
// Exit code 0 on success, 1 with the error on standard error.
#include "common/Presenter.h"
#include "updater/engines/ClientUpdateUtils.h"
#include "updater/params/Updater_Params.h"
#include "updater/transaction/UpdaterTransaction.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    SetPresenter(std::make_unique<TConsolePresenter>(nullptr));
    try {
        if (args.size() == 4 && args[1] == QLatin1String("share")) {
            TUpdaterParams params;
            params.SetResData(QStringLiteral(
                "<RESOURCELIST><RESOURCE><RESOURCE NAME=\"ALL\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"*\\*\\*.*\"/></ITEM></RESOURCE></RESOURCE></RESOURCELIST>"));
            ComPtr<TUpdateFromShare> engine(new TUpdateFromShare(params, args[2], false));
            engine->SetExePath(args[3]);
            engine->Update(engine->GetRequiredResources());
            return 0;
        }
        if (args.size() == 3 && args[1] == QLatin1String("recover")) {
            TUpdaterTransaction::RecoverInterrupted(args[2]);
            return 0;
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(e.ClassName()), qPrintable(e.Message()));
        return 1;
    }
    std::fprintf(stderr, "usage: ks_update_child share <share> <install> | recover <install>\n");
    return 2;
}
