// The panel program's command line, run as a user runs it: --help and --version answer before
// anything else, Qt's own options are taken, anything else is refused with status 2.

#include "commandline.h"
#include "programrun.h"
#include "qt740version.h"

#include <QApplication>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <utility>
#include <vector>

namespace {

using Run = ProgramRun;

// The panel's environment: X11 without a display, so that a run which opens a window or a
// display at all fails, unless it is given -platform itself.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Nothing at COM1: a run that got as far as connecting would show a message box and wait.
    environment.insert(QStringLiteral("QT740_COM1"), QStringLiteral("/nonexistent/ttyQT740"));
    return environment;
}

Run runPanel(const QStringList &arguments)
{
    return runProgram(QStringLiteral(QT740_PANEL_BINARY), arguments, withoutDisplay());
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void answeredWithoutDisplay_data();
    void answeredWithoutDisplay();
    void refused_data();
    void refused();
    void qtOptionsAreTaken();
    void qtOptionTableMatchesQt_data();
    void qtOptionTableMatchesQt();
};

void TestCommandLine::answeredWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output"); // a pattern for the whole output
    const QString version = QStringLiteral("^qt740control ")
        + QRegularExpression::escape(QStringLiteral(QT740_VERSION)) + QStringLiteral("\n$");
    const QString help = QStringLiteral("^Usage: qt740control .*--help.*--version.*QT740_COM");
    QTest::newRow("--version") << QStringList { "--version" } << version;
    QTest::newRow("-v") << QStringList { "-v" } << version;
    QTest::newRow("--help") << QStringList { "--help" } << help;
    QTest::newRow("-h") << QStringList { "-h" } << help;
    QTest::newRow("--help among Qt's options")
        << QStringList { "-style", "Fusion", "--help" } << help;
    QTest::newRow("--version after an unknown option")
        << QStringList { "--bogus", "--version" } << version;
    // A Qt option holding the letters h and v is no -h or -v.
    QTest::newRow("Qt's -stylesheet and --version")
        << QStringList { "-stylesheet", "none.qss", "--version" } << version;
}

// The program answers and ends with status 0 before it opens a display, so these work where
// there is none.
void TestCommandLine::answeredWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    const Run run = runPanel(arguments);
    QCOMPARE(run.status, 0);
    const QRegularExpression pattern(output, QRegularExpression::DotMatchesEverythingOption);
    QVERIFY2(pattern.match(QString::fromLocal8Bit(run.output)).hasMatch(), run.output.constData());
    QVERIFY2(run.errors.isEmpty(), run.errors.constData());
}

void TestCommandLine::refused_data()
{
    QTest::addColumn<QStringList>("platform"); // empty: X11 without a display
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QStringList offscreen { "-platform", "offscreen" };
    const QStringList noDisplay;
    for (const auto &[suffix, platform] :
        { std::pair { "", offscreen }, std::pair { ", no display", noDisplay } }) {
        const auto row = [suffix = QByteArray(suffix)](const char *name) -> QTestData & {
            return QTest::newRow((name + suffix).constData());
        };
        row("unknown long option")
            << platform << QStringList { "--bogus" } << QStringLiteral("Unknown option 'bogus'");
        row("unknown short option")
            << platform << QStringList { "-x" } << QStringLiteral("Unknown option 'x'");
        row("an argument") << platform << QStringList { "COM2" }
                           << QStringLiteral("unexpected argument COM2");
        row("unknown option after Qt's")
            << platform << QStringList { "-style", "Fusion", "--port", "2" }
            << QStringLiteral("Unknown option 'port'");
        row("unknown option after a Qt option's joined value")
            << platform << QStringList { "-style=Fusion", "--bogus" }
            << QStringLiteral("Unknown option 'bogus'");
        row("Qt's option without its value") << platform << QStringList { "-style" }
                                             << QStringLiteral("Missing value after '-style'.");
        row("a joined value where Qt takes none")
            << platform << QStringList { "-platformtheme=none" }
            << QStringLiteral("Unknown option 'platformtheme'");
    }
    // Qt takes -display on X11 alone: elsewhere it is left over and refused once Qt has
    // taken its own options.
    QTest::newRow("an X11 option on another platform")
        << offscreen << QStringList { "-display", ":1" }
        << QStringLiteral("Unknown option 'display'");
}

// Refused before the window is created, with status 2: where there is no display as well
// (before Qt would end the program for the want of one), and on the offscreen platform, where
// only the command line can end the run.
void TestCommandLine::refused()
{
    QFETCH(QStringList, platform);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Run run = runPanel(platform + arguments);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.output.isEmpty(), run.output.constData());
    QVERIFY2(
        run.errors.contains(("qt740control: " + message).toLocal8Bit()), run.errors.constData());
    QVERIFY2(run.errors.contains("qt740control --help"), run.errors.constData());
}

// Qt's own options keep working: -platform replaces the missing display, -style is taken, and
// the panel goes on to connect to its controller.
void TestCommandLine::qtOptionsAreTaken()
{
    QTemporaryDir dir;
    const QString transcript = dir.filePath(QStringLiteral("line.txt"));
    QProcess process;
    QProcessEnvironment environment = withoutDisplay();
    environment.insert(
        QStringLiteral("QT740_COM1"), QStringLiteral("sim:transcript=") + transcript);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QT740_PANEL_BINARY),
        { QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-style"),
            QStringLiteral("Fusion") });
    QVERIFY(process.waitForStarted());
    const auto connected = [&] {
        QFile file(transcript);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(" < CONTA?\n");
    };
    QTRY_VERIFY_WITH_TIMEOUT(connected() || process.state() == QProcess::NotRunning, 10000);
    const QByteArray errors = process.readAllStandardError();
    QVERIFY2(process.state() == QProcess::Running, errors.constData());
    QVERIFY(connected());
    process.kill();
    process.waitForFinished();
}

void TestCommandLine::qtOptionTableMatchesQt_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("left");
    // Values Qt can take without a display, a file or a plugin.
    const QHash<QString, QString> values { { "platform", "offscreen" },
        { "platformpluginpath", "/nonexistent" }, { "qwindowgeometry", "100x100+0+0" },
        { "qwindowtitle", "title" }, { "style", "Fusion" }, { "qmljsdebugger", "port:0" } };
    const QString unknown = QStringLiteral("--not-a-qt-option");
    for (const CommandLine::QtOptionEntry &option : CommandLine::qtOptions()) {
        QStringList given { QLatin1Char('-') + option.name };
        if (option.value)
            given.append(values.value(option.name, QStringLiteral("value")));
        given.append(unknown);
        // On the offscreen platform the X11 platform's options are left to be refused.
        const QStringList left = option.x11 ? given : QStringList { unknown };
        QTest::addRow("%s", qPrintable(option.name)) << given << left;
    }
}

// The table of Qt's options the panel lets through holds what this Qt's QApplication takes out
// of the arguments, each with its value where the table says it has one.
void TestCommandLine::qtOptionTableMatchesQt()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, left);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationFilePath(),
        QStringList { QStringLiteral("--qt-arguments") } + given);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    QCOMPARE(out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), left);
}

namespace {

// The child of qtOptionTableMatchesQt: what QApplication leaves of the arguments after
// --qt-arguments, one a line.
int printLeftArguments(int argc, char *argv[])
{
    std::vector<char *> arguments { argv[0] };
    arguments.insert(arguments.end(), argv + 2, argv + argc);
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    QApplication app(count, arguments.data());
    const QStringList left = QCoreApplication::arguments().mid(1);
    for (const QString &argument : left)
        std::printf("%s\n", qPrintable(argument));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--qt-arguments") == 0)
        return printLeftArguments(argc, argv);
    QCoreApplication app(argc, argv);
    TestCommandLine test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_commandline.moc"
