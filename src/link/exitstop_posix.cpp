#include "exitstop.h"

#include "commands.h"
#include "serialport.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <poll.h>
#include <pthread.h>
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

// Signals whose default action ends the program: after the stop it ends with status 128 + the
// number. SIGPIPE is not among them; it is ignored, so a write to a closed pipe (the trace) is a
// failed write and never the end of the program.
constexpr int kEndingSignals[] = {
    SIGTERM,
    SIGINT,
    SIGHUP,
    SIGQUIT,
    SIGUSR1,
    SIGUSR2,
    SIGALRM,
    SIGXCPU,
    SIGXFSZ,
    SIGVTALRM,
    SIGPROF,
#ifdef __linux__
    SIGIO,
    SIGPWR,
    SIGSTKFLT,
#endif
};
// The faults: after the stop each takes its default action (the previous handler, when one was
// installed before), so that a core can still be made.
constexpr int kCrashSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS };
// The signals that stop the program until it is continued (Ctrl+Z in its terminal, a background
// job reading or writing it): a stopped panel answers nothing, so the axis gets its stop first
// and the line stays open for when the program goes on.
constexpr int kPauseSignals[] = { SIGTSTP, SIGTTIN, SIGTTOU };

// What each crash signal did before install(); read by its handler only.
struct sigaction g_crashDefault[std::size(kCrashSignals)] {};

// The handlers run on a stack of their own, so that a stack overflow still gets its stop.
alignas(16) char g_handlerStack[64 * 1024];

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

// Writes the stop to the line and gives it up to deadline to go out; false when the line no
// longer takes writing.
bool writeStop(int fd, qint64 deadline)
{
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
            return false;
        }
    }
    int queued = 0;
    while (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && nowNanoseconds() < deadline)
        pauseOneMillisecond();
    return true;
}

qint64 drainDeadline()
{
    return nowNanoseconds()
        + std::chrono::duration_cast<std::chrono::nanoseconds>(kCloseDrain).count();
}

void onEndingSignal(int number)
{
    stopLine();
    ::_exit(128 + number);
}

void onCrashSignal(int number, siginfo_t *info, void *)
{
    stopLine();
    for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
        if (kCrashSignals[i] == number)
            ::sigaction(number, &g_crashDefault[i], nullptr);
    }
    // A fault of an instruction happens again when the handler returns, now under the default
    // action, with its own address. Any other (a kill, abort(), a trap, which does not repeat) is
    // raised anew; it is blocked until the handler returns.
    const bool fault = info && info->si_code > 0
        && (number == SIGSEGV || number == SIGBUS || number == SIGFPE || number == SIGILL);
#ifdef BUS_MCEERR_AO
    const bool repeats = fault && !(number == SIGBUS && info->si_code == BUS_MCEERR_AO);
#else
    const bool repeats = fault;
#endif
    if (!repeats)
        ::raise(number);
}

// The stop, then the signal's own action: it is raised again under its default action and let
// through, so the program stops here (or goes on, where the system discards it for a process
// group without a shell) and takes this handler back once it is continued. What else may
// still be written to the line waits in the output queue: it is not flushed.
void onPauseSignal(int number)
{
    const int savedError = errno;
    if (const int fd = g_line.load(); fd >= 0 && g_stopLength > 0)
        writeStop(fd, drainDeadline());
    struct sigaction own
    {
    };
    struct sigaction standard
    {
    };
    standard.sa_handler = SIG_DFL;
    ::sigemptyset(&standard.sa_mask);
    ::sigaction(number, &standard, &own);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, number);
    ::raise(number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::pthread_sigmask(SIG_BLOCK, &only, nullptr);
    ::sigaction(number, &own, nullptr);
    errno = savedError;
}

// Every signal this file handles, real-time ones included, for the handlers' masks.
void addHandled(sigset_t *set)
{
    for (const int number : kEndingSignals)
        ::sigaddset(set, number);
    for (const int number : kCrashSignals)
        ::sigaddset(set, number);
    for (const int number : kPauseSignals)
        ::sigaddset(set, number);
#ifdef SIGRTMIN
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        ::sigaddset(set, number);
#endif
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

    ::signal(SIGPIPE, SIG_IGN);

    // A stack of their own unless the main thread has one already (a sanitizer's).
    stack_t current {};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t own {};
        own.ss_sp = g_handlerStack;
        own.ss_size = sizeof g_handlerStack;
        ::sigaltstack(&own, nullptr);
    }

    struct sigaction action
    {
    };
    ::sigemptyset(&action.sa_mask);
    // One handler at a time: a second signal waits until the first has ended the program.
    addHandled(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    action.sa_handler = &onEndingSignal;
    for (const int number : kEndingSignals)
        ::sigaction(number, &action, nullptr);
#ifdef SIGRTMIN
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        ::sigaction(number, &action, nullptr);
#endif
    // The program goes on after these: a read or write they interrupt goes on too.
    action.sa_flags = SA_ONSTACK | SA_RESTART;
    action.sa_handler = &onPauseSignal;
    for (const int number : kPauseSignals) {
        struct sigaction before
        {
        };
        // A program started with these ignored (nohup, a shell without job control) keeps
        // them ignored.
        if (::sigaction(number, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            ::sigaction(number, &action, nullptr);
    }
    action.sa_flags = SA_ONSTACK | SA_SIGINFO;
    action.sa_sigaction = &onCrashSignal;
    for (size_t i = 0; i < std::size(kCrashSignals); ++i)
        ::sigaction(kCrashSignals[i], &action, &g_crashDefault[i]);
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
    // As a close does: the line gets its moment to go out, a line held by the flow control is
    // not waited for.
    writeStop(fd, drainDeadline());
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0)
        ::tcflush(fd, TCOFLUSH);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

} // namespace ExitStop
