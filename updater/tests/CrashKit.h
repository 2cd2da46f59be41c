// Steps the crash tests share: random file contents, and the child program that runs an update
// (or a recovery) in a process of its own, so that it can be killed or frozen.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <random>

namespace CrashKit {

// ATag followed by random letters up to ASize bytes.
inline QByteArray Content(std::mt19937& ARandom, const char* ATag, int ASize)
{
    QByteArray data(ATag);
    data.reserve(ASize);
    while (data.size() < ASize)
        data.append(char('a' + ARandom() % 26));
    return data;
}

// A snapshot ("path=..." lines) without the ".~new" copies of a run.
inline QStringList WithoutNewCopies(QStringList ASnapshot)
{
    ASnapshot.removeIf([](const QString& AItem) { return AItem.section(u'=', 0, 0).endsWith(".~new"); });
    return ASnapshot;
}

// Runs the update child to its end; false (with its error output) when it did not exit with 0.
inline bool RunChild(const QStringList& AArguments, QString* AError = nullptr)
{
    QProcess child;
    child.start(QStringLiteral(KS_UPDATE_CHILD), AArguments);
    if (!child.waitForFinished(120000))
        return false;
    if (AError)
        *AError = QString::fromLocal8Bit(child.readAllStandardError());
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

} // namespace CrashKit
