// The kernel's cache manager.
#include "kernel/Cachemngr.h"

#include "common/BootLog.h"
#include "common/NError.h"
#include "common/Utils.h"
#include "kernel/Srvlink.h"
#include "platform/DurableFile.h"
#include "platform/Exceptions.h"
#include "server/documents/NServerDocs.h"

#include <QDir>
#include <QUrl>

namespace Cachemngr {
namespace {

// Writes beside, flushes, renames, then flushes the folder.
void WriteCacheFile(const QString& AFolder, const QString& AName, const QByteArray& AData)
{
    // Only EOSError is turned into ENError, to add the path to the message; other exceptions pass
    // unchanged.
    try {
        Platform::WriteFileDurably(AFolder + AName, AData);
    } catch (const EOSError& e) {
        throw ENError(QStringLiteral("Не удалось записать кэш %1: %2").arg(AFolder + AName, e.Message()), -1);
    }
}

// One request to the server: Root and Action form the task, FileName is where its reply is kept in
// the cache folder, and Text is the UTF-8 progress caption.
struct TCacheTask {
    const char* FileName;
    const char* Root;
    const char* Action;
    const char* Text;
};

const TCacheTask CacheTasks[] = {
    {SysInfoCacheFile, "SYSINFO", "get", "Загрузка параметров рабочего места"},
    {ClientObjectsCacheFile, "CLIENTOBJECTS", "get_list", "Загрузка списка объектов"},
    {DocumentClassesCacheFile, "DOCUMENTCLASS", "get_list", "Загрузка классов документов"},
};

} // namespace

TCacheManager& CacheManager()
{
    // Built on the first call, so code running during static initialisation can already enrol
    // modules.
    static TCacheManager manager;
    return manager;
}

void TCacheManager::RegisterModule(TDataModule* AModule)
{
    // Null and repeated modules are ignored. The bare pointer is kept, so a module must be
    // unregistered before it is destroyed.
    if (AModule && !FModules.contains(AModule)) {
        FModules.append(AModule);
        LogRecord(QStringLiteral("Data module enrolled: ") + AModule->Name());
    }
}

void TCacheManager::UnregisterModule(TDataModule* AModule) { FModules.removeAll(AModule); }

QString TCacheManager::FolderFor(const QString& AUserName, qint64 ABudgetID)
{
    // Percent-encoding leaves no "/" and no "." in the name, so ".." or a path cannot be formed.
    const QString user = QString::fromLatin1(QUrl::toPercentEncoding(AUserName, QByteArray(), QByteArrayLiteral(".~")));
    // An empty prefix would leave an empty path component, so "default" stands in for it.
    const QString prefix = CachePrefix.isEmpty() ? QStringLiteral("default")
                                                 : QString::fromLatin1(QUrl::toPercentEncoding(CachePrefix, QByteArray(), QByteArrayLiteral(".~")));
    return GetAppDataPath() + QStringLiteral("Cache/%1/%2/%3/").arg(prefix, user).arg(ABudgetID);
}

void TCacheManager::Progress(int APercent, const QString& AText)
{
    // Calling an empty std::function would throw, and the callback is optional.
    if (OnProgress)
        OnProgress(APercent, AText);
}

void TCacheManager::Init(const QString& AUserName, qint64 ABudgetID)
{
    // Clearing first means that a failure at any later step leaves the manager uninitialised.
    Finalize();
    const QString folder = FolderFor(AUserName, ABudgetID);
    if (!QDir().mkpath(folder))
        throw ENError(QStringLiteral("Не удалось создать папку кэша %1").arg(folder), -1);
    // The extra step is the module load: with three tasks, progress reads 0, 25 and 50 for them,
    // 75 for the modules and 100 at the end.
    const int steps = int(std::size(CacheTasks)) + 1;
    int step = 0;
    for (const TCacheTask& task : CacheTasks) {
        Progress(step++ * 100 / steps, QString::fromUtf8(task.Text));
        TXMLNode request = CreateTask(QString::fromLatin1(task.Root), QString::fromLatin1(task.Action));
        request.SetAttribute(QStringLiteral("BUDGET_ID"), QString::number(ABudgetID));
        request.SetAttribute(QStringLiteral("USER_NAME"), AUserName);
        const QString reply = Srvlink::ExecXML(request);
        // Must come before the write, so that an error reply never replaces a cached file. Files
        // written by earlier tasks stay.
        Srvlink::ParseResult(reply); // raises the server's error
        WriteCacheFile(folder, QString::fromLatin1(task.FileName), reply.toUtf8());
    }
    Progress(step * 100 / steps, QStringLiteral("Загрузка модулей данных"));
    try {
        for (TDataModule* module : FModules)
            module->LoadCache(folder);
    } catch (...) {
        // LoadCache may have failed with some modules already filled; clearing them all avoids a
        // mix of loaded and empty ones.
        for (TDataModule* module : FModules)
            module->ClearCache();
        throw;
    }
    // Set only after every module has loaded, so FInitialized implies a complete load.
    FUserName = AUserName;
    FFolder = folder;
    FInitialized = true;
    Progress(100, QString());
}

void TCacheManager::ChangeCurrentBudget(qint64 ABudgetID)
{
    if (!FInitialized)
        throw ENError(QStringLiteral("Кэш не загружен"), -1);
    // Copies are needed: Init takes the name by reference and its Finalize empties both fields,
    // which the recovery below still relies on.
    const QString user = FUserName;
    const QString folder = FFolder;
    try {
        Init(user, ABudgetID);
    } catch (...) {
        // The caches of the budget before stay in force: read again from their folder.
        try {
            // Reads the files on disk without asking the server again. The state is restored by
            // hand because Finalize has already cleared it.
            for (TDataModule* module : FModules)
                module->LoadCache(folder);
            FUserName = user;
            FFolder = folder;
            FInitialized = true;
        } catch (...) {
            // If the old caches cannot be read either, the modules are emptied and the manager
            // stays uninitialised until the next successful Init.
            for (TDataModule* module : FModules)
                module->ClearCache();
        }
        // The inner handler has finished by now, so this rethrows the error of the failed change,
        // not that of the reload.
        throw;
    }
}

void TCacheManager::Finalize()
{
    // The modules stay enrolled and the cache files stay on disk; only the loaded state goes.
    for (TDataModule* module : FModules)
        module->ClearCache();
    FUserName.clear();
    FFolder.clear();
    FInitialized = false;
}

} // namespace Cachemngr
