// Processes: /proc/self/exe for the program's name, pidfd_open and poll to wait on any process.
#include "platform/Process.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <climits>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

namespace {

// Through syscall: some C libraries declare pidfd_open without C linkage.
int PidFdOpen(pid_t APid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, APid, 0));
}

// How long one wait lasts while the event loop is kept alive.
constexpr int EventSliceMs = 20;

// Waits one slice on APidFd, or (without a pidfd) until the process is gone by polling it.
// True when the process has ended.
bool WaitSlice(int APidFd, qint64 APid, int AMs)
{
    if (APidFd >= 0) {
        pollfd pfd{APidFd, POLLIN, 0};
        const int rc = ::poll(&pfd, 1, AMs);
        return rc > 0;
    }
    // No pidfd (an old kernel or a sandbox without it): look in short steps.
    QDeadlineTimer deadline(AMs);
    for (;;) {
        if (!ProcessExists(APid))
            return true;
        if (deadline.hasExpired())
            return false;
        ::usleep(static_cast<useconds_t>(std::min<qint64>(deadline.remainingTime(), 10) * 1000));
    }
}

} // namespace

qint64 CurrentProcessId()
{
    return ::getpid();
}

QString ExecutableFileName()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer)
        return QCoreApplication::applicationFilePath();
    return QFile::decodeName(QByteArray(buffer, n));
}

QString ExecutableFolder()
{
    const QString fileName = ExecutableFileName();
    return fileName.left(fileName.lastIndexOf(QLatin1Char('/')) + 1);
}

bool ProcessExists(qint64 APid)
{
    if (APid <= 0 || APid > INT_MAX)
        return false;
    if (::kill(static_cast<pid_t>(APid), 0) != 0 && errno != EPERM)
        return false;
    // A process that has ended but is not yet reaped (a zombie) no longer runs.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(APid));
    if (!stat.open(QIODevice::ReadOnly))
        return true; // no /proc to ask: kill's answer stands
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return true;
    const char state = line.at(close + 2);
    return state != 'Z' && state != 'X';
}

bool WaitForProcess(qint64 APid, int ATimeoutMs, bool AProcessEvents)
{
    if (APid <= 0 || APid > INT_MAX)
        return true; // no such process
    int pidFd = PidFdOpen(static_cast<pid_t>(APid));
    if (pidFd < 0 && errno == ESRCH)
        return true;
    QDeadlineTimer deadline(ATimeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ATimeoutMs));
    bool ended = false;
    for (;;) {
        qint64 slice = deadline.isForever() ? -1 : deadline.remainingTime();
        if (AProcessEvents && (slice < 0 || slice > EventSliceMs))
            slice = EventSliceMs;
        if (pidFd < 0 && (slice < 0 || slice > 100))
            slice = 100;
        if (WaitSlice(pidFd, APid, static_cast<int>(slice))) {
            ended = true;
            break;
        }
        if (deadline.hasExpired())
            break;
        if (AProcessEvents)
            PumpEvents();
    }
    if (pidFd >= 0)
        ::close(pidFd);
    return ended;
}

bool StartDetached(const QString& AProgram, const QStringList& AArguments, const QString& AWorkingDir, qint64* APid)
{
    errno = 0;
    if (QProcess::startDetached(AProgram, AArguments, AWorkingDir, APid))
        return true;
    if (errno == 0)
        errno = ENOENT;
    return false;
}

void IgnoreBrokenPipes()
{
    ::signal(SIGPIPE, SIG_IGN);
}

void KeepLargeBlocksForReuse()
{
#ifdef __GLIBC__
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

} // namespace Platform
