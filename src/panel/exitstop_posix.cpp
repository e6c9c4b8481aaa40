#include "exitstop.h"

#include "commands.h"
#include "serialport.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace ExitStop {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");
std::atomic<int> g_line { -1 };

// The stop line with its CR, built once before any handler can run: no allocation inside one.
char g_stop[32] {};
size_t g_stopLength = 0;

constexpr int kSignals[] = { SIGTERM, SIGINT, SIGHUP, SIGQUIT };

qint64 nowNanoseconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void pauseOneMillisecond()
{
    const timespec step { 0, 1000000 };
    ::nanosleep(&step, nullptr);
}

void onSignal(int number)
{
    stopLine();
    ::_exit(128 + number);
}

void onExit()
{
    stopLine();
}

} // namespace

void install()
{
    const QByteArray line = Commands::stop() + '\r';
    g_stopLength = qMin(size_t(line.size()), sizeof g_stop);
    std::memcpy(g_stop, line.constData(), g_stopLength);

    struct sigaction action
    {
    };
    action.sa_handler = &onSignal;
    ::sigemptyset(&action.sa_mask);
    // One handler at a time: a second signal waits until the first has ended the program.
    for (const int number : kSignals)
        ::sigaddset(&action.sa_mask, number);
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
    std::atexit(&onExit);
}

void setLine(int descriptor)
{
    g_line.store(descriptor);
}

void stopLine()
{
    const int fd = g_line.exchange(-1);
    if (fd < 0 || g_stopLength == 0)
        return;
    const qint64 deadline = nowNanoseconds()
        + std::chrono::duration_cast<std::chrono::nanoseconds>(kCloseDrain).count();
    size_t written = 0;
    while (written < g_stopLength && nowNanoseconds() < deadline) {
        const ssize_t got = ::write(fd, g_stop + written, g_stopLength - written);
        if (got > 0) {
            written += size_t(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd entry { fd, POLLOUT, 0 };
            ::poll(&entry, 1, 1);
        } else {
            break;
        }
    }
    // As a close does: the line gets its moment to go out, a line held by the flow control is
    // not waited for.
    int queued = 0;
    while (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && nowNanoseconds() < deadline)
        pauseOneMillisecond();
    if (queued > 0)
        ::tcflush(fd, TCOFLUSH);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

} // namespace ExitStop
