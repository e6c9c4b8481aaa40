#include "panelfixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <memory>

using namespace std::chrono_literals;

namespace {

using Lines = QList<QByteArray>;

const QByteArray kProfile = ":Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000";

double monotonicSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The refresh of axis 1 at rest: SB3, SB1 and the position.
Lines restingRefresh()
{
    return { "> Axis1:SB3?", "< 1", "> Axis1:SB1?", "< 0", "> Axis1:Position?", "< 0" };
}

// What the panel writes on standard error meanwhile, line by line.
class StandardErrorCapture
{
public:
    StandardErrorCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StandardErrorCapture() { end(); }

    // The lines written so far that contain the word; ends the capture.
    QStringList lines(const QString &word)
    {
        end();
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll()).split(QLatin1Char('\n')).filter(word);
    }

private:
    void end()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

// QT740_TRACE=FILE: every exchange of the panel, one entry a line, as it happens.
class TestTrace : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void connectionAndRefresh();
    void stepWait();
    void replyWaitRunsOut();
    void longLineTextIsCut_data();
    void longLineTextIsCut();
    void traceFileThatCannotBeOpened_data();
    void traceFileThatCannotBeOpened();
    void stalledReaderHoldsNoStop_data();
    void stalledReaderHoldsNoStop();
    void readerGoneEndsTheTrace();

private:
    void openWindow();
    // The entries written since the last call, without their time stamps; checks the stamps.
    Lines newEntries();
    // The same for a trace on a FIFO or a terminal: the whole entries its reader can read now.
    Lines newEntries(int reader);
    Lines withoutStamps(const Lines &lines);
    QString makeFifo(const QString &name);
    void clickAxis()
    {
        QTest::mouseClick(
            m_panel->control<QPushButton>(QStringLiteral("optAxis_0")), Qt::LeftButton);
    }

    QTemporaryDir m_dir;
    QString m_tracePath;
    QByteArray m_unread; // read from a FIFO, not yet a whole entry
    qsizetype m_seen = 0;
    double m_lastStamp = 0;
    double m_openedAt = 0;
    std::unique_ptr<PanelFixture> m_panel;
};

void TestTrace::init()
{
    m_panel = std::make_unique<PanelFixture>();
    QVERIFY(m_panel->peer().isValid());
    m_tracePath = m_dir.filePath(QStringLiteral("line.txt"));
    qputenv("QT740_TRACE", QFile::encodeName(m_tracePath));
    m_seen = 0;
    m_lastStamp = 0;
    m_unread.clear();
}

void TestTrace::cleanup()
{
    m_panel.reset();
    qunsetenv("QT740_TRACE");
}

void TestTrace::openWindow()
{
    m_openedAt = monotonicSeconds();
    QVERIFY(m_panel->showWindow());
    QCOMPARE(m_panel->messages().texts, QList<QString>());
}

Lines TestTrace::newEntries()
{
    QFile file(m_tracePath);
    if (!file.open(QIODevice::ReadOnly))
        return { "no trace file" };
    const Lines all = file.readAll().split('\n');
    // The last piece is what follows the final line feed: nothing, as every entry is whole.
    Lines entries = withoutStamps(all.mid(m_seen, all.size() - 1 - m_seen));
    m_seen = all.size() - 1;
    if (all.last() != QByteArray())
        entries.append("unfinished entry: " + all.last());
    return entries;
}

Lines TestTrace::newEntries(int reader)
{
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(reader, buffer, sizeof buffer)) > 0)
        m_unread.append(buffer, qsizetype(got));
    const qsizetype end = m_unread.lastIndexOf('\n') + 1;
    const Lines lines = m_unread.first(end).split('\n');
    m_unread.remove(0, end);
    return withoutStamps(lines.first(lines.size() - 1));
}

Lines TestTrace::withoutStamps(const Lines &lines)
{
    Lines entries;
    static const QRegularExpression stamp(QStringLiteral("^(\\d+\\.\\d{6}) ([<>!] .*)$"));
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch match = stamp.match(QString::fromLatin1(line));
        if (!match.hasMatch())
            return { "malformed: " + line };
        const double at = match.captured(1).toDouble();
        // CLOCK_MONOTONIC, in order, and not before the window was made.
        if (at < m_lastStamp || at < m_openedAt - 0.001 || at > monotonicSeconds() + 0.001)
            return { "stamp out of order: " + line };
        m_lastStamp = at;
        entries.append(match.captured(2).toLatin1());
    }
    return entries;
}

QString TestTrace::makeFifo(const QString &name)
{
    const QString path = m_dir.filePath(name);
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        qWarning("cannot make the FIFO %s", qPrintable(path));
    return path;
}

void TestTrace::connectionAndRefresh()
{
    openWindow();
    const QByteArray device = m_panel->peer().devicePath().toLocal8Bit();
    QCOMPARE(newEntries(),
        Lines(
            { "! COM1 opened " + device, "> *IDN?", "< KORVEN,QT740,0,1.00", "> CONTA?", "< 4" }));
    clickAxis();
    QCOMPARE(newEntries(), restingRefresh());
    m_panel->destroyWindow();
    QCOMPARE(newEntries(), Lines { "! COM1 closed" });
}

void TestTrace::stepWait()
{
    int polls = 0;
    m_panel->controller().setResponder([&polls](const QByteArray &line) {
        if (line == "MotionAll?")
            return PeerReply { ++polls == 1 ? "1\r" : "0\r" };
        return ControllerPeer::standardReply(line);
    });
    openWindow();
    newEntries();
    auto *step = m_panel->control<QRadioButton>(QStringLiteral("optMoveStyle_1"));
    QStyleOptionButton option;
    option.initFrom(step);
    const QRect indicator
        = step->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, step);
    QTest::mouseClick(step, Qt::LeftButton, {}, indicator.center());
    QVERIFY(step->isChecked());
    QPushButton *plus = m_panel->moveButton(0);
    QTest::mousePress(plus, Qt::LeftButton);
    QTest::mouseRelease(plus, Qt::LeftButton); // returns once the wait has ended
    Lines entries = newEntries();
    // Monitor ticks during the wait are refreshes of their own; they come before a poll.
    const Lines tick = restingRefresh();
    for (qsizetype at = entries.indexOf("> MotionAll?"); at >= 0 && at < entries.size();) {
        if (entries.mid(at, tick.size()) == tick
            && entries.value(at + tick.size()) == "> MotionAll?")
            entries.remove(at, tick.size());
        else
            ++at;
    }
    const Lines expected = Lines { "> Axis1" + kProfile + ":Pulse 100:Go CW" } + restingRefresh()
        + Lines { "> MotionAll?", "< 1", "> MotionAll?", "< 0" } + restingRefresh();
    QCOMPARE(entries, expected);
}

// A wait that runs out names what it collected; the rest is dropped before the next query.
void TestTrace::replyWaitRunsOut()
{
    openWindow();
    newEntries();
    m_panel->controller().setResponder([](const QByteArray &line) {
        if (line == "Axis1:SB3?")
            return PeerReply { "1\x01\\" };
        return ControllerPeer::standardReply(line);
    });
    clickAxis();
    // The refresh goes on to the position, as after any failed status query.
    QCOMPARE(newEntries(),
        Lines({ "> Axis1:SB3?", "! reply wait ran out: 1\\x01\\\\", "> Axis1:Position?", "< 0" }));
    m_panel->controller().setResponder(
        [](const QByteArray &line) { return ControllerPeer::standardReply(line); });
    m_panel->peer().send("late\r");
    // The bytes sit in the line until the next query.
    const int line = ::open(QFile::encodeName(m_panel->peer().slavePath()).constData(),
        O_RDONLY | O_NOCTTY | O_NONBLOCK);
    QVERIFY(line >= 0);
    // Waited for without running events: the port would read them in ahead of the query,
    // and the drop is to be seen taking them from the line.
    int waiting = 0;
    const QDeadlineTimer arrival(5000);
    while ((::ioctl(line, FIONREAD, &waiting) != 0 || waiting < 5) && !arrival.hasExpired())
        QThread::msleep(1);
    ::close(line);
    QCOMPARE(waiting, 5);
    clickAxis();
    QCOMPARE(newEntries(), Lines { "! dropped 5 bytes before a query" } + restingRefresh());
}

void TestTrace::longLineTextIsCut_data()
{
    QTest::addColumn<QByteArray>("reply"); // to the first status query
    QTest::addColumn<QByteArray>("entry");
    QTest::newRow("a reply at the limit")
        << QByteArray(256, '7') + '\r' << "< " + QByteArray(256, '7');
    QTest::newRow("a long reply") << QByteArray(300, '7') + '\r'
                                  << "< " + QByteArray(256, '7') + "\\... (300 bytes)";
    QTest::newRow("bytes written escaped") << QByteArray(300, '\x01')
            + '\r' << "< " + QByteArray("\\x01").repeated(256) + "\\... (300 bytes)";
    QTest::newRow("a wait that ran out on chatter") << QByteArray(
        100000, 'A') << "! reply wait ran out: " + QByteArray(256, 'A') + "\\... (100000 bytes)";
}

// Text from the line is kept to its first 256 bytes and its length, so that a chattering device
// cannot fill the disk with the trace.
void TestTrace::longLineTextIsCut()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, entry);
    openWindow();
    newEntries();
    m_panel->controller().setResponder([reply](const QByteArray &line) {
        if (line == "Axis1:SB3?")
            return PeerReply { reply };
        return ControllerPeer::standardReply(line);
    });
    clickAxis();
    const Lines entries = newEntries();
    QVERIFY2(entries.size() >= 2, entries.join('\n').left(2000).constData());
    QCOMPARE(entries.at(0), QByteArray("> Axis1:SB3?"));
    QCOMPARE(entries.at(1), entry);
    for (const QByteArray &each : entries)
        QVERIFY2(each.size() <= 1100, each.left(100).constData());
}

void TestTrace::traceFileThatCannotBeOpened_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason"); // a pattern
    QTest::addColumn<bool>("exists"); // afterwards, as before
    QTest::newRow("missing folder")
        << m_dir.filePath(QStringLiteral("missing/line.txt")) << QStringLiteral(".+") << false;
    // Opening it to write would wait for a reader that may never come.
    QTest::newRow("FIFO without a reader")
        << makeFifo(QStringLiteral("unread")) << QStringLiteral("a FIFO that nobody reads") << true;
    // It refuses even an empty write: no entry would ever go in.
    QTest::newRow("full device") << QStringLiteral("/dev/full") << QStringLiteral(".+") << true;
}

// The panel runs on without a trace and says so once on standard error.
void TestTrace::traceFileThatCannotBeOpened()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QFETCH(bool, exists);
    qputenv("QT740_TRACE", QFile::encodeName(path));
    StandardErrorCapture captured;
    openWindow();
    const QStringList lines = captured.lines(QStringLiteral("QT740_TRACE"));
    QVERIFY(m_panel->window().isPortOpen());
    QCOMPARE(lines.size(), 1);
    const QRegularExpression line(
        QStringLiteral("^QT740_TRACE: %1 を開けません（%2）。トレースなしで続けます$")
            .arg(QRegularExpression::escape(path), reason));
    QVERIFY2(line.match(lines.at(0)).hasMatch(), qPrintable(lines.at(0)));
    QCOMPARE(QFileInfo::exists(path), exists);
}

void TestTrace::stalledReaderHoldsNoStop_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::newRow("FIFO") << false;
    QTest::newRow("terminal") << true;
}

// A reader that stops reading holds nothing up: the jog's stop goes out at once, the entries
// meanwhile are dropped, and once the reader has caught up the next entry that goes in is
// preceded by one saying how many were dropped.
void TestTrace::stalledReaderHoldsNoStop()
{
    QFETCH(bool, terminal);
    int reader = -1;
    if (terminal) {
        reader = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0 && ::grantpt(reader) == 0 && ::unlockpt(reader) == 0);
        m_tracePath = QFile::decodeName(::ptsname(reader));
        // Raw, so that the entries arrive as written.
        const int slave = ::open(::ptsname(reader), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings {};
        QVERIFY(slave >= 0 && ::tcgetattr(slave, &settings) == 0);
        ::cfmakeraw(&settings);
        QVERIFY(::tcsetattr(slave, TCSANOW, &settings) == 0);
        ::close(slave);
    } else {
        m_tracePath = makeFifo(QStringLiteral("stalled"));
        reader
            = ::open(QFile::encodeName(m_tracePath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
    }
    qputenv("QT740_TRACE", QFile::encodeName(m_tracePath));
    openWindow();
    Lines connection;
    QTRY_VERIFY((connection += newEntries(reader)).size() >= 5);
    QCOMPARE(connection.size(), 5);
    // Filled to the brim, as by a reader that stopped, with empty lines: whole lines however
    // much of a write goes in.
    const int filler = ::open(
        QFile::encodeName(m_tracePath).constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(filler >= 0);
    const QByteArray fill(64, '\n');
    qsizetype filled = 0;
    ssize_t written = 0;
    while ((written = ::write(filler, fill.constData(), size_t(fill.size()))) > 0)
        filled += written;
    QCOMPARE(errno, EAGAIN);
    ::close(filler);
    // Room again for some entries, then none: a pipe takes each of them whole or not at all, a
    // terminal takes what fits, part of an entry too, whose rest must then go first.
    QByteArray drained;
    char buffer[4096];
    ssize_t got = 0;
    while (drained.size() < 4096 && (got = ::read(reader, buffer, sizeof buffer)) > 0)
        drained.append(buffer, qsizetype(got));
    // The stop's wait polls long enough to write more entries than that room takes.
    auto polls = std::make_shared<std::atomic<int>>(0);
    m_panel->controller().setResponder([polls](const QByteArray &line) {
        if (line == "MotionAll?")
            return PeerReply { ++*polls <= 300 ? "1\r" : "0\r" };
        return ControllerPeer::standardReply(line);
    });

    m_panel->peer().clear();
    QPushButton *plus = m_panel->moveButton(0);
    QTest::mousePress(plus, Qt::LeftButton);
    QVERIFY(m_panel->peer().waitForLines(1, 10s));
    QTest::mouseRelease(plus, Qt::LeftButton);
    QTRY_VERIFY(m_panel->peer().lines().contains("Stop 0"));

    QCOMPARE(polls->load(), 301);

    // The reader catches up: the filling, then entries.
    while ((got = ::read(reader, buffer, sizeof buffer)) > 0)
        drained.append(buffer, qsizetype(got));
    QVERIFY(drained.startsWith(QByteArray(filled, '\n')));
    m_unread = drained.mid(filled);
    clickAxis();
    Lines entries;
    QTRY_VERIFY((entries += newEntries(reader)).size() >= 1 + restingRefresh().size());
    m_panel->destroyWindow();
    ::close(reader);
    // Whole entries (checked on reading), the one that says how many were dropped, the refresh.
    const qsizetype note = entries.size() - 1 - restingRefresh().size();
    static const QRegularExpression dropped(QStringLiteral("^! (\\d+) trace entries dropped$"));
    const QRegularExpressionMatch match = dropped.match(QString::fromLatin1(entries.at(note)));
    QVERIFY2(match.hasMatch(), entries.join('\n').constData());
    QVERIFY(match.captured(1).toInt() >= 1);
    QCOMPARE(entries.mid(note + 1), restingRefresh());
}

// A reader gone (EPIPE, as after "| head") ends the trace with one line on standard error; the
// panel runs on. The program ignores SIGPIPE from its start, as the test does here.
void TestTrace::readerGoneEndsTheTrace()
{
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    m_tracePath = makeFifo(QStringLiteral("closed"));
    const int reader = ::open(QFile::encodeName(m_tracePath).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    qputenv("QT740_TRACE", QFile::encodeName(m_tracePath));
    openWindow();
    QCOMPARE(newEntries(reader).size(), 5);
    ::close(reader);
    m_panel->peer().clear();
    StandardErrorCapture captured;
    clickAxis();
    clickAxis();
    const QStringList lines = captured.lines(QStringLiteral("QT740_TRACE"));
    ::signal(SIGPIPE, previous);
    QCOMPARE(m_panel->peer().lines().count("Axis1:Position?"), 2);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0).startsWith(
                 QStringLiteral("QT740_TRACE: %1 に書き込めません（").arg(m_tracePath)),
        qPrintable(lines.at(0)));
    QVERIFY(lines.at(0).endsWith(QStringLiteral("）。トレースを終えて続けます")));
}

QTEST_MAIN(TestTrace)
#include "tst_trace.moc"
