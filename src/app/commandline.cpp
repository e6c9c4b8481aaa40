#include "commandline.h"

#include "qt740version.h"
#include "remoteaddress.h"

#include <QCommandLineParser>

#include <cstdio>
#include <iterator>
#include <string_view>

namespace {

const char kHelp[]
    = "Usage: qt740control [QT OPTIONS]\n"
      "The operator panel for QT740 and QT750 stage controllers on a serial port. It connects\n"
      "to the controller on COM1 as it starts; the port is chosen in the window.\n"
      "\n"
      "Options:\n"
      "  -h, --help       show this help and end\n"
      "  -v, --version    show the version and end\n"
      "  --remote[=NAME]  let scripts of this user operate the panel (qt740ctl, docs/remote.md)\n"
      "                   at its local endpoint, %s\n"
      "                   (NAME instead of qt740control; a NAME with a / is the socket's path)\n"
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

// The options Qt 6 takes from the command line, as QCoreApplication, QGuiApplication,
// QApplication and the X11 platform read them: each with one dash or two, its value in the next
// argument where it takes one, or after '=' where Qt reads that form as well.
struct QtOption
{
    const char *name;
    bool value; // in the next argument
    bool joinedValue; // "-name=VALUE"
};

constexpr QtOption kQtOptions[] = {
    { "qmljsdebugger", true, true },
    { "platform", true, false },
    { "platformpluginpath", true, false },
    { "platformtheme", true, false },
    { "plugin", true, false },
    { "qwindowgeometry", true, false },
    { "qwindowicon", true, false },
    { "qwindowtitle", true, false },
    { "reverse", false, false },
    { "session", true, false },
    { "style", true, true },
    { "stylesheet", true, true },
    { "testability", false, false },
    { "widgetcount", false, false },
    // X11's (kFirstX11Option on): on another platform Qt leaves them, and they are refused once
    // QApplication is made.
    { "display", true, false },
    { "geometry", true, false },
    { "icon", true, false },
    { "name", true, false },
    { "title", true, false },
    { "visual", true, false },
    { "nograb", false, false },
    { "dograb", false, false },
};

constexpr qsizetype kFirstX11Option = 14;
static_assert(std::string_view(kQtOptions[kFirstX11Option].name) == "display");

// The Qt option an argument is, nothing when it is none; *joined tells that its value came
// after '='.
const QtOption *qtOption(const QString &argument, bool *joined)
{
    if (!argument.startsWith(QLatin1Char('-')))
        return nullptr;
    const QString word = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    const qsizetype equals = word.indexOf(QLatin1Char('='));
    for (const QtOption &option : kQtOptions) {
        if (word == QLatin1String(option.name)) {
            *joined = false;
            return &option;
        }
        if (option.joinedValue && equals > 0 && word.left(equals) == QLatin1String(option.name)) {
            *joined = true;
            return &option;
        }
    }
    return nullptr;
}

bool isRemoteOption(const QString &argument)
{
    return argument == QLatin1String("--remote") || argument.startsWith(QLatin1String("--remote="));
}

QStringList withoutRemote(const QStringList &arguments)
{
    QStringList rest;
    for (const QString &argument : arguments) {
        if (!isRemoteOption(argument))
            rest.append(argument);
    }
    return rest;
}

std::optional<int> refuse(const QString &error)
{
    std::fprintf(stderr, "qt740control: %s\nTry 'qt740control --help' for the options.\n",
        qPrintable(error));
    return 2;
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
    parser.parse(withoutRemote(arguments));
    if (parser.isSet(helpOption())) {
        std::printf(kHelp, qPrintable(RemoteAddress::serverName()));
        return 0;
    }
    if (parser.isSet(versionOption())) {
        std::printf("qt740control %s\n", QT740_VERSION);
        return 0;
    }
    return std::nullopt;
}

std::optional<int> refuseUnknown(const QStringList &arguments)
{
    // What is left once Qt's options are taken out, as QApplication would leave it.
    QStringList rest { arguments.value(0) };
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        bool joined = false;
        const QtOption *option = qtOption(arguments.at(i), &joined);
        if (!option) {
            rest.append(arguments.at(i));
        } else if (option->value && !joined) {
            if (i + 1 == arguments.size())
                return refuse(QStringLiteral("Missing value after '%1'.").arg(arguments.at(i)));
            ++i;
        }
    }
    return refuseLeftOver(rest);
}

QList<QtOptionEntry> qtOptions()
{
    QList<QtOptionEntry> entries;
    for (qsizetype i = 0; i < qsizetype(std::size(kQtOptions)); ++i) {
        const QtOption &option = kQtOptions[i];
        entries.append({ QString::fromLatin1(option.name), option.value, i >= kFirstX11Option });
    }
    return entries;
}

std::optional<int> refuseLeftOver(const QStringList &arguments)
{
    QCommandLineParser parser;
    prepare(&parser);
    QString error;
    if (!parser.parse(withoutRemote(arguments)))
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error = QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first());
    if (error.isEmpty())
        return std::nullopt;
    return refuse(error);
}

std::optional<QString> remoteName(const QStringList &arguments)
{
    std::optional<QString> name;
    for (const QString &argument : arguments.mid(1)) {
        if (argument == QLatin1String("--remote"))
            name = QString::fromLatin1(RemoteAddress::kDefaultName);
        else if (argument.startsWith(QLatin1String("--remote=")))
            name = argument.mid(9);
    }
    return name;
}

} // namespace CommandLine
