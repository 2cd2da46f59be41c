// The share and server updates as a program of their own, for the crash tests to kill or freeze
// at random moments:
//   ks_update_child share <share> <install>   brings <install> in step with <share> ("ALL" masks)
//   ks_update_child server <url> <install>    the same from the application server at <url>
//   ks_update_child recover <install>         finishes or undoes a run killed in <install>
// Exit code 0 on success, 1 with the error on standard error.
#include "common/IniFiles.h"
#include "common/Presenter.h"
#include "server/session/NServerMain.h"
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
        TUpdaterParams params;
        params.SetResData(QStringLiteral(
            "<RESOURCELIST><RESOURCE><RESOURCE NAME=\"ALL\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"*\\*\\*.*\"/></ITEM></RESOURCE></RESOURCE></RESOURCELIST>"));
        if (args.size() == 4 && args[1] == QLatin1String("share")) {
            ComPtr<TUpdateFromShare> engine(new TUpdateFromShare(params, args[2], false));
            engine->SetExePath(args[3]);
            engine->Update(engine->GetRequiredResources());
            return 0;
        }
        if (args.size() == 4 && args[1] == QLatin1String("server")) {
            TMemIniFile ini;
            ini.WriteString(QStringLiteral("SERVER"), QStringLiteral("ServerMode"), QStringLiteral("HTTP"));
            ini.WriteString(QStringLiteral("HTTP"), QStringLiteral("URL"), args[2]);
            NServer().Init(&ini);
            NServer().OpenNoBody();
            ComPtr<TUpdateFromServer> engine(new TUpdateFromServer(params));
            engine->SetExePath(args[3]);
            engine->Update(engine->GetRequiredResources());
            NServer().Done();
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
    std::fprintf(stderr, "usage: ks_update_child share <share> <install> | server <url> <install> | recover <install>\n");
    return 2;
}
