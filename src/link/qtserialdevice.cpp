#include "qtserialdevice.h"

#include "devicelocks.h"
#include "openfailure.h"
#include "portcheck.h"

#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

bool isLineFault(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ReadError || error == QSerialPort::WriteError
        || error == QSerialPort::ResourceError;
}

#ifndef Q_OS_WIN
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
#endif

} // namespace

std::unique_ptr<PortDevice> QtSerialDevice::open(
    const QString &path, const LineSettings &settings, bool rtsCts, OpenFailure *failure)
{
    std::unique_ptr<QtSerialDevice> device(new QtSerialDevice);
    QSerialPort &port = device->m_port;
#ifdef Q_OS_WIN
    const QString name = path;
    if (!PortCheck::probe(name, failure))
        return nullptr;
#else
    // The real device behind a stable name (/dev/serial/by-id/...): the lock file other
    // programs look for is named after it.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString name = canonical.isEmpty() ? path : canonical;
    device->m_lockFd = openForCheck(name, failure);
    failure->device = path;
    if (device->m_lockFd < 0)
        return nullptr;
#endif
    port.setPortName(name);
    port.setReadBufferSize(kReadBufferLimit);
    if (!port.open(QIODevice::ReadWrite)) {
        switch (port.error()) {
        case QSerialPort::DeviceNotFoundError:
            failure->reason = OpenFailure::Reason::Missing;
            break;
        case QSerialPort::PermissionError:
#ifdef Q_OS_WIN
            failure->reason = OpenFailure::Reason::InUse; // Windows denies a port held open
            break;
#else
            // With the device itself open to us, what is refused is its lock: a lock file that
            // appeared meanwhile, a stale one this user may not remove, or a lock directory this
            // user may not write. Qt's own text says none of this.
            DeviceLocks::explainLockRefusal(name, failure);
            return nullptr;
#endif
        default:
            failure->reason = OpenFailure::Reason::Refused;
            break;
        }
        failure->detail = port.errorString();
        return nullptr;
    }
#ifndef Q_OS_WIN
    device->m_lockFile = DeviceLocks::ownLockFile(name);
#endif
    QSerialPort::Parity parity = QSerialPort::NoParity;
    if (settings.parity == 'E')
        parity = QSerialPort::EvenParity;
    else if (settings.parity == 'O')
        parity = QSerialPort::OddParity;
    const bool applied = port.setBaudRate(settings.baudRate)
        && port.setDataBits(QSerialPort::DataBits(settings.dataBits)) && port.setParity(parity)
        && port.setStopBits(settings.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop)
        && port.setFlowControl(rtsCts ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl);
    if (!applied) {
        failure->reason = OpenFailure::Reason::NotSerial;
        failure->detail = port.errorString();
        return nullptr;
    }
    // After a hang-up QSerialPort raises read errors at full speed from the event loop; the
    // line is let go at the first one, idle or not. The release runs from the event loop, not
    // beneath QSerialPort's own notification.
    QtSerialDevice *self = device.get();
    QObject::connect(
        &port, &QSerialPort::errorOccurred, &port, [self](QSerialPort::SerialPortError error) {
            if (!isLineFault(error) || self->m_failed || self->m_releasePosted)
                return;
            self->m_releasePosted = true;
            QMetaObject::invokeMethod(
                &self->m_port, [self] { self->fail(); }, Qt::QueuedConnection);
        });
    failure->reason = OpenFailure::Reason::None;
    return device;
}

QtSerialDevice::~QtSerialDevice()
{
    release();
}

// Closing restores the line settings found at the opening (QSerialPort does so itself), lifts
// the exclusive mode, removes the lock file and, with the last descriptor, the flock().
void QtSerialDevice::release()
{
    if (m_port.isOpen())
        m_port.close();
#ifndef Q_OS_WIN
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
#endif
}

bool QtSerialDevice::healthy() const
{
    return !m_failed && m_port.isOpen() && !isLineFault(m_port.error());
}

bool QtSerialDevice::write(const QByteArray &data)
{
    if (!healthy())
        return fail();
    if (m_port.write(data) != data.size())
        return fail();
    // QSerialPort only buffers until it is given a chance to run; hand the line to the driver
    // now without waiting for it to go out (flush() would report a held line as an error).
    m_port.waitForBytesWritten(0);
    return healthy() || fail();
}

bool QtSerialDevice::read(QByteArray *data)
{
    if (!healthy())
        return fail();
    m_port.waitForReadyRead(0); // readAll() only sees what Qt has already taken in
    if (!healthy())
        return fail();
    data->append(m_port.readAll());
    return true;
}

bool QtSerialDevice::waitForInput(QDeadlineTimer deadline)
{
    if (!healthy())
        return fail();
    if (m_port.bytesAvailable() > 0)
        return true;
    const qint64 remaining = deadline.remainingTime();
    m_port.waitForReadyRead(remaining < 0 ? -1 : int(qMin<qint64>(remaining, 1 << 30)));
    return healthy() || fail();
}

bool QtSerialDevice::discardInput(qint64 *dropped)
{
    if (!healthy())
        return fail();
    // What Qt holds and what still waits in the driver; both go at once, so a device that
    // chatters without end cannot keep the drop reading.
    qint64 count = m_port.bytesAvailable();
#ifndef Q_OS_WIN
    int queued = 0;
    if (::ioctl(int(m_port.handle()), FIONREAD, &queued) == 0 && queued > 0)
        count += queued;
#endif
    if (count > 0)
        m_port.clear(QSerialPort::Input);
    *dropped = count;
    return healthy() || fail();
}

void QtSerialDevice::discardOutput()
{
    if (!m_port.isOpen())
        return;
    // A line written just before the close (a stop) gets a moment to go out; a line held by the
    // flow control is not waited for, and the close waits no longer than the line needs.
    const QDeadlineTimer drain(kCloseDrain);
    bool held = false;
    while (!drain.hasExpired()) {
        if (m_port.bytesToWrite() > 0) {
            m_port.waitForBytesWritten(int(qMax<qint64>(drain.remainingTime(), 1)));
            held = m_port.bytesToWrite() > 0;
            continue;
        }
#ifndef Q_OS_WIN
        int queued = 0;
        held = ::ioctl(int(m_port.handle()), TIOCOUTQ, &queued) == 0 && queued > 0;
        if (held) {
            ::usleep(1000);
            continue;
        }
#endif
        held = false;
        break;
    }
    // Only what is still held back is dropped: a flush would also drop lines already handed on
    // (a pseudo-terminal passes them on after the write has returned).
    if (held || m_port.bytesToWrite() > 0)
        m_port.clear(QSerialPort::Output);
}

int QtSerialDevice::nativeHandle() const
{
#ifdef Q_OS_WIN
    // Kernel handles are 32-bit values, shared with 32-bit processes: an int holds one.
    return !m_failed && m_port.isOpen() ? int(reinterpret_cast<intptr_t>(m_port.handle())) : -1;
#else
    return !m_failed && m_port.isOpen() ? int(m_port.handle()) : -1;
#endif
}

bool QtSerialDevice::fail()
{
    if (!m_failed) {
        m_failed = true;
        release();
        notifyFailure();
    }
    return false;
}
