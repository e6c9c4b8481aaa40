#include "ownlockfile.h"

#include "devicelocks.h"
#include "lockfile.h"
#include "openfailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QSysInfo>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where Qt SerialPort makes its lock files, in its order: the first directory this user may
// read that holds the lock already or that this user may write. Other Qt programs look there.
} // namespace

QString OwnLockFile::directoryFor(const QString &name)
{
    const QStringList directories = {
        QStringLiteral("/var/lock"),
        QStringLiteral("/etc/locks"),
        QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"),
        QStringLiteral("/tmp"),
        QStringLiteral("/var/tmp"),
        QStringLiteral("/var/lock/lockdev"),
        QStringLiteral("/run/lock"),
        QDir::tempPath(),
    };
    for (const QString &directory : directories) {
        const QByteArray path = QFile::encodeName(directory);
        if (::access(path.constData(), R_OK) != 0)
            continue;
        struct stat info
        {
        };
        const QByteArray file = QFile::encodeName(directory + QLatin1Char('/') + name);
        if (::lstat(file.constData(), &info) == 0 || ::access(path.constData(), W_OK) == 0) {
            // /var/lock is a link to /run/lock on most systems; the lock is named as it is.
            const QString canonical = QFileInfo(directory).canonicalFilePath();
            return canonical.isEmpty() ? directory : canonical;
        }
    }
    return QString();
}

namespace {

// The name the process goes by, as Qt's lock files record it: its executable's file name.
QByteArray programName()
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target);
    if (length <= 0 || size_t(length) >= sizeof target)
        return QByteArray();
    QByteArray executable(target, length);
    if (executable.endsWith(" (deleted)"))
        executable.chop(int(std::strlen(" (deleted)")));
    return executable.mid(executable.lastIndexOf('/') + 1);
}

QByteArray lockContents()
{
    return QByteArray::number(qint64(::getpid())) + '\n' + programName() + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n'
        + QSysInfo::bootUniqueId() + '\n';
}

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t part = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (part < 0 && errno == EINTR)
            continue;
        if (part <= 0)
            return false;
        done += part;
    }
    return true;
}

void notTaken(OpenFailure *failure, const QString &path, int error)
{
    failure->reason = OpenFailure::Reason::LockFile;
    failure->lockProblem = OpenFailure::LockProblem::NotTaken;
    failure->lockFile = path;
    failure->detail = error != 0 ? QString::fromLocal8Bit(std::strerror(error)) : QString();
}

} // namespace

OwnLockFile::~OwnLockFile()
{
    release();
}

QString OwnLockFile::nameFor(const QString &device)
{
    QString relative = device;
    if (relative.startsWith(QLatin1String("/dev/")))
        relative = relative.mid(5);
    relative.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + relative;
}

bool OwnLockFile::take(const QString &device, OpenFailure *failure)
{
    release();
    const QString name = nameFor(device);
    const QString directory = directoryFor(name);
    if (directory.isEmpty()) {
        notTaken(failure, QString(), 0);
        return false;
    }
    const QString path = directory + QLatin1Char('/') + name;
    const QByteArray encoded = QFile::encodeName(path);
    // A stale lock removed, or one that went meanwhile, is tried once more; a name that keeps
    // being refilled ends the attempt as a lock that is held.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(encoded.constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            struct stat info
            {
            };
            if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)
                || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int error = errno;
                ::close(fd);
                notTaken(failure, path, error);
                return false;
            }
            // The umask may leave the file unreadable to the programs that look for it.
            ::fchmod(fd, 0644);
            if (!writeAll(fd, lockContents())) {
                const int error = errno;
                ::unlink(encoded.constData());
                ::close(fd);
                notTaken(failure, path, error);
                return false;
            }
            m_path = path;
            m_fd = fd;
            m_deviceId = quint64(info.st_dev);
            m_inode = quint64(info.st_ino);
            return true;
        }
        if (errno != EEXIST) {
            notTaken(failure, path, errno);
            return false;
        }
        // Whatever is there is read without blocking and without following a link.
        const LockFile lock = LockFile::read(path);
        int error = 0;
        switch (lock.state) {
        case LockFile::State::Absent:
            continue;
        case LockFile::State::Held:
            DeviceLocks::reportLock(lock, 0, failure);
            return false;
        case LockFile::State::Stale:
            if (lock.removeStale(&error) || error == 0)
                continue;
            DeviceLocks::reportLock(lock, error, failure);
            return false;
        case LockFile::State::Invalid:
            DeviceLocks::reportLock(lock, 0, failure);
            return false;
        }
    }
    failure->reason = OpenFailure::Reason::InUse;
    failure->lockFile = path;
    return false;
}

void OwnLockFile::release()
{
    if (m_fd < 0)
        return;
    const QByteArray encoded = QFile::encodeName(m_path);
    struct stat now
    {
    };
    if (::lstat(encoded.constData(), &now) == 0 && quint64(now.st_dev) == m_deviceId
        && quint64(now.st_ino) == m_inode)
        ::unlink(encoded.constData());
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}
