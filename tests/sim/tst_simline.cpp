/*
 * Runs the simulated controller behind a SerialPort and checks what the host sees: reply timing,
 * how bytes are split, reopening, the transcript and exit codes. Many tests run each row twice,
 * once against the qt740sim executable on its pseudo-terminal and once against the in-process
 * controller. attach() hides that difference, so most test bodies only deal with m_port through
 * sendLine(), receiveReply() and exchange(). The "sim" scheme is registered once before the first
 * test, and cleanup() closes the port before it stops the program.
 */
#include "portopening.h"
#include "serialline.h"
#include "serialport.h"
#include "simport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Held without a line end, because the expected replies add CR or CR LF and the transcript shows
// neither. It is 21 characters long, so a reply with its CR is 22 bytes.
const QByteArray kIdentity = "KORVEN,QT740,SIM,1.00";

// qt740sim on its pseudo-terminal, as a user starts it.
class SimProgram
{
public:
    // Takes the first line the program prints as the device path. If the program does not start or
    // prints nothing within 5 s, m_device stays empty, which attach() turns into a failure.
    explicit SimProgram(const QStringList &arguments)
    {
        m_process.setProgram(QStringLiteral(QT740_SIM_BINARY));
        m_process.setArguments(arguments);
        m_process.start();
        if (m_process.waitForStarted() && m_process.waitForReadyRead(5000))
            m_device = QString::fromLocal8Bit(m_process.readLine().trimmed());
    }
    // Asks a running program to end and gives it up to 5 s, so that its pseudo-terminal is
    // normally gone before the next test starts one.
    ~SimProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
    }
    QString device() const { return m_device; }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QString m_device;
};

// The options "key=value" and "flag" as qt740sim takes them.
QStringList programArguments(const QStringList &options)
{
    // "delay=300" becomes the two arguments "--delay" and "300", while "silent" becomes "--silent"
    // alone.
    QStringList arguments;
    for (const QString &option : options) {
        // Only the first '=' splits, so a value may contain more of them. For a flag this is -1,
        // and left(-1) then gives the whole string.
        const qsizetype equals = option.indexOf(QLatin1Char('='));
        arguments << QStringLiteral("--") + option.left(equals);
        if (equals >= 0)
            arguments << option.mid(equals + 1);
    }
    return arguments;
}

// The monotonic clock is shared by all processes on the machine, so these values can be compared
// with the stamps that the separate program writes to its transcript.
double monotonicSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Counts only the time the calling thread spends running. A sleeping wait adds next to nothing to
// it, and work done on other threads does not show.
double threadCpuSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

// The virtual controller on both of its lines, through the panel's own port and exchanges: the
// qt740sim program on a real pseudo-terminal ("pty") and the in-process port map value "sim".
class TestSimLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void lineOptions_data();
    void lineOptions();
    void piecesArriveInPieces_data();
    void piecesArriveInPieces();
    void reopenedPortFindsTheController_data();
    void reopenedPortFindsTheController();
    void transcriptRecordsTheLine_data();
    void transcriptRecordsTheLine();
    void replyWaitSleepsUntilTheReplyIsDue_data();
    void replyWaitSleepsUntilTheReplyIsDue();
    void runEndsWithTheProgramsStatus_data();
    void runEndsWithTheProgramsStatus();
    void badOptionsAreRefused();

private:
    void addTransportRows(const char *name, const QStringList &options);
    // Attaches COM1 to the controller with these options over the transport and opens it.
    bool attach(const QString &transport, const QStringList &options);
    bool exchange(const QByteArray &query, QByteArray *reply);

    // Stays null on the "sim" transport. On "pty" it has to live as long as the port is used,
    // since it owns the process behind the terminal.
    std::unique_ptr<SimProgram> m_program;
    SerialPort m_port;
};

void TestSimLine::initTestCase()
{
    registerSimScheme();
    registerSimScheme(); // a second registration changes nothing
}

void TestSimLine::init()
{
    // An in-process controller outlives the closing of its port, which
    // reopenedPortFindsTheController() relies on. Without the reset, a moved axis could show up in
    // a later test.
    resetSimControllers();
}

void TestSimLine::cleanup()
{
    // The port lets go of the terminal while the program still holds the other end, and only then
    // is the program stopped.
    m_port.close();
    m_program.reset();
    qunsetenv("QT740_COM1");
}

bool TestSimLine::attach(const QString &transport, const QStringList &options)
{
    // Needed when one test attaches several times, as badOptionsAreRefused() does.
    m_port.close();
    if (transport == QLatin1String("pty")) {
        m_program = std::make_unique<SimProgram>(programArguments(options));
        if (m_program->device().isEmpty())
            return false;
        return openMappedPort(m_port, m_program->device());
    }
    // The options { "pieces", "piece-gap=25" } give "sim:pieces,piece-gap=25"; without options the
    // value is the bare "sim".
    return openMappedPort(m_port,
        options.isEmpty() ? QStringLiteral("sim") : QStringLiteral("sim:") + options.join(','));
}

bool TestSimLine::exchange(const QByteArray &query, QByteArray *reply)
{
    // A failed send skips the wait for a reply. False can also mean an incomplete reply, and then
    // the bytes that did arrive are still in *reply, as the "crlf" row of lineOptions() shows.
    return sendLine(m_port, query) && receiveReply(m_port, reply);
}

void TestSimLine::addTransportRows(const char *name, const QStringList &options)
{
    // The transport leads the row name, so "pieces" gives the rows "pty pieces" and "sim pieces".
    for (const char *transport : { "pty", "sim" }) {
        QTest::addRow("%s %s", transport, name) << QString::fromLatin1(transport) << options;
    }
}

void TestSimLine::lineOptions_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");
    struct Case
    {
        const char *name;
        QStringList options;
        bool complete;
        QByteArray reply;
        int minMs;
        int maxMs;
    };
    // The time bounds leave slack around the nominal value. "crlf in pieces" needs 21 gaps of 25
    // ms before the CR, 525 ms, and its upper bound of 995 ms stays below the 1000 ms after which
    // an unanswered wait gives up.
    const Case cases[] = {
        { "plain", {}, true, kIdentity + '\r', 0, 400 },
        { "delay", { "delay=300" }, true, kIdentity + '\r', 290, 800 },
        // 22 characters, 21 gaps of 20 ms.
        { "pieces", { "pieces", "piece-gap=20" }, true, kIdentity + '\r', 400, 950 },
        // The line feed comes with the CR, so the reply does not end in CR: the wait runs out.
        { "crlf", { "crlf" }, false, kIdentity + "\r\n", 1000, 1500 },
        // In pieces the CR comes alone and completes the reply; the line feed is left behind.
        { "crlf in pieces", { "crlf", "pieces", "piece-gap=25" }, true, kIdentity + '\r', 500,
            995 },
        { "silent", { "silent" }, false, QByteArray(), 1000, 1500 },
        { "delay beyond the wait", { "delay=1300" }, false, QByteArray(), 1000, 1500 },
    };
    for (const Case &entry : cases) {
        for (const char *transport : { "pty", "sim" }) {
            QTest::addRow("%s %s", transport, entry.name)
                << QString::fromLatin1(transport) << entry.options << entry.complete << entry.reply
                << entry.minMs << entry.maxMs;
        }
    }
}

void TestSimLine::lineOptions()
{
    QFETCH(QString, transport);
    QFETCH(QStringList, options);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    QVERIFY(attach(transport, options));
    QVERIFY(sendLine(m_port, "*IDN?"));
    // Started only after the query is sent, so the controller may already be counting its delay.
    // That is why "delay=300" is accepted from 290 ms on.
    QElapsedTimer timer;
    timer.start();
    QByteArray reply;
    QTEST(receiveReply(m_port, &reply), "complete");
    const qint64 elapsed = timer.elapsed();
    // Compared for incomplete replies too: the "crlf" row expects a false result together with the
    // full text.
    QTEST(reply, "reply");
    QVERIFY2(elapsed >= minMs && elapsed <= maxMs, qPrintable(QString::number(elapsed)));
}

void TestSimLine::piecesArriveInPieces_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QStringList>("options");
    addTransportRows("pieces", { QStringLiteral("pieces"), QStringLiteral("piece-gap=25") });
}

void TestSimLine::piecesArriveInPieces()
{
    QFETCH(QString, transport);
    QFETCH(QStringList, options);
    QVERIFY(attach(transport, options));
    QVERIFY(sendLine(m_port, "CONTA?"));
    QByteArray bytes;
    QList<QByteArray> reads;
    // One deadline for the whole loop, not for each wait. The port is read directly here because
    // receiveReply() would join the pieces and hide where one read ended.
    const QDeadlineTimer deadline(2s);
    while (!bytes.endsWith('\r') && !deadline.hasExpired()) {
        QVERIFY(m_port.waitForInput(deadline));
        QByteArray piece;
        QVERIFY(m_port.readAll(&piece));
        // A wake-up that brings no bytes is not a piece and must not add an entry to the list.
        if (!piece.isEmpty())
            reads << piece;
        bytes += piece;
    }
    QCOMPARE(bytes, QByteArray("4\r"));
    QCOMPARE(reads, (QList<QByteArray> { "4", "\r" }));
}

void TestSimLine::reopenedPortFindsTheController_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QStringList>("options");
    addTransportRows("four axes", {});
    addTransportRows(
        "two axes with a delay", { QStringLiteral("axes=2"), QStringLiteral("delay=20") });
}

void TestSimLine::reopenedPortFindsTheController()
{
    QFETCH(QString, transport);
    QFETCH(QStringList, options);
    QVERIFY(attach(transport, options));
    QByteArray reply;
    QVERIFY(exchange("CONTA?", &reply));
    // Kept for comparison after the reopening, because the rows have different axis counts.
    const QByteArray axes = reply;
    // The axis starts at 0, so 150 pulses CCW leave it at -150. A position other than 0 is needed
    // to tell this controller from a fresh one later.
    QVERIFY(sendLine(
        m_port, "Axis2:Unit 0:Selsp 0:LSpeed0 100:Rate0 0:FSpeed0 10000:Pulse 150:Go CCW"));
    // Repeats the query until the answer is "0", so that the position is not read while the axis
    // still moves.
    QTRY_VERIFY(exchange("MotionAll?", &reply) && reply == "0\r");
    QVERIFY(exchange("Axis2:Position?", &reply));
    QCOMPARE(reply, QByteArray("-150\r"));

    // A port switch: the port is closed and opened again, as the connection does.
    m_port.close();
    QVERIFY(!m_port.isOpen());
    if (transport == QLatin1String("pty")) {
        // A program that ended without lifting its exclusive mode (one that crashed) leaves
        // the mark on the terminal, which the controller holds open: the kernel would then
        // refuse every later opening to anyone but root.
        const QByteArray device = m_program->device().toLocal8Bit();
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test, and
        // O_CLOEXEC keeps the descriptor out of child processes.
        const auto openDevice = [&device] {
            return ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        };
        const int crashed = openDevice();
        QVERIFY(crashed >= 0);
        QCOMPARE(::ioctl(crashed, TIOCEXCL), 0);
        ::close(crashed);
        const int probe = openDevice();
        QVERIFY(probe >= 0);
        // Gives 0 without the mark, nonzero with it, and -1 when the query itself fails, so a
        // failed ioctl cannot pass for a lifted mark.
        const auto exclusive = [probe] {
            int mark = -1;
            return ::ioctl(probe, TIOCGEXCL, &mark) == 0 ? mark : -1;
        };
        // Nothing on the test's side lifts the mark, so it can only go away through the
        // controller's end. The probe stays open meanwhile, and polling needs no further opening.
        QTRY_COMPARE(exclusive(), 0);
        ::close(probe);
    }
    QVERIFY(m_port.open());
    QVERIFY(exchange("*IDN?", &reply));
    QCOMPARE(reply, kIdentity + '\r');
    QVERIFY(exchange("CONTA?", &reply));
    QCOMPARE(reply, axes);
    // The same controller: its axis is where it was left.
    QVERIFY(exchange("Axis2:Position?", &reply));
    QCOMPARE(reply, QByteArray("-150\r"));
}

void TestSimLine::transcriptRecordsTheLine_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QStringList>("options");
    addTransportRows("plain", {});
    addTransportRows("pieces and CR LF",
        { QStringLiteral("pieces"), QStringLiteral("piece-gap=2"), QStringLiteral("crlf") });
}

void TestSimLine::transcriptRecordsTheLine()
{
    QFETCH(QString, transport);
    QFETCH(QStringList, options);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.txt"));
    // Taken before the controller exists, so it is a lower bound for every stamp.
    const double before = monotonicSeconds();
    QVERIFY(attach(transport, options << QStringLiteral("transcript=") + path));
    // Whether a reply ended in CR is the panel's business; the transcript records the line.
    QByteArray reply;
    exchange("*IDN?", &reply);
    // Sends a backslash followed by the byte 0x01. The transcript doubles the backslash and writes
    // the byte as \x01. The line gets a "!" entry and no reply, so there is nothing to receive.
    QVERIFY(sendLine(m_port, "Axis1:Go\\\x01"));
    exchange("CONTA?", &reply);

    const QList<QByteArray> expected = {
        "< *IDN?",
        "> " + kIdentity,
        "< Axis1:Go\\\\\\x01",
        "! Axis1:Go\\\\\\x01",
        "< CONTA?",
        "> 4",
    };
    QList<QByteArray> entries;
    // The lambda reads the file anew at each try, since the last entries may be written after the
    // reply has arrived. It accepts too many entries as well, and the exact count below then
    // catches them.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            entries = file.readAll().split('\n');
            entries.removeAll(QByteArray());
            return entries.size() >= expected.size();
        }(),
        5000);
    QCOMPARE(entries.size(), expected.size());
    const QRegularExpression form(QStringLiteral("^(\\d+\\.\\d{6}) (.*)$"));
    // Moves up with each entry, so stamps may be equal but never go back. The millisecond allows
    // for rounding.
    double previous = before - 0.001;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QRegularExpressionMatch match = form.match(QString::fromLatin1(entries.at(i)));
        QVERIFY2(match.hasMatch(), entries.at(i).constData());
        QCOMPARE(match.captured(2).toLatin1(), expected.at(i));
        // Stamped on the monotonic clock, in order.
        const double stamp = match.captured(1).toDouble();
        QVERIFY2(
            stamp >= previous && stamp <= monotonicSeconds() + 0.001, entries.at(i).constData());
        previous = stamp;
    }
}

void TestSimLine::replyWaitSleepsUntilTheReplyIsDue_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");
    QTest::newRow("reply after 200 ms") << QStringList { "delay=200" } << true << 200 << 350;
    QTest::newRow("no reply") << QStringList { "silent" } << false << 1000 << 1100;
    // The reply "4" and CR is two pieces with one gap, hence 100 ms.
    QTest::newRow("pieces") << QStringList { "pieces", "piece-gap=100" } << true << 100 << 250;
}

// The in-process port blocks like a real one: the wait costs no CPU and ends when the reply
// is due, not a polling interval later.
void TestSimLine::replyWaitSleepsUntilTheReplyIsDue()
{
    QFETCH(QStringList, options);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    QVERIFY(attach(QStringLiteral("sim"), options));
    QVERIFY(sendLine(m_port, "CONTA?"));
    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    QByteArray reply;
    QTEST(receiveReply(m_port, &reply), "complete");
    const qint64 elapsed = timer.elapsed();
    const double cpu = threadCpuSeconds() - cpuBefore;
    QVERIFY2(elapsed >= minMs && elapsed <= maxMs, qPrintable(QString::number(elapsed)));
    // A loop spinning through the 200 ms row would use about 0.2 s, four times this limit.
    QVERIFY2(cpu < 0.05, qPrintable(QStringLiteral("%1 s of CPU").arg(cpu)));
}

void TestSimLine::runEndsWithTheProgramsStatus_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("status");
    QTest::newRow("success") << QStringLiteral("exit 0") << 0;
    QTest::newRow("failure 3") << QStringLiteral("exit 3") << 3;
    QTest::newRow("failure 42") << QStringLiteral("exit 42") << 42;
    // The shell kills itself, and the expected status follows the shell convention of 128 plus the
    // signal number, here 143.
    QTest::newRow("killed by SIGTERM") << QStringLiteral("kill -TERM $$") << 128 + 15;
}

void TestSimLine::runEndsWithTheProgramsStatus()
{
    QFETCH(QString, script);
    QProcess process;
    // The program talks to the controller on COM1 before it ends.
    const QString talk
        = QStringLiteral("printf '%s\\n' \"$QT740_COM1\"; stty -F \"$QT740_COM1\" raw -echo; "
                         "exec 3<>\"$QT740_COM1\"; printf 'CONTA?\\r' >&3; "
                         "head -c 2 <&3 | od -An -c | tr -d ' \\n'; echo; ");
    // The script sets the terminal raw so that the CR passes unchanged, sends the query on
    // descriptor 3 and reads exactly two bytes. od prints the CR as the two characters \r, so
    // three axes show up as the text 3\r.
    process.start(QStringLiteral(QT740_SIM_BINARY),
        { QStringLiteral("--axes"), QStringLiteral("3"), QStringLiteral("--run"),
            QStringLiteral("sh"), QStringLiteral("-c"), talk + script });
    QVERIFY(process.waitForFinished(10000));
    // Holds in the SIGTERM row too: only the shell dies by the signal, while the simulator exits
    // by itself and passes the status on.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QTEST(process.exitCode(), "status");
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    QVERIFY(lines.size() >= 3);
    QVERIFY2(lines.at(0).startsWith("/dev/"), lines.at(0).constData());
    QCOMPARE(lines.at(1), lines.at(0)); // QT740_COM1 is the device it printed
    QCOMPARE(lines.at(2), QByteArray("3\\r"));
}

void TestSimLine::badOptionsAreRefused()
{
    for (const QStringList &options :
        { QStringList { "axes=99" }, QStringList { "delay=soon" }, QStringList { "cw-limit=1" },
            QStringList { "volume=11" }, QStringList { "no-stage=0" } }) {
        // Has to come before attach(), and is needed once per round because it covers a single
        // message. The test fails if the warning does not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^sim:")));
        QVERIFY2(!attach(QStringLiteral("sim"), options), qPrintable(options.join(',')));
        QProcess process;
        process.start(QStringLiteral(QT740_SIM_BINARY), programArguments(options));
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitCode(), 2);
        // Nothing may be printed, since a caller takes the first line as the device.
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestSimLine)
#include "tst_simline.moc"
