#include "ptyhost.h"

#include "clock.h"
#include "virtualline.h"

#include <QByteArrayView>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace {

// How often the exclusive opening of the device is lifted while nothing else happens.
constexpr std::chrono::milliseconds kExclusionCheck { 100 };

int exitStatusOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

} // namespace

PtyHost::~PtyHost()
{
    for (const int descriptor : { m_master, m_keptSlave, m_signalFd }) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

bool PtyHost::open()
{
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGCHLD);
    sigaddset(&handled, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    m_signalFd = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    ::signal(SIGPIPE, SIG_IGN);
    if (m_signalFd < 0)
        return false;

    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        return false;
    m_slavePath = ::ptsname(m_master);
    m_keptSlave = ::open(m_slavePath.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_keptSlave < 0)
        return false;
    termios tio {};
    if (::tcgetattr(m_keptSlave, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B38400);
    ::cfsetospeed(&tio, B38400);
    if (::tcsetattr(m_keptSlave, TCSANOW, &tio) != 0)
        return false;
    return ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK) == 0;
}

bool PtyHost::startProgram(const std::vector<char *> &run)
{
    ::setenv("QT740_COM1", m_slavePath.constData(), 1);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    // The program gets the signal handling it would have had without us.
    sigset_t ours;
    sigemptyset(&ours);
    sigaddset(&ours, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attributes, &ours);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int failed
        = ::posix_spawnp(&m_child, run.front(), nullptr, &attributes, run.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        std::fprintf(stderr, "qt740sim: cannot start %s: %s\n", run.front(), std::strerror(failed));
        m_child = -1;
        return false;
    }
    return true;
}

int PtyHost::serve(VirtualLine &line, const MonotonicClock &clock)
{
    for (;;) {
        m_output.append(line.takeDue());
        writeOutput();

        // The panel opens its device exclusively. Our own kept descriptor holds the terminal
        // open, so a mark left by a program that ended without lifting it (one that crashed)
        // would make the kernel refuse every later opening to anyone but root; the mark is
        // lifted again as soon as we look. The panel's lock on the device still keeps a
        // second panel out.
        ::ioctl(m_keptSlave, TIOCNXCL);
        int timeout = int(kExclusionCheck.count());
        if (const auto due = line.nextDue()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - clock.now());
            timeout = int(std::clamp<long long>(wait.count(), 0, kExclusionCheck.count()));
        }
        pollfd fds[2] = { { m_master, short(POLLIN | (m_output.isEmpty() ? 0 : POLLOUT)), 0 },
            { m_signalFd, POLLIN, 0 } };
        if (::poll(fds, 2, timeout) < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "qt740sim: %s\n", std::strerror(errno));
            return 1;
        }
        int status = 0;
        if ((fds[1].revents & POLLIN) && takeSignals(&status))
            return status;
        if (fds[0].revents & POLLIN)
            readInput(line);
    }
}

void PtyHost::writeOutput()
{
    while (!m_output.isEmpty()) {
        const ssize_t written = ::write(m_master, m_output.constData(), size_t(m_output.size()));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                m_output.clear(); // nobody can take them
            return;
        }
        m_output.remove(0, qsizetype(written));
    }
}

void PtyHost::readInput(VirtualLine &line)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_master, buffer, sizeof buffer);
        if (got > 0) {
            line.receive(QByteArrayView(buffer, got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return;
    }
}

bool PtyHost::takeSignals(int *status)
{
    signalfd_siginfo info {};
    while (::read(m_signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
        if (info.ssi_signo == SIGCHLD) {
            int childStatus = 0;
            if (m_child > 0 && ::waitpid(m_child, &childStatus, WNOHANG) == m_child) {
                *status = exitStatusOf(childStatus);
                return true;
            }
        } else if (m_child > 0) {
            // The program decides when it ends; the controller serves it until then.
            ::kill(m_child, int(info.ssi_signo));
        } else {
            *status = 0;
            return true;
        }
    }
    return false;
}
