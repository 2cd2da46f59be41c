// The kernel's cache manager: loads the local caches of a user and budget by running the cache
// tasks through the server access, keeps the replies under the cache folder and fills the
// enrolled data modules from them.
#pragma once

#include "kernel/SysDM.h"

#include <QList>
#include <QString>
#include <functional>

namespace Cachemngr {

// Progress of a load: a percentage (0 to 100) and what is being done.
using TCacheProgress = std::function<void(int APercent, const QString& AText)>;

class TCacheManager {
public:
    TCacheProgress OnProgress;

    // Enrols a data module (not owned; logged as "Data module enrolled: <name>"); enrolled
    // modules are filled by Init in enrolment order. A module enrolled already stays where it is.
    void RegisterModule(TDataModule* AModule);
    void UnregisterModule(TDataModule* AModule);
    // The enrolled modules, in enrolment order.
    const QList<TDataModule*>& Modules() const { return FModules; }

    // Runs the cache tasks for the user and budget through the kernel's server access, writes
    // each reply to the cache folder and fills the modules. Raises the server's or the file
    // system's error; the modules then keep nothing.
    void Init(const QString& AUserName, qint64 ABudgetID);
    // Init again for another budget of the same user. Raises ENError "Кэш не загружен" before an
    // Init; when the change fails, the caches of the budget before are in force again (read from
    // their folder) and its error is raised.
    void ChangeCurrentBudget(qint64 ABudgetID);
    // Empties the modules and forgets the user.
    void Finalize();

    bool Initialized() const { return FInitialized; }
    // The cache folder of the current user and budget (native path, trailing "/").
    const QString& CacheFolder() const { return FFolder; }
    // The folder of a user and budget: below the application-data folder, the user name made safe
    // for a file name (it cannot leave the cache folder).
    static QString FolderFor(const QString& AUserName, qint64 ABudgetID);

private:
    void Progress(int APercent, const QString& AText);

    QList<TDataModule*> FModules;
    QString FUserName;
    QString FFolder;
    bool FInitialized = false;
};

// The process-wide cache manager.
TCacheManager& CacheManager();

} // namespace Cachemngr
