#include "panelfixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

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
    void traceFileThatCannotBeOpened();

private:
    void openWindow();
    // The entries written since the last call, without their time stamps; checks the stamps.
    Lines newEntries();
    void clickAxis()
    {
        QTest::mouseClick(
            m_panel->control<QPushButton>(QStringLiteral("optAxis_0")), Qt::LeftButton);
    }

    QTemporaryDir m_dir;
    QString m_tracePath;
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
    Lines entries;
    static const QRegularExpression stamp(QStringLiteral("^(\\d+\\.\\d{6}) ([<>!] .*)$"));
    // The last piece is what follows the final line feed: nothing, as every entry is whole.
    for (qsizetype i = m_seen; i + 1 < all.size(); ++i) {
        const QRegularExpressionMatch match = stamp.match(QString::fromLatin1(all.at(i)));
        if (!match.hasMatch())
            return { "malformed: " + all.at(i) };
        const double at = match.captured(1).toDouble();
        // CLOCK_MONOTONIC, in order, and not before the window was made.
        if (at < m_lastStamp || at < m_openedAt - 0.001 || at > monotonicSeconds() + 0.001)
            return { "stamp out of order: " + all.at(i) };
        m_lastStamp = at;
        entries.append(match.captured(2).toLatin1());
    }
    m_seen = all.size() - 1;
    if (all.last() != QByteArray())
        entries.append("unfinished entry: " + all.last());
    return entries;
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

// The panel runs on without a trace and says so once on standard error.
void TestTrace::traceFileThatCannotBeOpened()
{
    const QString path = m_dir.filePath(QStringLiteral("missing/line.txt"));
    qputenv("QT740_TRACE", QFile::encodeName(path));
    QTemporaryFile captured;
    QVERIFY(captured.open());
    std::fflush(stderr);
    const int savedError = ::dup(STDERR_FILENO);
    ::dup2(captured.handle(), STDERR_FILENO);
    openWindow();
    std::fflush(stderr);
    ::dup2(savedError, STDERR_FILENO);
    ::close(savedError);
    QVERIFY(m_panel->window().isPortOpen());
    captured.seek(0);
    const QStringList lines = QString::fromUtf8(captured.readAll())
                                  .split(QLatin1Char('\n'))
                                  .filter(QStringLiteral("QT740_TRACE"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("QT740_TRACE: %1 を開けません（").arg(path)),
        qPrintable(lines.at(0)));
    QVERIFY(lines.at(0).endsWith(QStringLiteral("）。トレースなしで続けます")));
    QVERIFY(!QFile::exists(path));
}

QTEST_MAIN(TestTrace)
#include "tst_trace.moc"
