// Outside files through descriptors: O_NONBLOCK | O_NOFOLLOW, fstat on the descriptor.
#include "platform/OutsideFile.h"

#include "platform/Files.h"
#include "platform/ScopedFd_posix.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform {

namespace {

// Turns an errno value into the system's text. Callers pass errno straight after the failed call,
// before another call can overwrite it.
QString Reason(int AError)
{
    return QString::fromLocal8Bit(std::strerror(AError));
}

} // namespace

int OpenOutsideFile(const QString& AFileName, QString& AReason, qint64* ASize)
{
    const QByteArray name = QFile::encodeName(ToNativePath(AFileName));
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before fstat could
    // reject it. O_NOCTTY keeps a terminal device from becoming the controlling terminal.
    TScopedFd fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!fd.IsValid()) {
        // ELOOP is what O_NOFOLLOW yields when the last part of the name is a symbolic link.
        AReason = errno == ELOOP ? QStringLiteral("это ссылка, а не файл") : Reason(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        AReason = Reason(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        AReason = QStringLiteral("это не обычный файл");
        return -1;
    }
    // Reads of a regular file never block; the flag only kept the open from waiting.
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    if (ASize)
        *ASize = qint64(st.st_size);
    // Ownership passes to the caller here; on the earlier returns the scoped descriptor still
    // holds the file.
    return fd.Release();
}

bool ReadOutsideFile(const QString& AFileName, qint64 AMax, QByteArray& ABytes, QString& AReason)
{
    qint64 size = 0;
    TScopedFd fd(OpenOutsideFile(AFileName, AReason, &size));
    if (!fd.IsValid())
        return false;
    if (size > AMax) {
        AReason = QStringLiteral("файл больше %1 байт").arg(AMax);
        return false;
    }
    // One byte more than allowed is asked for, so a file that grew meanwhile is seen.
    QByteArray bytes(qsizetype(AMax + 1), '\0');
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.Get(), bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            AReason = Reason(errno);
            return false;
        }
        if (n == 0)
            break;
        done += n;
    }
    // With AMax = 100 the buffer takes 101 bytes: a file that grew to 150 gives done = 101 and is
    // refused, one of exactly 100 passes.
    if (done > AMax) {
        AReason = QStringLiteral("файл больше %1 байт").arg(AMax);
        return false;
    }
    bytes.truncate(done);
    // ABytes is assigned only on success, so a failed read leaves the caller's data as it was.
    ABytes = bytes;
    return true;
}

// A read can fail after some pieces were delivered, so on false the caller must discard what
// AConsume has built up. An empty file returns true without calling it.
bool ReadOutsideFileInPieces(const QString& AFileName, const std::function<void(const char*, qsizetype)>& AConsume, QString& AReason)
{
    TScopedFd fd(OpenOutsideFile(AFileName, AReason));
    if (!fd.IsValid())
        return false;
    // One buffer per thread, overwritten by the next read: AConsume must not keep the pointer or
    // call this function itself.
    thread_local std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            AReason = Reason(errno);
            return false;
        }
        if (n == 0)
            return true;
        AConsume(buffer.data(), qsizetype(n));
    }
}

bool WriteNewFile(const QString& AFileName, const QByteArray& ABytes, unsigned AMode, QString& AReason)
{
    const QByteArray name = QFile::encodeName(ToNativePath(AFileName));
    // unlink removes a link itself, not its target.
    if (::unlink(name.constData()) != 0 && errno != ENOENT) {
        AReason = Reason(errno);
        return false;
    }
    TScopedFd fd(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(AMode)));
    const bool created = fd.IsValid();
    // open masks the mode with the umask: 0660 under 022 becomes 0640, and fchmod restores 0660.
    bool ok = created && ::fchmod(fd.Get(), mode_t(AMode)) == 0;
    for (qsizetype done = 0; ok && done < ABytes.size();) {
        const ssize_t n = ::write(fd.Get(), ABytes.constData() + done, size_t(ABytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A short write is no failure; the loop goes on with the rest.
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    ok = ok && fd.Close();
    if (!ok) {
        AReason = Reason(errno);
        // When the exclusive open failed, whatever now has the name is not ours and stays.
        if (created)
            ::unlink(name.constData());
    }
    return ok;
}

} // namespace Platform
