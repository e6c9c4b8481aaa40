#include "exitstop.h"

#include "commands.h"
#include "serialport.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace ExitStop {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");
std::atomic<int> g_line { -1 };

// The stop line with its CR, built once before any handler can run: no allocation inside one.
char g_stop[32] {};
size_t g_stopLength = 0;

// The lock files the line holds, removed after the last stop: a program that
// does not judge a lock by its process would take the port for held. Two buffers, so that the
// path a handler may be reading is never the one written; g_lockPath names the one in use, -1
// for none.
constexpr int kLockFiles = 2; // the panel's own, and Qt SerialPort's under a private name
char g_lockPaths[2][kLockFiles][PATH_MAX] {};
std::atomic<int> g_lockPath { -1 };
int g_lockPathWritten = 1; // the buffer filled last; set on the window thread only

// Who writes the last stop. A signal goes to any thread that does not block it; a handler's
// mask holds back a second signal on its own thread only, so a second handler on another
// thread must not cut the first one's stop short (closing the line, ending the program with
// its own status). The first ending keeps the stop; a later one waits for it.
enum Stopper : int {
    Nobody,
    Pausing, // a pause signal's handler: the program goes on afterwards
    Ending, // a signal's handler: it ends the program once its stop is written
    Exiting, // the exit handler
    Exited, // the exit handler's stop is written; the exit goes on
};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");
std::atomic<int> g_stopper { Nobody };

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

// Takes the last stop for who; waits while a pause's stop is written on another thread. False
// when an ending has begun already.
bool takeStop(Stopper who)
{
    for (;;) {
        int expected = Nobody;
        if (g_stopper.compare_exchange_strong(expected, who))
            return true;
        if (expected != Pausing)
            return false;
        pauseOneMillisecond();
    }
}

// Another thread's ending has the stop: its stop is given its whole time, and its signal tells
// the program's status. Returns only once the exit handler's stop is written, so that the exit
// goes on; a signal's ending ends the program instead.
void waitForOtherEnding()
{
    while (g_stopper.load() != Exited)
        pauseOneMillisecond();
}

// Removes a lock file when it still names this process: no other program's lock that was put
// at the name since.
void removeLockOfThisProcess(const char *path)
{
    if (path[0] == '\0')
        return;
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info
    {
    };
    char text[24] {};
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    long long pid = 0;
    ssize_t at = 0;
    while (at < got && text[at] == ' ')
        ++at;
    const ssize_t digits = at;
    while (at < got && text[at] >= '0' && text[at] <= '9' && pid < INT_MAX)
        pid = pid * 10 + (text[at++] - '0');
    if (at > digits && at < got && text[at] == '\n' && pid == ::getpid())
        ::unlink(path);
}

void removeOwnLock()
{
    const int slot = g_lockPath.exchange(-1);
    if (slot < 0)
        return;
    for (int i = 0; i < kLockFiles; ++i)
        removeLockOfThisProcess(g_lockPaths[slot][i]);
}

void onEndingSignal(int number)
{
    if (!takeStop(Ending)) {
        waitForOtherEnding();
        return; // the exit's stop is written; the exit goes on
    }
    stopLine();
    ::_exit(128 + number);
}

void onCrashSignal(int number, siginfo_t *info, void *)
{
    if (takeStop(Ending))
        stopLine();
    else
        waitForOtherEnding();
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
    if (!takeStop(Pausing)) {
        // The program is ending: no stop of the program, whose line is closed or will be.
        waitForOtherEnding();
        errno = savedError;
        return;
    }
    if (const int fd = g_line.load(); fd >= 0 && g_stopLength > 0)
        writeStop(fd, drainDeadline());
    // Before the program stops: an ending on another thread must not wait for a continuation.
    g_stopper.store(Nobody);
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

// A signal on this thread would cut the exit's stop short: held back meanwhile. One on
// another thread waits for the stop.
void onExit()
{
    sigset_t handled;
    ::sigemptyset(&handled);
    addHandled(&handled);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &handled, &before);
    if (takeStop(Exiting)) {
        stopLine();
        g_stopper.store(Exited);
    } else {
        waitForOtherEnding();
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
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
    for (const int number : kEndingSignals) {
        struct sigaction before
        {
        };
        // The terminal's own signals, when the program was started with them ignored, stay
        // ignored: nohup's SIGHUP, so that the panel outlives its terminal, and the SIGINT and
        // SIGQUIT of a job that a shell without job control started in the background, so
        // that Ctrl+C for the job in front does not end it. Every ending that does come still
        // gets its stop.
        const bool terminalSignal = number == SIGHUP || number == SIGINT || number == SIGQUIT;
        if (terminalSignal && ::sigaction(number, nullptr, &before) == 0
            && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(number, &action, nullptr);
    }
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

void setLine(int descriptor, const QStringList &lockFiles)
{
    // Once an ending has begun the program is going: its handler owns the line and the lock.
    if (g_stopper.load() == Ending)
        return;
    if (descriptor < 0) {
        g_line.store(-1);
        g_lockPath.store(-1);
        return;
    }
    const int slot = 1 - g_lockPathWritten;
    bool any = false;
    for (int i = 0; i < kLockFiles; ++i) {
        const QByteArray path
            = i < lockFiles.size() ? QFile::encodeName(lockFiles.at(i)) : QByteArray();
        if (path.isEmpty() || size_t(path.size()) >= sizeof g_lockPaths[slot][i]) {
            g_lockPaths[slot][i][0] = '\0';
            continue;
        }
        std::memcpy(g_lockPaths[slot][i], path.constData(), size_t(path.size()));
        g_lockPaths[slot][i][path.size()] = '\0';
        any = true;
    }
    if (any) {
        g_lockPathWritten = slot;
        g_lockPath.store(slot);
    } else {
        g_lockPath.store(-1);
    }
    g_line.store(descriptor);
}

void stopLine()
{
    const int fd = g_line.exchange(-1);
    if (fd < 0 || g_stopLength == 0) {
        removeOwnLock();
        return;
    }
    // As a close does: the line gets its moment to go out, a line held by the flow control is
    // not waited for.
    writeStop(fd, drainDeadline());
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0)
        ::tcflush(fd, TCOFLUSH);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    removeOwnLock();
}

} // namespace ExitStop
