#include "commandline.h"

#include <QCommandLineParser>

#include <cstdio>

namespace {

const char kHelp[]
    = "Usage: qt740control [QT OPTIONS]\n"
      "The operator panel for QT740 and QT750 stage controllers on a serial port. It connects\n"
      "to the controller on COM1 as it starts; the port is chosen in the window.\n"
      "\n"
      "Options:\n"
      "  -h, --help     show this help and end\n"
      "  -v, --version  show the version and end\n"
      "\n"
      "Qt's own options are taken as well, for example -platform offscreen, -style Fusion,\n"
      "-display :1.\n"
      "\n"
      "Environment:\n"
      "  QT740_COM<n>   the device that COM n opens (default: the machine's n-th serial\n"
      "                 port); \"sim\" or \"sim:OPTIONS\" opens the virtual controller in the\n"
      "                 program\n"
      "  QT740_TRACE    a file that receives every exchange on the line\n";

const QCommandLineOption &helpOption()
{
    static const QCommandLineOption option(
        { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("show this help"));
    return option;
}

const QCommandLineOption &versionOption()
{
    static const QCommandLineOption option(
        { QStringLiteral("v"), QStringLiteral("version") }, QStringLiteral("show the version"));
    return option;
}

// Long options only: Qt's options are words after one dash ("-stylesheet"), which as compacted
// one-letter options would read as -h and -v.
void prepare(QCommandLineParser *parser)
{
    parser->setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser->addOption(helpOption());
    parser->addOption(versionOption());
}

} // namespace

namespace CommandLine {

std::optional<int> answerHelpOrVersion(const QStringList &arguments)
{
    QCommandLineParser parser;
    prepare(&parser);
    // Qt's options are still among the arguments and are unknown here: only the two answers
    // are looked for; the rest waits for refuseLeftOver().
    parser.parse(arguments);
    if (parser.isSet(helpOption())) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (parser.isSet(versionOption())) {
        std::printf("qt740control %s\n", QT740_VERSION);
        return 0;
    }
    return std::nullopt;
}

std::optional<int> refuseLeftOver(const QStringList &arguments)
{
    QCommandLineParser parser;
    prepare(&parser);
    QString error;
    if (!parser.parse(arguments))
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error = QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first());
    if (error.isEmpty())
        return std::nullopt;
    std::fprintf(stderr, "qt740control: %s\nTry 'qt740control --help' for the options.\n",
        qPrintable(error));
    return 2;
}

} // namespace CommandLine
