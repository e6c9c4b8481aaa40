/*
 * Plays a controller at the far end of a pseudo-terminal. A thread running serve reads what the
 * panel writes, cuts it at carriage returns, records the lines and hands them to answer, which
 * asks the responder and writes the reply through send. m_mutex guards the records and the
 * responder but not the file descriptors, so closePair joins the thread before it closes them.
 * openPair puts a new pair and a new thread behind the same link.
 */
#include "ptypeer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

PeerReply ControllerPeer::standardReply(const QByteArray &line, int axes)
{
    if (line == "*IDN?")
        return { "KORVEN,QT740,0,1.00\r" };
    if (line == "CONTA?")
        return { QByteArray::number(axes) + '\r' };
    if (line == "MotionAll?")
        return { "0\r" };
    // Axis lines are matched by their start and end, so the number between them is not compared
    // with axes.
    if (line.startsWith("Axis") && line.endsWith(":SB3?"))
        return { "1\r" };
    if (line.startsWith("Axis") && (line.endsWith(":SB1?") || line.endsWith(":SB2?")))
        return { "0\r" };
    if (line.startsWith("Axis") && line.endsWith(":Position?"))
        return { "0\r" };
    return {};
}

ControllerPeer::ControllerPeer(Responder responder)
    : m_responder(std::move(responder))
{
    if (!m_responder)
        m_responder = [](const QByteArray &line) { return standardReply(line); };
    // QTemporaryDir serves only to make a folder with a unique name; with automatic removal off,
    // the folder outlives this local object until the destructor deletes it.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qt740peer-XXXXXX"));
    dir.setAutoRemove(false);
    m_dir = dir.path();
    m_linkPath = m_dir + QStringLiteral("/com");
    if (::pipe2(m_wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    openPair();
}

ControllerPeer::~ControllerPeer()
{
    // The thread polls the wake pipe, so it has to end before the pipe is closed.
    closePair();
    ::close(m_wakeFds[0]);
    ::close(m_wakeFds[1]);
    QFile::remove(m_linkPath);
    QDir().rmdir(m_dir);
}

bool ControllerPeer::openPair()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        if (master >= 0)
            ::close(master);
        return false;
    }
    // Raw mode keeps the terminal layer from echoing bytes and from turning CR into newline; serve
    // finds the end of a line by its CR.
    termios tio {};
    ::tcgetattr(master, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    const QByteArray slave = ::ptsname(master);
    // Holding the slave open keeps the master readable while the panel has the port closed.
    m_keepSlaveFd = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    m_masterFd = master;
    // QFile::link does not replace an existing file, so the link to the previous pair has to go
    // first.
    QFile::remove(m_linkPath);
    QFile::link(QString::fromLocal8Bit(slave), m_linkPath);
    m_running = true;
    m_thread = std::thread([this] { serve(); });
    return true;
}

void ControllerPeer::closePair()
{
    // After a first call the thread is no longer joinable and both descriptors are -1, so a second
    // call, as in vanish and then restart, does nothing more.
    if (m_thread.joinable()) {
        m_running = false;
        // Clearing m_running is not enough, since serve may be blocked in a poll without a
        // timeout; the byte in the pipe wakes it.
        const char wake = 'x';
        [[maybe_unused]] const ssize_t ignored = ::write(m_wakeFds[1], &wake, 1);
        m_thread.join();
    }
    if (m_masterFd >= 0)
        ::close(m_masterFd);
    if (m_keepSlaveFd >= 0)
        ::close(m_keepSlaveFd);
    m_masterFd = -1;
    m_keepSlaveFd = -1;
    // A wake byte left in the pipe would end the next pair's serve at its first poll. The pipe is
    // non-blocking, so the loop stops once it is empty.
    char drain[16];
    while (::read(m_wakeFds[0], drain, sizeof drain) > 0) { }
}

QString ControllerPeer::slavePath() const
{
    return QFile::symLinkTarget(m_linkPath);
}

void ControllerPeer::setResponder(Responder responder)
{
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

QList<QByteArray> ControllerPeer::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

QByteArray ControllerPeer::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

void ControllerPeer::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
    m_received.clear();
    m_partial.clear();
}

bool ControllerPeer::waitForLines(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The count is of lines since the last clear, so lines that came before the call also satisfy
    // it.
    return m_changed.wait_for(lock, timeout, [&] { return m_lines.size() >= count; });
}

std::vector<ControllerPeer::Clock::time_point> ControllerPeer::replyTimes() const
{
    std::lock_guard lock(m_mutex);
    return m_replyTimes;
}

bool ControllerPeer::holdLine(bool held)
{
    return m_keepSlaveFd >= 0 && ::tcflow(m_keepSlaveFd, held ? TCOOFF : TCOON) == 0;
}

void ControllerPeer::send(const QByteArray &bytes)
{
    // A reply longer than the pseudo-terminal's buffer goes out as the panel reads it; a
    // panel that stops reading for two seconds gets no more of it.
    qsizetype sent = 0;
    // Each idle poll lasts up to 100 ms, so twenty in a row make the two seconds; any progress
    // starts the count again.
    int idlePolls = 0;
    while (m_masterFd >= 0 && sent < bytes.size() && idlePolls < 20) {
        const ssize_t written
            = ::write(m_masterFd, bytes.constData() + sent, size_t(bytes.size() - sent));
        if (written > 0) {
            sent += written;
            m_bytesSent += written;
            idlePolls = 0;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return;
        pollfd entry { m_masterFd, POLLOUT, 0 };
        if (::poll(&entry, 1, 100) <= 0)
            ++idlePolls;
    }
}

void ControllerPeer::vanish()
{
    closePair();
}

bool ControllerPeer::restart()
{
    closePair();
    return openPair();
}

void ControllerPeer::serve()
{
    while (m_running) {
        pollfd fds[2] = { { m_masterFd, POLLIN, 0 }, { m_wakeFds[0], POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN)) {
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
                ::usleep(1000); // nobody holds the slave; nothing to read
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(m_masterFd, buffer, sizeof buffer);
        if (got <= 0)
            continue;
        QList<QByteArray> complete;
        {
            std::lock_guard lock(m_mutex);
            m_received.append(buffer, got);
            m_partial.append(buffer, got);
            // A read may end inside a line: "CONTA?\rMot" gives the line "CONTA?" and leaves "Mot"
            // in m_partial for the next read to continue.
            qsizetype cr;
            while ((cr = m_partial.indexOf('\r')) >= 0) {
                complete.append(m_partial.left(cr));
                m_partial.remove(0, cr + 1);
            }
        }
        for (const QByteArray &line : complete) {
            {
                std::lock_guard lock(m_mutex);
                // The line is recorded before it is answered, so whoever sees the reply also finds
                // the line in lines().
                m_lines.append(line);
            }
            m_changed.notify_all();
            answer(line);
        }
    }
}

void ControllerPeer::answer(const QByteArray &line)
{
    // The responder is copied under the lock and called without it, so it can call lines() or
    // setResponder() itself without a deadlock.
    Responder responder;
    {
        std::lock_guard lock(m_mutex);
        responder = m_responder;
    }
    const PeerReply reply = responder ? responder(line) : PeerReply {};
    if (reply.bytes.isEmpty())
        return;
    const double rate = m_bytesPerSecond;
    if (rate > 0) {
        // The 1 stands for the CR cut from the line. At 1000 bytes a second, "MotionAll?" with its
        // CR and the reply "0\r" are 13 bytes, so the wait is 13 ms.
        const double seconds = double(line.size() + 1 + reply.bytes.size()) / rate;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    if (reply.delay.count() > 0)
        std::this_thread::sleep_for(reply.delay);
    qsizetype from = 0;
    // Cuts are offsets from the start of the reply, in ascending order: {2, 4} on six bytes sends
    // two, waits, sends two, waits, and leaves the last two for the final send.
    for (const qsizetype cut : reply.splitAt) {
        send(reply.bytes.mid(from, cut - from));
        from = cut;
        std::this_thread::sleep_for(reply.gap);
    }
    {
        // The time is stored before the write, so it is already there when the panel reacts to the
        // end of the reply.
        std::lock_guard lock(m_mutex);
        m_replyTimes.push_back(Clock::now());
    }
    send(reply.bytes.mid(from));
}
