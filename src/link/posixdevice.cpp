#include "posixdevice.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool speedFor(int baudRate, speed_t *speed)
{
    struct Entry
    {
        int rate;
        speed_t speed;
    };
    static constexpr Entry table[] = {
        { 1200, B1200 },
        { 2400, B2400 },
        { 4800, B4800 },
        { 9600, B9600 },
        { 19200, B19200 },
        { 38400, B38400 },
        { 57600, B57600 },
        { 115200, B115200 },
    };
    for (const Entry &entry : table) {
        if (entry.rate == baudRate) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

bool applySettings(int fd, const LineSettings &settings, bool rtsCts)
{
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    speed_t speed = B38400;
    if (!speedFor(settings.baudRate, &speed))
        return false;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    switch (settings.dataBits) {
    case 5:
        tio.c_cflag |= CS5;
        break;
    case 6:
        tio.c_cflag |= CS6;
        break;
    case 7:
        tio.c_cflag |= CS7;
        break;
    default:
        tio.c_cflag |= CS8;
        break;
    }
    if (settings.parity == 'E')
        tio.c_cflag |= PARENB;
    else if (settings.parity == 'O')
        tio.c_cflag |= PARENB | PARODD;
    if (settings.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    if (rtsCts)
        tio.c_cflag |= CRTSCTS;
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace

std::unique_ptr<PortDevice> PosixDevice::open(
    const QString &path, const LineSettings &settings, bool rtsCts)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // A port in use by another program counts as missing: the lock keeps two panels (or a
    // terminal program that locks too) from talking over each other.
    if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0
        || !applySettings(fd, settings, rtsCts)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<PortDevice>(new PosixDevice(fd));
}

PosixDevice::~PosixDevice()
{
    release();
}

// The exclusive mode belongs to the line, not to our descriptor: lift it before closing, or a
// later opening fails while anything else still holds the line open.
void PosixDevice::release()
{
    if (m_fd < 0)
        return;
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    m_fd = -1;
}

bool PosixDevice::write(const QByteArray &data)
{
    if (m_fd < 0)
        return false;
    m_pending.append(data);
    return flushPending();
}

bool PosixDevice::flushPending()
{
    while (!m_pending.isEmpty()) {
        const ssize_t written = ::write(m_fd, m_pending.constData(), size_t(m_pending.size()));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true; // the driver takes the rest once the line moves again
            return fail();
        }
        m_pending.remove(0, qsizetype(written));
    }
    return true;
}

bool PosixDevice::read(QByteArray *data)
{
    if (m_fd < 0 || !flushPending())
        return false;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got > 0) {
            data->append(buffer, qsizetype(got));
            continue;
        }
        if (got == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        return fail();
    }
}

bool PosixDevice::waitForInput(QDeadlineTimer deadline)
{
    if (m_fd < 0 || !flushPending())
        return false;
    for (;;) {
        const qint64 remaining = deadline.remainingTimeNSecs();
        if (remaining == 0)
            return true;
        pollfd entry { m_fd, short(POLLIN | (m_pending.isEmpty() ? 0 : POLLOUT)), 0 };
        timespec timeout {};
        timespec *timeoutPointer = nullptr;
        if (remaining > 0) {
            timeout.tv_sec = time_t(remaining / 1000000000);
            timeout.tv_nsec = long(remaining % 1000000000);
            timeoutPointer = &timeout;
        }
        const int ready = ::ppoll(&entry, 1, timeoutPointer, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return fail();
        }
        if (ready == 0)
            return true;
        // A hung-up line reports itself readable too, but reads nothing from then on.
        if (entry.revents & (POLLERR | POLLHUP | POLLNVAL))
            return fail();
        if (entry.revents & POLLIN)
            return true;
        if ((entry.revents & POLLOUT) && !flushPending())
            return false;
    }
}

void PosixDevice::discardOutput()
{
    // A line written just before the close (a stop) gets a moment to go out; a line held by the
    // flow control is not waited for.
    const QDeadlineTimer drain(kCloseDrain);
    int queued = 0;
    while (m_fd >= 0 && flushPending()
        && (!m_pending.isEmpty() || (::ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued > 0))
        && !drain.hasExpired()) {
        ::usleep(1000);
    }
    // Only what is still held back is dropped: a flush would also drop lines already handed on
    // (a pseudo-terminal passes them on after the write has returned).
    const bool held = !m_pending.isEmpty() || queued > 0;
    m_pending.clear();
    if (m_fd >= 0 && held)
        ::tcflush(m_fd, TCOFLUSH);
}

bool PosixDevice::fail()
{
    if (m_fd >= 0)
        ::tcflush(m_fd, TCOFLUSH);
    release();
    m_pending.clear();
    return false;
}
