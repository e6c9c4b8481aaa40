#include "qtserialdevice.h"

#include "devicelocks.h"
#include "openfailure.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Opens the device once by hand before Qt SerialPort does, to learn why it cannot be opened
// (the system's error, which Qt SerialPort folds), to take the flock() other programs test and
// to keep the settings it found. Gives the descriptor, or -1 with *failure filled in.
int openForCheck(const QString &path, OpenFailure *failure)
{
    failure->device = path;
    if (DeviceLocks::isOwnTerminal(path)) {
        failure->reason = OpenFailure::Reason::NotSerial;
        failure->ownTerminal = true;
        return -1;
    }
    if (!DeviceLocks::checkLockFiles(path, failure))
        return -1;
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        failure->detail = QString::fromLocal8Bit(std::strerror(error));
        switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            failure->reason = OpenFailure::Reason::Missing;
            break;
        case EACCES:
        case EPERM:
        case EROFS:
            failure->reason = OpenFailure::Reason::PermissionDenied;
            DeviceLocks::describePermission(path, failure);
            break;
        case EBUSY:
            failure->reason = OpenFailure::Reason::InUse;
            break;
        default:
            failure->reason = OpenFailure::Reason::Refused;
            break;
        }
        return -1;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        failure->reason = OpenFailure::Reason::NotSerial;
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        failure->reason = OpenFailure::Reason::InUse;
        failure->pid = DeviceLocks::flockHolder(path);
        return -1;
    }
    return fd;
}

} // namespace

QString QtSerialDevice::claim(const QString &path, OpenFailure *failure)
{
    // The real device behind a stable name (/dev/serial/by-id/...): the lock file other
    // programs look for is named after it.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString name = canonical.isEmpty() ? path : canonical;
    m_lockFd = openForCheck(name, failure);
    failure->device = path;
    return m_lockFd < 0 ? QString() : name;
}

void QtSerialDevice::explainPermissionError(const QString &name, OpenFailure *failure)
{
    // With the device itself open to us, what is refused is its lock: a lock file that
    // appeared meanwhile, a stale one this user may not remove, or a lock directory this user
    // may not write. Qt's own text says none of this.
    DeviceLocks::explainLockRefusal(name, failure);
}

void QtSerialDevice::releaseClaim()
{
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

qint64 QtSerialDevice::queuedInput() const
{
    int queued = 0;
    if (::ioctl(int(m_port.handle()), FIONREAD, &queued) == 0 && queued > 0)
        return queued;
    return 0;
}

bool QtSerialDevice::outputQueued() const
{
    int queued = 0;
    return ::ioctl(int(m_port.handle()), TIOCOUTQ, &queued) == 0 && queued > 0;
}

int QtSerialDevice::nativeHandle() const
{
    return !m_failed && m_port.isOpen() ? int(m_port.handle()) : -1;
}
