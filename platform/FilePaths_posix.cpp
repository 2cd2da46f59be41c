// Paths and what is at them on POSIX: "\" and "/" as separators, the failure record of this
// thread, and whether a file, a folder or anything is at a path.
#include "platform/FileUnits_posix.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <unistd.h>

namespace Platform {

namespace {

thread_local TFileFailure LastFailure;

bool IsSeparator(QChar AChar) { return AChar == QLatin1Char('/') || AChar == QLatin1Char('\\'); }

} // namespace

namespace FileUnits {

QByteArray Native(const QString& APath) { return QFile::encodeName(ToNativePath(APath)); }

// Records errno as the failure of an operation on APath; false.
bool Failed(const QString& APath) { return SetFileFailure(errno, APath); }

// Whether an error number tells of the place written to rather than of the file read.
bool IsWriteError(int AError)
{
    return AError == ENOSPC || AError == EDQUOT || AError == EFBIG || AError == EROFS;
}

qsizetype LastSeparator(const QString& APath)
{
    for (qsizetype i = APath.size() - 1; i >= 0; --i)
        if (IsSeparator(APath[i]))
            return i;
    return -1;
}

} // namespace FileUnits

using namespace FileUnits;

TFileFailure LastFileFailure() { return LastFailure; }

bool SetFileFailure(int AError, const QString& APath)
{
    LastFailure.Error = AError;
    LastFailure.Path = APath.isEmpty() ? QString() : QDir::cleanPath(ToNativePath(APath));
    errno = AError;
    return false;
}

QString ToNativePath(const QString& APath)
{
    QString path = APath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

QString FromNativePath(const QString& APath)
{
    QString path = APath;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return path;
}

QString GetCurrentDir() { return QDir::currentPath(); }

bool SetCurrentDir(const QString& APath) { return ::chdir(Native(APath).constData()) == 0; }

QString ExtractFilePath(const QString& AFileName) { return AFileName.left(LastSeparator(AFileName) + 1); }

QString ExtractFileName(const QString& AFileName) { return AFileName.mid(LastSeparator(AFileName) + 1); }

bool FileExists(const QString& AFileName)
{
    struct stat st;
    if (AFileName.isEmpty() || ::stat(Native(AFileName).constData(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return true;
}

bool DirectoryExists(const QString& APath)
{
    struct stat st;
    if (APath.isEmpty() || ::stat(Native(APath).constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool PathExists(const QString& APath)
{
    struct stat st;
    return !APath.isEmpty() && ::lstat(Native(APath).constData(), &st) == 0;
}

bool IsRegularFile(const QString& AFileName)
{
    struct stat st;
    if (::stat(Native(AFileName).constData(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    return true;
}

bool SameFile(const QString& AName1, const QString& AName2)
{
    struct stat st1, st2;
    return !AName1.isEmpty() && !AName2.isEmpty() && ::lstat(Native(AName1).constData(), &st1) == 0
           && ::lstat(Native(AName2).constData(), &st2) == 0 && st1.st_dev == st2.st_dev && st1.st_ino == st2.st_ino;
}

} // namespace Platform
