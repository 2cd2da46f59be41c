// Attributes, times, modes and identity of files on POSIX: the system's attribute bits from the
// mode bits, times from the nanosecond stat fields, the DOS date word.
#include "platform/FileUnits_posix.h"
#include "platform/FileOwner.h"

#include "platform/ScopedFd_posix.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

namespace FileUnits {

// Translates between what stat reports and the attribute bits, TDateTime values and DOS date words
// the program uses. The FileUnits helpers convert data already in hand; the functions after them
// make the system call, then convert or apply the result. Queries signal failure by -1 or false,
// while the setters go through Failed with the file's name. Except in OwnFile, paths are followed
// through symbolic links.
TDateTime FromTimespec(const struct timespec& ATime)
{
    // Before 1970 tv_sec is negative and tv_nsec still counts forward: -2 s with 500000000 ns
    // gives -1500 ms. The rounding below goes down, (-1500 - 999) / 1000 = -2, which leaves 500
    // ms, never a negative part.
    const qint64 msecs = static_cast<qint64>(ATime.tv_sec) * 1000 + ATime.tv_nsec / 1000000;
    // The local time of the zone in force, as QDateTime gives it, without QDateTime's reading
    // of the zone anew for every value (a look at the zone file per file listed).
    const time_t seconds = static_cast<time_t>(msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000);
    struct tm local;
    // tm_sec can be 60 in a leap second, hence the limit of 59 below.
    TDateTime result = 0;
    if (::localtime_r(&seconds, &local) != nullptr
        && TryEncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                             int(msecs - qint64(seconds) * 1000), result))
        return result;
    // Reached when localtime_r fails or the fields do not encode.
    return DateTimeFromQt(QDateTime::fromMSecsSinceEpoch(msecs));
}

struct timespec ToTimespec(TDateTime ATime)
{
    qint64 msecs = DateTimeToQt(ATime).toMSecsSinceEpoch();
    struct timespec ts;
    // Rounded down because tv_nsec must not be negative: -1 ms becomes -1 s and 999000000 ns.
    // Plain division would give 0 s and -1000000 ns, which utimensat rejects.
    ts.tv_sec = static_cast<time_t>(msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000);
    ts.tv_nsec = static_cast<long>((msecs - static_cast<qint64>(ts.tv_sec) * 1000) * 1000000);
    return ts;
}

int AttrFromStat(const QString& AName, const struct stat& ASt)
{
    int attr = 0;
    if (S_ISDIR(ASt.st_mode))
        attr |= faDirectory;
    else
        attr |= faArchive;
    // Only the owner's write bit counts, whoever is asking: mode 0464 is read-only here although
    // the group may write.
    if (!(ASt.st_mode & S_IWUSR))
        attr |= faReadOnly;
    if (AName.startsWith(QLatin1Char('.')))
        attr |= faHidden;
    return attr;
}

void IdentityFromStat(const struct stat& ASt, TFileIdentity& AIdentity)
{
    AIdentity.Size = ASt.st_size;
    AIdentity.WriteTimeNs = qint64(ASt.st_mtim.tv_sec) * 1000000000 + ASt.st_mtim.tv_nsec;
    // The change time also moves when a file's times are set by hand, so it shows a rewrite whose
    // write time was put back.
    AIdentity.ChangeTimeNs = qint64(ASt.st_ctim.tv_sec) * 1000000000 + ASt.st_ctim.tv_nsec;
    AIdentity.Inode = ASt.st_ino;
    AIdentity.Device = ASt.st_dev;
}

} // namespace FileUnits

using namespace FileUnits;

int FileGetAttr(const QString& AFileName)
{
    struct stat st;
    if (::stat(Native(AFileName).constData(), &st) != 0)
        return -1;
    QString path = ToNativePath(AFileName);
    // Without trailing slashes the last component ends the path, so "/a/.b/" is tested as ".b" and
    // gets the hidden bit. The size check keeps "/" itself.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return AttrFromStat(ExtractFileName(path), st);
}

bool FileSetAttr(const QString& AFileName, int AAttr)
{
    const QByteArray name = Native(AFileName);
    struct stat st;
    if (::stat(name.constData(), &st) != 0)
        return Failed(AFileName);
    // Only faReadOnly has an effect. Setting it turns 0664 into 0444; clearing it restores write
    // for the owner alone, giving 0644.
    mode_t mode = st.st_mode & 07777;
    if (AAttr & faReadOnly)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    return ::chmod(name.constData(), mode) == 0 || Failed(AFileName);
}

qint64 FileSize(const QString& AFileName)
{
    struct stat st;
    if (::stat(Native(AFileName).constData(), &st) != 0)
        return -1;
    return st.st_size;
}

bool GetLastWriteTime(const QString& AFileName, TDateTime& ATime)
{
    struct stat st;
    if (::stat(Native(AFileName).constData(), &st) != 0)
        return false;
    ATime = FromTimespec(st.st_mtim);
    return true;
}

bool SetLastWriteTime(const QString& AFileName, TDateTime ATime)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is; only the second entry, the write time, is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = ToTimespec(ATime);
    return ::utimensat(AT_FDCWD, Native(AFileName).constData(), times, 0) == 0 || Failed(AFileName);
}

int DateTimeToFileDate(TDateTime ATime)
{
    const QDateTime value = DateTimeToQt(ATime);
    const QDate d = value.date();
    const QTime t = value.time();
    // The year has seven bits counted from 1980, so 2107 is the last that fits; 0 stands for a
    // date outside the range.
    if (d.year() < 1980 || d.year() > 2107)
        return 0;
    // 2024-05-17 10:30:45 gives 44<<9 | 5<<5 | 17 = 22705 for the date and 10<<11 | 30<<5 | 22 =
    // 21462 for the time. Seconds are stored halved, so 45 reads back as 44.
    quint32 date = (static_cast<quint32>(d.year() - 1980) << 9) | (static_cast<quint32>(d.month()) << 5) | static_cast<quint32>(d.day());
    quint32 time = (static_cast<quint32>(t.hour()) << 11) | (static_cast<quint32>(t.minute()) << 5) | static_cast<quint32>(t.second() / 2);
    return static_cast<int>((date << 16) | time);
}

TDateTime FileDateToDateTime(int AFileDate)
{
    // From 2044 on the top bit is set and the int is negative; unsigned, the shift brings in no
    // sign bits.
    const quint32 value = static_cast<quint32>(AFileDate);
    const int date = static_cast<int>(value >> 16);
    const int time = static_cast<int>(value & 0xFFFF);
    TDateTime result = 0;
    if (!TryEncodeDateTime((date >> 9) + 1980, (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2, 0, result))
        return 0;
    return result;
}

int FilePermissions(const QString& AFileName)
{
    struct stat st;
    if (::stat(Native(AFileName).constData(), &st) != 0)
        return -1;
    // Set-user-ID, set-group-ID and sticky bits are dropped. The -1 above, handed to
    // SetReplacementMode, makes that choose a mode by content.
    return int(st.st_mode & 0777);
}

bool OwnFile(const QString& AFileName)
{
    struct stat st;
    // lstat judges a symbolic link by its own owner, not its target's. A failed call counts as not
    // owned.
    return ::lstat(Native(AFileName).constData(), &st) == 0 && st.st_uid == ::geteuid();
}

bool SetReplacementMode(const QString& ANewFile, int AReplacedMode)
{
    const QByteArray name = Native(ANewFile);
    mode_t mode = mode_t(AReplacedMode);
    // With no mode to carry over, the first bytes decide: an ELF header or "#!" gives 0755,
    // anything else 0644. A file that cannot be opened or read leaves got at 0 or below and so
    // gets 0644.
    if (AReplacedMode < 0) {
        char head[4] = {};
        ssize_t got = 0;
        {
            TScopedFd fd(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
            if (fd.Get() >= 0)
                got = ::read(fd.Get(), head, sizeof head);
        }
        const bool program = (got >= 4 && std::memcmp(head, "\x7F" "ELF", 4) == 0) || (got >= 2 && head[0] == '#' && head[1] == '!');
        mode = program ? 0755 : 0644;
    }
    // chmod ignores the umask, so the file gets exactly this mode.
    return ::chmod(name.constData(), mode) == 0 || Failed(ANewFile);
}

bool GetFileIdentity(const QString& AFileName, TFileIdentity& AIdentity)
{
    struct stat st;
    if (::stat(Native(AFileName).constData(), &st) != 0)
        return false;
    IdentityFromStat(st, AIdentity);
    return true;
}

} // namespace Platform
