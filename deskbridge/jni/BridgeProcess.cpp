// The library's process-lifetime state.
#include "deskbridge/jni/BridgeProcess.h"

#include "common/NError.h"
#include "deskbridge/jni/ShellClasses.h"

TBridgeProcess& TBridgeProcess::Get()
{
    // Never destroyed: the process's end runs on a thread the JVM may not know, and nothing here
    // has anything to give back then.
    static TBridgeProcess* const process = new TBridgeProcess;
    return *process;
}

jclass TBridgeProcess::AppImplClass() const
{
    if (RunClasses && RunClasses->AppImpl())
        return RunClasses->AppImpl();
    return LoadedClasses ? LoadedClasses->AppImpl() : nullptr;
}

jclass TBridgeProcess::LegacyControllerClass() const
{
    if (RunClasses && RunClasses->LegacyController())
        return RunClasses->LegacyController();
    return LoadedClasses ? LoadedClasses->LegacyController() : nullptr;
}

void TBridgeProcess::AdoptUiThread()
{
    std::thread::id none;
    FUiThread.compare_exchange_strong(none, std::this_thread::get_id());
}

void TBridgeProcess::CheckThread() const
{
    const std::thread::id ui = FUiThread;
    if (ui != std::thread::id() && ui != std::this_thread::get_id())
        throw ENError(QStringLiteral("Ядро клиента запущено в другом потоке; вызывайте его из потока, который его запустил"), -1);
}
