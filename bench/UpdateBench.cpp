// Times the inventory with CRC-32 of a folder tree, and an update from a shared folder, for
// bench/inventory.sh to set beside cat, cksum and cp -a on the same files.
//   ks_bench_update inventory <folder>          every file's CRC-32 through the inventory, read
//                                               from the files (no checksum cache)
//   ks_bench_update nochange <folder>           the same through the checksum cache, as a run
//                                               that finds nothing changed does it
//   ks_bench_update share <share> <install>     the installation brought in step with the share
// Prints "<files> files <bytes> bytes <seconds> s" on standard output; share prints
// "<seconds> s" only, as the benchmark times the whole process, which then does nothing but the
// update (bench/inventory.sh compares the trees itself).
#include "common/Presenter.h"
#include "updater/engines/ClientUpdateUtils.h"
#include "updater/inventory/ClientUpdateClasses.h"
#include "updater/params/Updater_Params.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

namespace {

// One mask that takes every file down to five folder levels: each level's files are matched
// against that level's part, so "*\*\*.*" takes the root's files as well as the deeper ones.
QStringList AllFiles()
{
    return {QStringLiteral("*\\*\\*\\*\\*\\*.*")};
}

QString Description()
{
    QString items;
    for (const QString& mask : AllFiles())
        items += QStringLiteral("<ITEM PATH=\"%1\"/>").arg(mask);
    return QStringLiteral("<RESOURCELIST><RESOURCE><RESOURCE NAME=\"ALL\" REQUIRED=\"1\"><ITEM>%1</ITEM></RESOURCE></RESOURCE></RESOURCELIST>").arg(items);
}

int Usage()
{
    std::fprintf(stderr, "usage: ks_bench_update inventory|nochange <folder> | share <share> <install>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return Usage();
    SetPresenter(std::make_unique<TConsolePresenter>(nullptr));
    QElapsedTimer timer;
    qint64 elapsed = 0;
    qint64 files = 0, bytes = 0;
    quint32 sum = 0;
    try {
        if (args[1] == QLatin1String("inventory") || args[1] == QLatin1String("nochange")) {
            timer.start();
            TFilesList list;
            list.BuildFileList(AllFiles(), args[2]);
            list.ComputeCRCs(args[1] == QLatin1String("nochange"));
            for (int i = 0; i < list.Count(); ++i) {
                sum ^= list.Data(i)->CRC32();
                bytes += list.Data(i)->Size();
            }
            elapsed = timer.nsecsElapsed();
            files = list.Count();
        } else if (args[1] == QLatin1String("share") && args.size() >= 4) {
            TUpdaterParams params;
            params.SetResData(Description());
            ComPtr<TUpdateFromShare> engine(new TUpdateFromShare(params, args[2], false));
            engine->SetExePath(args[3]);
            timer.start();
            engine->Update(engine->GetRequiredResources());
            elapsed = timer.nsecsElapsed();
            std::printf("%.3f s\n", elapsed / 1e9);
            return 0;
        } else {
            return Usage();
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(e.ClassName()), qPrintable(e.Message()));
        return 1;
    }
    std::printf("%lld files %lld bytes %.3f s (crc xor %08x)\n", static_cast<long long>(files), static_cast<long long>(bytes),
                elapsed / 1e9, sum);
    return 0;
}
