// Test helpers shared by every test binary: readable QString output in failures, an environment
// variable set (or unset) for the life of a scope, waiting on a condition with a deadline, and a
// small file system to fill.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <ostream>
#include <sys/mount.h>
#include <unistd.h>

inline void PrintTo(const QString& AText, std::ostream* AOut) { *AOut << '"' << AText.toStdString() << '"'; }
inline void PrintTo(const QStringList& AList, std::ostream* AOut)
{
    *AOut << '{';
    for (const QString& s : AList)
        *AOut << ' ' << '"' << s.toStdString() << '"';
    *AOut << " }";
}

class TScopedEnv {
public:
    TScopedEnv(const char* AName, const QByteArray& AValue, bool AUnset = false)
        : FName(AName), FHad(qEnvironmentVariableIsSet(AName)), FOld(qgetenv(AName))
    {
        if (AUnset)
            qunsetenv(AName);
        else
            qputenv(AName, AValue);
    }
    ~TScopedEnv()
    {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    const char* FName;
    bool FHad;
    QByteArray FOld;
};

// Processes events until the condition holds; false when it still does not after ATimeoutMs.
inline bool WaitFor(const std::function<bool()>& ACondition, int ATimeoutMs = 10000)
{
    QDeadlineTimer deadline(ATimeoutMs);
    while (!ACondition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A small tmpfs mounted on a temporary folder for the life of the object, so that a test meets a
// real full file system. Only root may mount here: elsewhere Mounted() is false and the test
// skips. FillUp takes every free byte with a filler file.
class TSmallFileSystem {
public:
    explicit TSmallFileSystem(qint64 ABytes = 256 * 1024)
    {
        const QByteArray options = "size=" + QByteArray::number(ABytes);
        FMounted = FDir.isValid() && ::geteuid() == 0
                   && ::mount("tmpfs", QFile::encodeName(FDir.path()).constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~TSmallFileSystem()
    {
        if (FMounted)
            ::umount2(QFile::encodeName(FDir.path()).constData(), MNT_DETACH);
    }
    TSmallFileSystem(const TSmallFileSystem&) = delete;
    TSmallFileSystem& operator=(const TSmallFileSystem&) = delete;

    bool Mounted() const { return FMounted; }
    QString Path() const { return FDir.path(); }
    // Writes a filler file until the file system has no byte left; true when it is full.
    bool FillUp(const QString& AName = QStringLiteral(".filler")) const
    {
        QFile filler(FDir.filePath(AName));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        while (filler.write("f", 1) == 1) {
        }
        return filler.error() != QFileDevice::NoError;
    }

private:
    QTemporaryDir FDir;
    bool FMounted = false;
};
