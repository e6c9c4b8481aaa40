// qt740sim: the virtual controller on a pseudo-terminal. Prints the device to map a COM number
// to (QT740_COM1=...) as its first line of output and serves until interrupted; with --run it
// starts a program attached to it on COM1 and ends with that program's exit status.

#include "clock.h"
#include "controllermodel.h"
#include "controlleroptions.h"
#include "transcript.h"
#include "virtualline.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// How often the exclusive opening of the device is lifted while nothing else happens.
constexpr std::chrono::milliseconds kExclusionCheck { 100 };

const char kUsage[]
    = "usage: qt740sim [OPTIONS] [--run PROGRAM [ARGS...]]\n"
      "  --axes N              axis count reported by CONTA? (default 4)\n"
      "  --idn TEXT            reply to *IDN? (default KORVEN,QT740,SIM,1.00)\n"
      "  --delay MS            every reply starts MS milliseconds after its line\n"
      "  --silent              never reply\n"
      "  --pieces              send each reply one character at a time\n"
      "  --piece-gap MS        time between the pieces (default 5)\n"
      "  --crlf                end replies with CR LF instead of CR\n"
      "  --no-stage AXIS       no stage attached to AXIS\n"
      "  --cw-limit AXIS:POS   CW limit sensor of AXIS at stage position POS\n"
      "  --ccw-limit AXIS:POS  CCW limit sensor of AXIS at stage position POS\n"
      "  --soft-cw AXIS:POS    CW soft limit of AXIS at counter value POS\n"
      "  --soft-ccw AXIS:POS   CCW soft limit of AXIS at counter value POS\n"
      "  --start AXIS:POS      AXIS starts at position POS\n"
      "  --transcript FILE     record every line received and reply sent in FILE\n"
      "  --run PROGRAM ARGS    run PROGRAM with QT740_COM1 set to the device, then end\n"
      "                        with its exit status\n";

struct Arguments
{
    ControllerOptions options;
    std::vector<char *> run; // the program and its arguments, null-terminated when set
};

bool parseArguments(int argc, char *argv[], Arguments *arguments)
{
    for (int i = 1; i < argc; ++i) {
        QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (argument == QLatin1String("--run")) {
            if (i + 1 >= argc) {
                std::fputs("qt740sim: --run needs a program\n", stderr);
                return false;
            }
            arguments->run.assign(argv + i + 1, argv + argc);
            arguments->run.push_back(nullptr);
            return true;
        }
        if (!argument.startsWith(QLatin1String("--"))) {
            std::fprintf(stderr, "qt740sim: unexpected argument %s\n", argv[i]);
            return false;
        }
        QString key = argument.mid(2);
        QString value;
        const qsizetype equals = key.indexOf(QLatin1Char('='));
        if (equals >= 0) {
            value = key.mid(equals + 1);
            key = key.left(equals);
        } else if (!ControllerOptions::isFlag(key)) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qt740sim: --%s needs a value\n", qPrintable(key));
                return false;
            }
            value = QString::fromLocal8Bit(argv[++i]);
        }
        QString error;
        if (!arguments->options.set(key, value, &error)) {
            std::fprintf(stderr, "qt740sim: --%s\n", qPrintable(error));
            return false;
        }
    }
    return true;
}

// The controller's side of the pair, and the device for the panel.
struct Pty
{
    int master = -1;
    int keptSlave = -1; // held so that the master never sees a hang-up between openings
    QByteArray slavePath;
};

bool openPty(Pty *pty)
{
    pty->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty->master < 0 || ::grantpt(pty->master) != 0 || ::unlockpt(pty->master) != 0)
        return false;
    pty->slavePath = ::ptsname(pty->master);
    pty->keptSlave = ::open(pty->slavePath.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty->keptSlave < 0)
        return false;
    termios tio {};
    if (::tcgetattr(pty->keptSlave, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B38400);
    ::cfsetospeed(&tio, B38400);
    if (::tcsetattr(pty->keptSlave, TCSANOW, &tio) != 0)
        return false;
    return ::fcntl(pty->master, F_SETFL, ::fcntl(pty->master, F_GETFL) | O_NONBLOCK) == 0;
}

pid_t startProgram(const std::vector<char *> &run, const QByteArray &device)
{
    ::setenv("QT740_COM1", device.constData(), 1);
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
    pid_t child = -1;
    const int failed
        = ::posix_spawnp(&child, run.front(), nullptr, &attributes, run.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        std::fprintf(stderr, "qt740sim: cannot start %s: %s\n", run.front(), std::strerror(failed));
        return -1;
    }
    return child;
}

int exitStatusOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    Arguments arguments;
    if (!parseArguments(argc, argv, &arguments)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::unique_ptr<Transcript> transcript;
    if (!arguments.options.transcriptPath.isEmpty()) {
        transcript = std::make_unique<Transcript>(arguments.options.transcriptPath);
        if (!transcript->isOpen()) {
            std::fprintf(stderr, "qt740sim: cannot write %s: %s\n",
                qPrintable(arguments.options.transcriptPath),
                qPrintable(transcript->errorString()));
            return 2;
        }
    }

    // Signals are taken in the poll loop, never in a handler.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGCHLD);
    sigaddset(&handled, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    const int signalFd = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    ::signal(SIGPIPE, SIG_IGN);

    Pty pty;
    if (signalFd < 0 || !openPty(&pty)) {
        std::fprintf(stderr, "qt740sim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return 2;
    }
    std::printf("%s\n", pty.slavePath.constData());
    std::fflush(stdout);

    const MonotonicClock &clock = SteadyClock::instance();
    ControllerModel model(arguments.options, clock);
    VirtualLine line(model, clock, transcript.get());

    pid_t child = -1;
    if (!arguments.run.empty()) {
        child = startProgram(arguments.run, pty.slavePath);
        if (child < 0)
            return 127;
    }

    QByteArray output; // reply bytes the pty could not take yet
    for (;;) {
        output.append(line.takeDue());
        while (!output.isEmpty()) {
            const ssize_t written = ::write(pty.master, output.constData(), size_t(output.size()));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    output.clear(); // nobody can take them
                break;
            }
            output.remove(0, qsizetype(written));
        }

        // The panel opens its device exclusively. Our own kept descriptor holds the terminal
        // open, so a mark left by a program that ended without lifting it (one that crashed)
        // would make the kernel refuse every later opening to anyone but root; the mark is
        // lifted again as soon as we look. The panel's lock on the device still keeps a
        // second panel out.
        ::ioctl(pty.keptSlave, TIOCNXCL);
        int timeout = int(kExclusionCheck.count());
        if (const auto due = line.nextDue()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - clock.now());
            timeout = int(std::clamp<long long>(wait.count(), 0, kExclusionCheck.count()));
        }
        pollfd fds[2] = { { pty.master, short(POLLIN | (output.isEmpty() ? 0 : POLLOUT)), 0 },
            { signalFd, POLLIN, 0 } };
        if (::poll(fds, 2, timeout) < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "qt740sim: %s\n", std::strerror(errno));
            return 1;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info {};
            while (::read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
                if (info.ssi_signo == SIGCHLD) {
                    int status = 0;
                    if (child > 0 && ::waitpid(child, &status, WNOHANG) == child)
                        return exitStatusOf(status);
                } else if (child > 0) {
                    // The program decides when it ends; the controller serves it until then.
                    ::kill(child, int(info.ssi_signo));
                } else {
                    return 0;
                }
            }
        }
        if (fds[0].revents & POLLIN) {
            char buffer[4096];
            for (;;) {
                const ssize_t got = ::read(pty.master, buffer, sizeof buffer);
                if (got > 0) {
                    line.receive(QByteArrayView(buffer, got));
                    continue;
                }
                if (got < 0 && errno == EINTR)
                    continue;
                break;
            }
        }
    }
}
