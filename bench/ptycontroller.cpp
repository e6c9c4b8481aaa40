/*
 * Plays a controller on the master end of a pseudo-terminal: a thread cuts what arrives into lines
 * at each CR, finds a fixed reply and writes it back. Settings and byte counts are atomics and the
 * write times sit behind a mutex, so other threads can use them while it serves. The destructor
 * wakes the thread through a pipe and joins it before closing the descriptors.
 */
#include "ptycontroller.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

PtyController::PtyController(int axes)
    : m_axes(axes)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // On failure m_masterFd stays at -1, so isValid() is false and no thread is started.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0
        || ::pipe2(m_wakeFds, O_CLOEXEC) != 0) {
        if (master >= 0)
            ::close(master);
        return;
    }
    // Raw mode keeps the terminal from echoing bytes or translating the CR that ends each line.
    termios tio {};
    ::tcgetattr(master, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master, TCSANOW, &tio);
    m_slavePath = QString::fromLocal8Bit(::ptsname(master));
    // Holding the slave keeps the master usable while the panel has the port closed.
    m_keepSlaveFd = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Set before the thread starts, because serve() polls it at once.
    m_masterFd = master;
    m_thread = std::thread([this] { serve(); });
}

PtyController::~PtyController()
{
    // serve() polls without a timeout, so this byte is what gets it out of an idle wait.
    if (m_thread.joinable()) {
        const char wake = 'x';
        [[maybe_unused]] const ssize_t ignored = ::write(m_wakeFds[1], &wake, 1);
        m_thread.join();
    }
    for (const int fd : { m_masterFd, m_keepSlaveFd, m_wakeFds[0], m_wakeFds[1] }) {
        if (fd >= 0)
            ::close(fd);
    }
}

// A line not listed here gives an empty array, which serve() takes as no answer.
QByteArray PtyController::replyTo(const QByteArray &line, int axes)
{
    if (line == "*IDN?")
        return "KORVEN,QT740,0,1.00\r";
    if (line == "CONTA?")
        return QByteArray::number(axes) + '\r';
    if (line == "MotionAll?")
        return "0\r";
    if (line.startsWith("Axis") && line.endsWith(":SB3?"))
        return "1\r";
    if (line.startsWith("Axis") && (line.endsWith(":SB1?") || line.endsWith(":SB2?")))
        return "0\r";
    if (line.startsWith("Axis") && line.endsWith(":Position?"))
        return "0\r";
    return {};
}

std::vector<PtyController::Clock::time_point> PtyController::replyTimes() const
{
    std::lock_guard lock(m_mutex);
    return m_replyTimes;
}

void PtyController::clearReplyTimes()
{
    std::lock_guard lock(m_mutex);
    m_replyTimes.clear();
}

void PtyController::serve()
{
    // Keeps an unfinished line between reads: "CONTA" waits here until "?" and the CR arrive.
    QByteArray partial;
    for (;;) {
        pollfd fds[2] = { { m_masterFd, POLLIN, 0 }, { m_wakeFds[0], POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        char buffer[4096];
        const ssize_t got = ::read(m_masterFd, buffer, sizeof buffer);
        if (got <= 0)
            continue;
        partial.append(buffer, got);
        qsizetype cr;
        while ((cr = partial.indexOf('\r')) >= 0) {
            const QByteArray line = partial.left(cr);
            partial.remove(0, cr + 1);
            m_bytesReceived += line.size() + 1;
            const QByteArray reply = replyTo(line, m_axes);
            if (reply.isEmpty() || m_silent)
                continue;
            const double rate = m_bytesPerSecond;
            if (rate > 0) {
                // "Axis1:Position?" with its CR is 16 bytes and "0" with its CR 2, so 18 / 3840
                // holds the reply for about 4.7 ms.
                const double seconds = double(line.size() + 1 + reply.size()) / rate;
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            }
            // Taken before the write, since the reader may wake before write() returns.
            const Clock::time_point written = Clock::now();
            [[maybe_unused]] const ssize_t ignored
                = ::write(m_masterFd, reply.constData(), size_t(reply.size()));
            m_bytesSent += reply.size();
            std::lock_guard lock(m_mutex);
            m_replyTimes.push_back(written);
        }
    }
}
