// The virtual controller's options in both of their forms: the command line of qt740sim and the
// port map value "sim:OPTIONS", which must take and refuse the same things.

#include "portopening.h"
#include "programrun.h"
#include "qt740version.h"
#include "serialline.h"
#include "serialport.h"
#include "simport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using Run = ProgramRun;

Run runSim(const QStringList &arguments, const std::function<void()> &modifier = {})
{
    return runProgram(QStringLiteral(QT740_SIM_BINARY), arguments, {}, modifier);
}

// qt740sim with a shell on its device that writes each line and prints the first bytes of each
// reply in hex, one reply a line.
Run talkToSim(const QStringList &options, const QList<QByteArray> &lines, int replyBytes)
{
    QString talk = QStringLiteral("stty -F \"$QT740_COM1\" raw -echo; exec 3<>\"$QT740_COM1\"; ");
    for (const QByteArray &line : lines) {
        talk += QStringLiteral(
            "printf '%1\\r' >&3; head -c %2 <&3 | od -An -tx1 | tr -d ' \\n'; echo; ")
                    .arg(QString::fromLatin1(line))
                    .arg(replyBytes);
    }
    return runSim(options + QStringList { "--run", "sh", "-c", talk });
}

} // namespace

class TestSimCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void versionAndHelp_data();
    void versionAndHelp();
    void refusedInBothForms_data();
    void refusedInBothForms();
    void unwritableTranscriptEndsTheProgram_data();
    void unwritableTranscriptEndsTheProgram();
    void unwritableTranscriptOpensThePortWithAWarning_data();
    void unwritableTranscriptOpensThePortWithAWarning();
    void transcriptFailingLaterIsReported();
    void transcriptFifoWithoutReader();
    void identityAsGiven_data();
    void identityAsGiven();
    void identityThatIsNoUtf8IsRefused();

private:
    bool openSimPort(const QString &options);

    QTemporaryDir m_dir;

    SerialPort m_port;
};

void TestSimCommandLine::initTestCase()
{
    registerSimScheme();
}

void TestSimCommandLine::init()
{
    resetSimControllers();
}

void TestSimCommandLine::cleanup()
{
    m_port.close();
    qunsetenv("QT740_COM1");
}

bool TestSimCommandLine::openSimPort(const QString &options)
{
    m_port.close();
    return openMappedPort(m_port, QStringLiteral("sim:") + options);
}

void TestSimCommandLine::versionAndHelp_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output"); // a pattern for the whole output
    const QString version = QStringLiteral("^qt740sim ") + QRegularExpression::escape(QT740_VERSION)
        + QStringLiteral("\n$");
    QTest::newRow("--version") << QStringList { "--version" } << version;
    QTest::newRow("-v") << QStringList { "-v" } << version;
    QTest::newRow("--version after an option")
        << QStringList { "--axes", "2", "--version" } << version;
    QTest::newRow("--help")
        << QStringList { "--help" }
        << QStringLiteral("^Usage: .*qt740sim .*--axes <N> .*--silent .*--transcript <FILE> "
                          ".*--run <PROGRAM");
    QTest::newRow("-h") << QStringList { "-h" } << QStringLiteral("^Usage: .*--version");
}

// Both answer on standard output and end at once, before any pseudo-terminal is opened.
void TestSimCommandLine::versionAndHelp()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    const Run run = runSim(arguments);
    QCOMPARE(run.status, 0);
    const QRegularExpression pattern(output, QRegularExpression::DotMatchesEverythingOption);
    QVERIFY2(pattern.match(QString::fromLocal8Bit(run.output)).hasMatch(), run.output.constData());
    QVERIFY2(!run.output.contains("/dev/"), run.output.constData());
    QVERIFY2(run.errors.isEmpty(), run.errors.constData());
}

void TestSimCommandLine::refusedInBothForms_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("portOptions");
    QTest::addColumn<QString>("reason"); // in both messages, case aside

    QTest::newRow("unknown flag") << QStringList { "--volume" } << "volume"
                                  << "unknown option";
    QTest::newRow("unknown option with a value") << QStringList { "--volume=11" } << "volume=11"
                                                 << "unknown option";
    QTest::newRow("flag given a value") << QStringList { "--silent=yes" } << "silent=yes"
                                        << "(takes no|unexpected) value";
    QTest::newRow("other flag given a value") << QStringList { "--crlf=1" } << "crlf=1"
                                              << "(takes no|unexpected) value";
    QTest::newRow("option without its value") << QStringList { "--axes" } << "axes"
                                              << "(needs a|missing) value";
    QTest::newRow("start beyond the default four axes")
        << QStringList { "--start", "5:100" } << "start=5:100"
        << "axis 5 is beyond";
    QTest::newRow("start beyond a smaller count")
        << QStringList { "--start", "3:100", "--axes", "2" } << "start=3:100,axes=2"
        << "axis 3 is beyond the axis count 2";
    QTest::newRow("limit beyond the count")
        << QStringList { "--axes=1", "--cw-limit", "2:10" } << "axes=1,cw-limit=2:10"
        << "axis 2 is beyond";
    QTest::newRow("no axes, a stage option")
        << QStringList { "--axes", "0", "--no-stage", "1" } << "axes=0,no-stage=1"
        << "axis 1 is beyond the axis count 0";
}

// qt740sim ends with status 2 before it prints a device; the port does not open, with a warning.
void TestSimCommandLine::refusedInBothForms()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, portOptions);
    QFETCH(QString, reason);
    const QRegularExpression pattern(reason, QRegularExpression::CaseInsensitiveOption);

    const Run run = runSim(arguments);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.output.isEmpty(), run.output.constData());
    QVERIFY2(pattern.match(QString::fromLocal8Bit(run.errors)).hasMatch(), run.errors.constData());
    QVERIFY2(run.errors.startsWith("qt740sim: "), run.errors.constData());

    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^sim:") + QRegularExpression::escape(portOptions)
                + QStringLiteral(": .*") + reason,
            QRegularExpression::CaseInsensitiveOption));
    QVERIFY(!openSimPort(portOptions));
}

void TestSimCommandLine::unwritableTranscriptEndsTheProgram_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder")
        << QStringLiteral("/nonexistent/transcript") << QStringLiteral("No such file");
    QTest::newRow("full device") << QStringLiteral("/dev/full") << QStringLiteral("No space left");
}

void TestSimCommandLine::unwritableTranscriptEndsTheProgram()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    const Run run = runSim({ QStringLiteral("--transcript"), path });
    QCOMPARE(run.status, 2);
    QVERIFY2(run.output.isEmpty(), run.output.constData());
    QVERIFY2(
        run.errors.contains(QStringLiteral("cannot write %1: %2").arg(path, reason).toLocal8Bit()),
        run.errors.constData());
}

void TestSimCommandLine::unwritableTranscriptOpensThePortWithAWarning_data()
{
    unwritableTranscriptEndsTheProgram_data();
    // Opening it to write would wait for a reader that may never come.
    const QString fifo = m_dir.filePath(QStringLiteral("unread"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QTest::newRow("FIFO without a reader") << fifo << QStringLiteral("a FIFO that nobody reads");
}

// The controller works without its record; the warning names the file and the reason.
void TestSimCommandLine::unwritableTranscriptOpensThePortWithAWarning()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^sim:transcript=%1,axes=2: cannot write the transcript "
                                          "%1: %2")
                               .arg(QRegularExpression::escape(path), reason)));
    QVERIFY(openSimPort(QStringLiteral("transcript=%1,axes=2").arg(path)));
    QByteArray reply;
    QVERIFY(sendLine(m_port, "CONTA?"));
    QVERIFY(receiveReply(m_port, &reply));
    QCOMPARE(reply, QByteArray("2\r"));
}

// A file that stops taking entries while the controller serves (here: a file size limit) is
// reported once on standard error, and the controller serves on.
void TestSimCommandLine::transcriptFailingLaterIsReported()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.txt"));
    // Each exchange adds two entries of about 20 bytes: the limit is reached on the third.
    const QString talk = QStringLiteral(
        "stty -F \"$QT740_COM1\" raw -echo; exec 3<>\"$QT740_COM1\"; "
        "for i in 1 2 3 4 5 6; do printf 'CONTA?\\r' >&3; head -c 2 <&3 | od -An -c | "
        "tr -d ' \\n'; done; echo");
    const Run run = runSim({ QStringLiteral("--transcript"), path, QStringLiteral("--run"),
                               QStringLiteral("sh"), QStringLiteral("-c"), talk },
        [] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit { 100, 100 };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    QCOMPARE(run.status, 0);
    const QList<QByteArray> lines = run.output.split('\n');
    QVERIFY2(lines.size() >= 2, run.output.constData());
    // Every exchange was answered.
    QCOMPARE(lines.at(1), QByteArray("4\\r").repeated(6));
    QCOMPARE(run.errors.count("cannot write the transcript " + path.toLocal8Bit()), 1);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.size() <= 100);
    QVERIFY(file.readAll().contains(" < CONTA?\n"));
}

// qt740sim serves at once without its transcript and says so in one line: a FIFO's reader is a
// program of its own, which may come later or never.
void TestSimCommandLine::transcriptFifoWithoutReader()
{
    const QString fifo = m_dir.filePath(QStringLiteral("unread-by-qt740sim"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const Run run = talkToSim({ QStringLiteral("--transcript"), fifo }, { "CONTA?" }, 2);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.output.split('\n').value(1), QByteArray("340d")); // "4\r"
    QCOMPARE(run.errors,
        QStringLiteral("qt740sim: cannot write %1: a FIFO that nobody reads; serving without a "
                       "transcript\n")
            .arg(fifo)
            .toLocal8Bit());
}

void TestSimCommandLine::identityAsGiven_data()
{
    QTest::addColumn<QString>("identity");
    QTest::newRow("ASCII") << QStringLiteral("KORVEN,QT740,X,2.00");
    QTest::newRow("Japanese") << QStringLiteral("日本");
    QTest::newRow("a Latin-1 letter") << QStringLiteral("KORVEN,QT740,Café");
    QTest::newRow("beyond the first plane") << QStringLiteral("KORVEN,\U0001F600");
}

// The identity reply is the UTF-8 of the text given, in both forms; nothing becomes '?'.
void TestSimCommandLine::identityAsGiven()
{
    QFETCH(QString, identity);
    const QByteArray bytes = identity.toUtf8() + '\r';
    const Run run
        = talkToSim({ QStringLiteral("--idn"), identity }, { "*IDN?" }, int(bytes.size()));
    QCOMPARE(run.status, 0);
    QCOMPARE(run.output.split('\n').value(1), bytes.toHex());

    QVERIFY(openSimPort(QStringLiteral("axes=2,idn=") + identity));
    QByteArray reply;
    QVERIFY(sendLine(m_port, "*IDN?"));
    QVERIFY(receiveReply(m_port, &reply));
    QCOMPARE(reply, bytes);
}

// Bytes that are no UTF-8 cannot be sent as they were given: refused, never changed.
void TestSimCommandLine::identityThatIsNoUtf8IsRefused()
{
    // A Latin-1 "é", as a shell in a Latin-1 locale passes it.
    const Run run = runProgram(QStringLiteral("sh"),
        { QStringLiteral("-c"), QStringLiteral("exec \"$0\" --idn \"$(printf 'Caf\\351')\""),
            QStringLiteral(QT740_SIM_BINARY) });
    QCOMPARE(run.status, 2);
    QVERIFY2(run.output.isEmpty(), run.output.constData());
    QVERIFY2(run.errors.startsWith("qt740sim: --idn: the identity must be UTF-8 text"),
        run.errors.constData());

    qputenv("QT740_COM1", "sim:idn=Caf\xE9");
    m_port.setPortNumber(1);
    m_port.setLineFormat(QStringLiteral("38400,N,8,1"));
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral(": idn: the identity must be UTF-8 text")));
    QVERIFY(!m_port.open());
}

QTEST_GUILESS_MAIN(TestSimCommandLine)
#include "tst_simcommandline.moc"
