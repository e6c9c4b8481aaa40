// qt740sim: the virtual controller on a pseudo-terminal. Prints the device to map a COM number
// to (QT740_COM1=...) as its first line of output and serves until interrupted; with --run it
// starts a program attached to it on COM1 and ends with that program's exit status.

#include "clock.h"
#include "controllermodel.h"
#include "controlleroptions.h"
#include "qt740version.h"
#include "transcript.h"
#include "virtualline.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHash>
#include <QString>
#include <QStringList>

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

struct Arguments
{
    ControllerOptions options;
    std::vector<char *> run; // the program and its arguments, null-terminated when set
};

// Where the program to run begins: the first "--run" that is not the value of an option.
int runIndex(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--run"))
            return i;
        if (argument == QLatin1String("--"))
            break;
        if (argument.startsWith(QLatin1String("--")) && !argument.contains(QLatin1Char('='))) {
            const QString key = argument.mid(2);
            if (ControllerOptions::isKnown(key) && !ControllerOptions::isFlag(key))
                ++i;
        }
    }
    return -1;
}

enum class Parsed { Run, Exit, Refused };

// Reads the options before --run; --help and --version are answered here.
Parsed parseArguments(int argc, char *argv[], Arguments *arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The virtual controller on a pseudo-terminal. Prints the device to map a COM number to\n"
        "(QT740_COM1=...) as its first line of output and serves until interrupted."));
    const QCommandLineOption help(
        { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("show this help"));
    const QCommandLineOption version(
        { QStringLiteral("v"), QStringLiteral("version") }, QStringLiteral("show the version"));
    parser.addOption(help);
    parser.addOption(version);
    for (const ControllerOptionKey &key : ControllerOptions::keys()) {
        parser.addOption(key.valueName
                ? QCommandLineOption(QLatin1String(key.key), QLatin1String(key.description),
                    QLatin1String(key.valueName))
                : QCommandLineOption(QLatin1String(key.key), QLatin1String(key.description)));
    }
    // Only for the help: the program and everything after it are taken before parsing.
    parser.addOption(QCommandLineOption(QStringLiteral("run"),
        QStringLiteral("run PROGRAM with QT740_COM1 set to the device, then end with its exit "
                       "status; everything after PROGRAM is its arguments"),
        QStringLiteral("PROGRAM [ARGS...]")));

    const int run = runIndex(argc, argv);
    QStringList options;
    for (int i = 0; i < (run < 0 ? argc : run); ++i)
        options.append(QString::fromLocal8Bit(argv[i]));
    if (!parser.parse(options)) {
        std::fprintf(stderr, "qt740sim: %s\n", qPrintable(parser.errorText()));
        return Parsed::Refused;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return Parsed::Exit;
    }
    if (parser.isSet(version)) {
        std::printf("qt740sim %s\n", QT740_VERSION);
        return Parsed::Exit;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "qt740sim: unexpected argument %s\n",
            qPrintable(parser.positionalArguments().constFirst()));
        return Parsed::Refused;
    }
    // In the order given, so that a later option overrides an earlier one of the same key.
    QHash<QString, qsizetype> taken;
    for (const QString &name : parser.optionNames()) {
        QString value;
        if (!ControllerOptions::isFlag(name))
            value = parser.values(name).value(taken[name]++);
        QString error;
        if (!arguments->options.set(name, value, &error)) {
            std::fprintf(stderr, "qt740sim: --%s\n", qPrintable(error));
            return Parsed::Refused;
        }
    }
    QString error;
    if (!arguments->options.check(&error)) {
        std::fprintf(stderr, "qt740sim: %s\n", qPrintable(error));
        return Parsed::Refused;
    }
    if (run >= 0) {
        if (run + 1 >= argc) {
            std::fputs("qt740sim: --run needs a program\n", stderr);
            return Parsed::Refused;
        }
        arguments->run.assign(argv + run + 1, argv + argc);
        arguments->run.push_back(nullptr);
    }
    return Parsed::Run;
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
    // The help names the program as it was started.
    QCoreApplication application(argc, argv);
    Arguments arguments;
    switch (parseArguments(argc, argv, &arguments)) {
    case Parsed::Run:
        break;
    case Parsed::Exit:
        return 0;
    case Parsed::Refused:
        std::fputs("Try 'qt740sim --help' for the options.\n", stderr);
        return 2;
    }
    std::unique_ptr<Transcript> transcript;
    if (!arguments.options.transcriptPath.isEmpty()) {
        transcript = std::make_unique<Transcript>(arguments.options.transcriptPath);
        // A FIFO is read by a program of its own, which may come later or never; the controller
        // serves without waiting for it.
        if (transcript->lacksReader()) {
            std::fprintf(stderr, "qt740sim: cannot write %s: %s; serving without a transcript\n",
                qPrintable(arguments.options.transcriptPath),
                qPrintable(transcript->errorString()));
            transcript.reset();
        } else if (!transcript->isOpen()) {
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
