#include "qtserialdevice.h"

#include "devicelocks.h"
#include "lockfile.h"
#include "openfailure.h"
#include "ownlockfile.h"
#include "systemdevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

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

// A name for the device that only this process knows, for Qt SerialPort to open it by: a link
// with a random name in a directory only this user may read. Qt SerialPort makes its own lock
// file after the name it opens, and when something is at that name already it opens it to read
// it, following links and waiting on a FIFO: at the device's public lock name any local user
// could put one there between the panel's check and Qt's lock, and the open would never
// return. The lock other programs look for is the panel's own (OwnLockFile), made without
// opening anything that is there; Qt's lock goes to a name nobody else can know beforehand.
class PrivateName
{
public:
    bool make(const QString &device)
    {
        sweep();
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        QStringList bases;
        struct stat info
        {
        };
        // The user's runtime directory is closed to others; /tmp shows the directory's name
        // but not what lies in it.
        if (!runtime.isEmpty() && ::lstat(runtime.constData(), &info) == 0 && S_ISDIR(info.st_mode)
            && info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0)
            bases.append(QFile::decodeName(runtime));
        bases.append(QStringLiteral("/tmp"));
        const quint64 words[2] = { QRandomGenerator::system()->generate64(),
            QRandomGenerator::system()->generate64() };
        const QString secret = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
        for (const QString &base : bases) {
            m_directory = std::make_unique<QTemporaryDir>(base + QStringLiteral("/qt740-XXXXXX"));
            if (!m_directory->isValid())
                continue;
            m_path = m_directory->filePath(secret);
            // Qt's lock file name is this path with its slashes made '_'; it must stay a name.
            if (m_path.size() < 200
                && ::symlink(
                       QFile::encodeName(device).constData(), QFile::encodeName(m_path).constData())
                    == 0)
                return true;
        }
        forget();
        return false;
    }
    QString path() const { return m_path; }
    // The link is only needed while Qt SerialPort opens the device.
    void forget()
    {
        m_directory.reset();
        m_path.clear();
    }

private:
    // Qt's locks under private names that an ending by a signal left behind: nobody else reads
    // them, so they would only pile up.
    static void sweep()
    {
        const QString directory = OwnLockFile::directoryFor(QStringLiteral("LCK.."));
        if (directory.isEmpty())
            return;
        const QStringList names = QDir(directory).entryList(
            { QStringLiteral("LCK..*_qt740-??????_*") }, QDir::Files | QDir::System | QDir::Hidden);
        for (const QString &name : names) {
            const LockFile lock = LockFile::read(directory + QLatin1Char('/') + name);
            int error = 0;
            if (lock.state == LockFile::State::Stale)
                lock.removeStale(&error);
        }
    }

    std::unique_ptr<QTemporaryDir> m_directory;
    QString m_path;
};

} // namespace

struct QtSerialDevice::Claim
{
    // The descriptor that holds the flock() and the settings found, kept until the close.
    int lockFd = -1;
    OwnLockFile lockFile;
    PrivateName privateName;
};

QtSerialDevice::QtSerialDevice()
    : m_claim(std::make_unique<Claim>())
{ }

QtSerialDevice::~QtSerialDevice()
{
    release();
}

QString QtSerialDevice::claim(const QString &path, OpenFailure *failure)
{
    // The real device behind a stable name (/dev/serial/by-id/...): the lock file other
    // programs look for is named after it.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString name = canonical.isEmpty() ? path : canonical;
    m_claim->lockFd = openForCheck(name, failure);
    failure->device = path;
    if (m_claim->lockFd < 0)
        return QString();
    if (!m_claim->lockFile.take(name, failure) || !m_claim->privateName.make(name)) {
        if (failure->reason == OpenFailure::Reason::None) {
            failure->reason = OpenFailure::Reason::Refused;
            failure->detail = QStringLiteral("no private name for the device could be made");
        }
        releaseClaim();
        return QString();
    }
    // The lock other programs look for is the one the last stop of an ending removes.
    m_lockFiles = { m_claim->lockFile.path() };
    return m_claim->privateName.path();
}

void QtSerialDevice::openEnded()
{
    // Qt SerialPort names its lock after the path it opened, with each '/' made '_'.
    const QString directory = OwnLockFile::directoryFor(QStringLiteral("LCK.."));
    const QString qtLock = directory + QStringLiteral("/LCK..")
        + QString(m_claim->privateName.path()).replace(QLatin1Char('/'), QLatin1Char('_'));
    if (!directory.isEmpty() && !m_claim->privateName.path().isEmpty() && QFile::exists(qtLock))
        m_lockFiles.append(qtLock);
    m_claim->privateName.forget();
}

void QtSerialDevice::explainPermissionError(OpenFailure *failure)
{
    // With the device open to us and its lock our own, what is refused is Qt SerialPort's
    // lock under the private name: no lock directory this user may write.
    failure->reason = OpenFailure::Reason::LockFile;
    failure->lockProblem = OpenFailure::LockProblem::NotTaken;
    releaseClaim();
}

void QtSerialDevice::releaseClaim()
{
    m_claim->privateName.forget();
    m_claim->lockFile.release();
    if (m_claim->lockFd >= 0) {
        ::close(m_claim->lockFd);
        m_claim->lockFd = -1;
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

std::unique_ptr<PortDevice> openSystemDevice(
    const QString &path, const LineSettings &settings, bool rtsCts, OpenFailure *failure)
{
    return QtSerialDevice::open(path, settings, rtsCts, failure);
}
