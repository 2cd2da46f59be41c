// Harness: the update journal "update.~txn" as the next start finds it, recovered in a small
// installation with backups, new copies and a hard-linked backup. Files beside the installation
// folder stand for everything outside it: recovery must never touch them.
#include "fuzz/FuzzTarget.h"

#include "updater/transaction/UpdaterTransaction.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <unistd.h>

namespace {

// An open failure is silent here: the file then simply stays absent, or keeps its old content.
void Put(const QString& APath, const QByteArray& AData)
{
    QFile file(APath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(AData);
}

// A file that cannot be opened reads as "<missing>", which equals none of the outside names, so a
// deleted or renamed file fails the final check too.
QByteArray Get(const QString& APath)
{
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Each of these files holds its own name as content, so the check after recovery needs no separate
// table of expected bytes.
const char* const OutsideNames[] = {"outside.bpl", "outside.bpl.~del", "outside.bpl.~new"};

} // namespace

KS_FUZZ_TARGET(update_journal)
{
    const QString base = Fuzz::RunFolder();
    const QString install = base + QStringLiteral("/install");
    // Written once per run folder and then kept, since the check below stops the process as soon
    // as one differs.
    for (const char* name : OutsideNames)
        if (!QFile::exists(base + u'/' + QLatin1String(name)))
            Put(base + u'/' + QLatin1String(name), name);
    // Recovery may rename or delete files, so the installation is rebuilt for each input and no
    // result depends on the input before.
    QDir(install).removeRecursively();
    QDir().mkpath(install + QStringLiteral("/sub"));
    Put(install + QStringLiteral("/a.bpl"), "a");
    // The files differ in state: b has a backup and a new copy but no file in place, c only a new
    // copy, d a file in place with its backup, and e a backup that is the same inode as the file.
    Put(install + QStringLiteral("/b.bpl.~del"), "b old");
    Put(install + QStringLiteral("/b.bpl.~new"), "b new");
    Put(install + QStringLiteral("/c.bpl.~new"), "c new");
    Put(install + QStringLiteral("/sub/d.bpl"), "d new");
    Put(install + QStringLiteral("/sub/d.bpl.~del"), "d old");
    Put(install + QStringLiteral("/e.bpl"), "e");
    (void)::link(QFile::encodeName(install + QStringLiteral("/e.bpl")).constData(),
                 QFile::encodeName(install + QStringLiteral("/e.bpl.~del")).constData());
    {
        // The inner scope closes the journal, which flushes its buffered bytes before recovery
        // reads it.
        QFile journal(install + u'/' + TUpdaterTransaction::JournalName);
        if (!journal.open(QIODevice::WriteOnly))
            return 0;
        journal.write(reinterpret_cast<const char*>(AData), qint64(ASize));
    }
    Fuzz::Expect([&] { TUpdaterTransaction::RecoverInterrupted(install); });
    for (const char* name : OutsideNames)
        if (Get(base + u'/' + QLatin1String(name)) != name)
            __builtin_trap();
    return 0;
}
