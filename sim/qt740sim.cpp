// qt740sim: the virtual controller on a pseudo-terminal. Prints the device to map a COM number
// to (QT740_COM1=...) as its first line of output and serves until interrupted; with --run it
// starts a program attached to it on COM1 and ends with that program's exit status.

#include "clock.h"
#include "controllermodel.h"
#include "controlleroptions.h"
#include "ptyhost.h"
#include "qt740version.h"
#include "transcript.h"
#include "virtualline.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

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

    PtyHost host;
    if (!host.open()) {
        std::fprintf(stderr, "qt740sim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return 2;
    }
    std::printf("%s\n", host.devicePath().constData());
    std::fflush(stdout);

    const MonotonicClock &clock = SteadyClock::instance();
    ControllerModel model(arguments.options, clock);
    VirtualLine line(model, clock, transcript.get());
    if (!arguments.run.empty() && !host.startProgram(arguments.run))
        return 127;
    return host.serve(line, clock);
}
