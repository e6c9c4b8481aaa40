// The real panel program ended from outside: by a signal at each moment of its work, by the
// loss of its display connection and by another client destroying its window. Each time a
// jogging or waiting axis must get its Stop command before the program has gone.

#include "displaytools.h"
#include "endtoend.h"
#include "paneldriver.h"
#include "ptypeer.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kWindowTitle = QStringLiteral("QT740ｺﾝﾄﾛｰﾗ・ｻﾝﾌﾟﾙﾌﾟﾛｸﾞﾗﾑ");

// Moving from a move command until the Stop command; one status query can be left unanswered,
// to hold the panel in its reply wait.
class StageController
{
public:
    StageController()
        : peer([this](const QByteArray &line) { return answer(line); })
    { }

    void leaveUnanswered(const QByteArray &query)
    {
        std::lock_guard lock(m_mutex);
        m_unanswered = query;
    }

private:
    PeerReply answer(const QByteArray &line)
    {
        std::lock_guard lock(m_mutex);
        if (line == m_unanswered)
            return {};
        if (line.contains(":GO ") || line.contains(":Go "))
            m_moving = true;
        if (line == "Stop 0")
            m_moving = false;
        if (line == "MotionAll?")
            return { m_moving ? "1\r" : "0\r" };
        return ControllerPeer::standardReply(line);
    }

    std::mutex m_mutex;
    bool m_moving = false;
    QByteArray m_unanswered;

public:
    ControllerPeer peer; // last: its thread calls answer() as soon as it exists
};

enum class Moment { Idle, Jog, StepWait, RefreshPause, ReplyWait };

// The state letter of /proc/PID/stat: 'T' while the process is stopped.
char processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const qsizetype nameEnd = text.lastIndexOf(')');
    return nameEnd >= 0 && nameEnd + 2 < text.size() ? text.at(nameEnd + 2) : 0;
}

bool hasLine(const ControllerPeer &peer, const char *end)
{
    const QList<QByteArray> lines = peer.lines();
    return std::any_of(
        lines.begin(), lines.end(), [end](const QByteArray &line) { return line.endsWith(end); });
}

} // namespace

Q_DECLARE_METATYPE(Moment)

class TestShutdown : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void signalStops_data();
    void signalStops();
    void crashStops_data();
    void crashStops();
    void pauseStops_data();
    void pauseStops();
    void tracePipeClosedDuringJog();
    void signalWithoutPort_data();
    void signalWithoutPort();
    void windowDestroyedFromOutside_data();
    void windowDestroyedFromOutside();
    void connectionKilled();
    // Ends the display: the last case of this program.
    void displayEnds();

private:
    bool start();
    void reach(Moment moment);
    QString windowId() const;
    void xdotool(const QStringList &arguments) const;
    // The lines from the Stop command on, once the program has ended with the status (-1: by
    // a signal).
    QList<QByteArray> linesAfterExit(int status);

    std::unique_ptr<StageController> m_controller;
    PanelDriver m_panel { EndToEnd::display(), EndToEnd::accessibility() };
};

void TestShutdown::cleanup()
{
    // A jog's press is never let go of by its case.
    m_panel.release();
    if (QTest::currentTestFailed() && m_controller)
        qInfo("lines: %s", m_controller->peer.lines().join(" | ").constData());
    // Most cases end the program with a status other than 0 on purpose.
    m_panel.finish();
    m_controller.reset();
}

bool TestShutdown::start()
{
    m_controller = std::make_unique<StageController>();
    if (!m_panel.startWithPort(m_controller->peer.devicePath()) || !m_panel.waitForWindow())
        return false;
    m_controller->peer.clear();
    return true;
}

// Brings the panel to the moment; the axis moves from the jog and the step wait on.
void TestShutdown::reach(Moment moment)
{
    ControllerPeer &peer = m_controller->peer;
    switch (moment) {
    case Moment::Idle:
        break;
    case Moment::Jog:
        m_panel.press(QStringLiteral("btnMove_0"));
        // A refresh has ended: the next one is in its pause or in an exchange.
        QTRY_VERIFY_WITH_TIMEOUT(hasLine(peer, ":Position?"), 10000);
        break;
    case Moment::StepWait:
        m_panel.click(QStringLiteral("optMoveStyle_1"));
        m_panel.click(QStringLiteral("btnMove_0"));
        QTRY_VERIFY_WITH_TIMEOUT(hasLine(peer, "MotionAll?"), 10000);
        break;
    case Moment::RefreshPause:
        // The axis button's refresh begins with its 200 ms pause; the signal follows the click.
        m_panel.click(QStringLiteral("optAxis_0"));
        break;
    case Moment::ReplyWait:
        m_controller->leaveUnanswered("Axis2:SB3?");
        m_panel.click(QStringLiteral("optAxis_1"));
        QTRY_VERIFY_WITH_TIMEOUT(hasLine(peer, "Axis2:SB3?"), 10000);
        break;
    }
}

QString TestShutdown::windowId() const
{
    return DisplayTools(EndToEnd::display())
        .windowsNamed(QLatin1Char('^') + kWindowTitle + QLatin1Char('$'), true)
        .value(0);
}

void TestShutdown::xdotool(const QStringList &arguments) const
{
    QProcess tool;
    tool.setProcessEnvironment(EndToEnd::display().environment());
    tool.start(QStringLiteral("xdotool"), arguments);
    QVERIFY(tool.waitForFinished(10000));
}

QList<QByteArray> TestShutdown::linesAfterExit(int status)
{
    const std::optional<int> exit = m_panel.waitForExit(10000);
    if (!exit) {
        qWarning("the program did not end");
        return {};
    }
    if (*exit != status) {
        qWarning("the program ended with status %d, not %d", *exit, status);
        return {};
    }
    // The program has ended: all it wrote is on the line, though the controller's thread may
    // not have read it yet.
    QList<QByteArray> lines = m_controller->peer.lines();
    const QDeadlineTimer readBy(2000);
    while (!lines.contains("Stop 0") && !readBy.hasExpired()) {
        QTest::qWait(5);
        lines = m_controller->peer.lines();
    }
    const qsizetype stop = lines.indexOf("Stop 0");
    return stop < 0 ? QList<QByteArray> {} : lines.mid(stop);
}

void TestShutdown::signalStops_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<Moment>("moment");
    const std::pair<const char *, int> endings[] = { { "SIGTERM", SIGTERM }, { "SIGINT", SIGINT },
        { "SIGHUP", SIGHUP }, { "SIGQUIT", SIGQUIT } };
    const std::pair<const char *, Moment> moments[] = { { "idle", Moment::Idle },
        { "during a jog", Moment::Jog }, { "during a step wait", Moment::StepWait },
        { "during a refresh's pause", Moment::RefreshPause },
        { "during a reply wait", Moment::ReplyWait } };
    for (const auto &[signalName, number] : endings) {
        for (const auto &[momentName, moment] : moments)
            QTest::addRow("%s %s", signalName, momentName) << number << moment;
    }
    // Every other signal whose default action ends the program, where it matters most.
    const std::pair<const char *, int> others[]
        = { { "SIGUSR1", SIGUSR1 }, { "SIGUSR2", SIGUSR2 }, { "SIGALRM", SIGALRM },
              { "SIGXCPU", SIGXCPU }, { "SIGXFSZ", SIGXFSZ }, { "SIGVTALRM", SIGVTALRM },
              { "SIGPROF", SIGPROF }, { "SIGIO", SIGIO }, { "SIGRTMIN", SIGRTMIN } };
    for (const auto &[signalName, number] : others)
        QTest::addRow("%s during a jog", signalName) << number << Moment::Jog;
}

// The Stop command is the last line, the port is closed and the status tells the signal. In a
// reply wait the stop does not wait for the wait: nothing else comes after the query.
void TestShutdown::signalStops()
{
    QFETCH(int, signalNumber);
    QFETCH(Moment, moment);
    QVERIFY(start());
    reach(moment);
    QVERIFY(::kill(pid_t(m_panel.processId()), signalNumber) == 0);
    QCOMPARE(linesAfterExit(128 + signalNumber), QList<QByteArray> { "Stop 0" });
    const QList<QByteArray> lines = m_controller->peer.lines();
    if (moment == Moment::ReplyWait)
        QCOMPARE(lines.at(lines.size() - 2), QByteArray("Axis2:SB3?"));
    // The line was let go: another program can open it at once.
    QVERIFY(m_controller->peer.restart());
}

void TestShutdown::crashStops_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGSEGV") << int(SIGSEGV);
    QTest::newRow("SIGBUS") << int(SIGBUS);
    QTest::newRow("SIGFPE") << int(SIGFPE);
    QTest::newRow("SIGILL") << int(SIGILL);
    QTest::newRow("SIGABRT") << int(SIGABRT);
}

// A crash during a jog: the Stop command goes out, then the signal takes its default action, so
// the program ends by that signal (with a core where cores are made).
void TestShutdown::crashStops()
{
    QFETCH(int, signalNumber);
    // No core of these deliberate crashes in the test's folder.
    rlimit core {};
    QVERIFY(::getrlimit(RLIMIT_CORE, &core) == 0);
    const rlimit noCore { 0, core.rlim_max };
    QVERIFY(::setrlimit(RLIMIT_CORE, &noCore) == 0);
    // In a sanitizer's build its own report would end the program its own way (with abort()).
    QStringList sanitizer { QStringLiteral("handle_segv=0"), QStringLiteral("handle_sigbus=0"),
        QStringLiteral("handle_sigfpe=0") };
    if (const QString given = qEnvironmentVariable("ASAN_OPTIONS"); !given.isEmpty())
        sanitizer.prepend(given);
    m_panel.setEnvironment(QStringLiteral("ASAN_OPTIONS"), sanitizer.join(QLatin1Char(':')));
    QVERIFY(start());
    reach(Moment::Jog);
    QVERIFY(::kill(pid_t(m_panel.processId()), signalNumber) == 0);
    QCOMPARE(linesAfterExit(-1), QList<QByteArray> { "Stop 0" });
    QCOMPARE(m_panel.endingSignal(), signalNumber);
    ::setrlimit(RLIMIT_CORE, &core);
    QVERIFY(m_controller->peer.restart());
}

void TestShutdown::pauseStops_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTSTP") << int(SIGTSTP);
    QTest::newRow("SIGTTIN") << int(SIGTTIN);
    QTest::newRow("SIGTTOU") << int(SIGTTOU);
}

// Stopped during a jog (Ctrl+Z in its terminal), the program answers nothing until it is
// continued: the Stop command is on the line while it is stopped. Continued, it goes on with the
// line still open, and the released jog gets its stop again.
void TestShutdown::pauseStops()
{
    QFETCH(int, signalNumber);
    QVERIFY(start());
    reach(Moment::Jog);
    const qint64 pid = m_panel.processId();
    QVERIFY(::kill(pid_t(pid), signalNumber) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(processState(pid), 'T', 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->peer.lines().count("Stop 0"), 1, 10000);
    QCOMPARE(processState(pid), 'T');
    QVERIFY(::kill(pid_t(pid), SIGCONT) == 0);
    m_panel.release();
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->peer.lines().count("Stop 0"), 2, 10000);
    QVERIFY(m_panel.finish());
}

// The trace on a pipe whose reader goes away (as "| head" does): the next entry's write fails,
// which ends the trace and never the program; the jog still gets its stop and the panel runs on.
void TestShutdown::tracePipeClosedDuringJog()
{
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("trace")));
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
    // Not inherited by the panel: it would read its own trace.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    m_panel.setEnvironment(QStringLiteral("QT740_TRACE"), QFile::decodeName(fifo));
    QVERIFY(start());
    QByteArray read;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            char buffer[4096];
            const ssize_t got = ::read(reader, buffer, sizeof buffer);
            if (got > 0)
                read.append(buffer, qsizetype(got));
            return read.count('\n') >= 3;
        }(),
        10000);
    ::close(reader);
    reach(Moment::Jog);
    // Entries were written after the reader had gone: every refresh makes some.
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->peer.lines().count("Axis1:SB1?") >= 2, 10000);
    m_panel.release();
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->peer.lines().contains("Stop 0"), 10000);
    QVERIFY(m_panel.processId() > 0);
    QVERIFY(!m_panel.waitForExit(0));
    // Closed with its close button, with status 0.
    QVERIFY(m_panel.finish());
}

void TestShutdown::signalWithoutPort_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// With no port open (the connection's message is still shown) the program just ends.
void TestShutdown::signalWithoutPort()
{
    QFETCH(int, signalNumber);
    QVERIFY(m_panel.startWithPort(QStringLiteral("/nonexistent/qt740-com1")));
    QTRY_VERIFY_WITH_TIMEOUT(m_panel.messageBoxText().has_value(), 10000);
    QVERIFY(::kill(pid_t(m_panel.processId()), signalNumber) == 0);
    QCOMPARE(m_panel.waitForExit(10000), std::optional<int>(128 + signalNumber));
}

void TestShutdown::windowDestroyedFromOutside_data()
{
    QTest::addColumn<Moment>("moment");
    QTest::newRow("idle") << Moment::Idle;
    QTest::newRow("during a jog") << Moment::Jog;
    // A close from the title bar is refused here; this one cannot be.
    QTest::newRow("during a step wait") << Moment::StepWait;
}

// Destroyed by another client, the window cannot be closed any more: the Stop command goes
// out, the port is closed and the program ends with status 0.
void TestShutdown::windowDestroyedFromOutside()
{
    QFETCH(Moment, moment);
    QVERIFY(start());
    reach(moment);
    const QString window = windowId();
    QVERIFY(!window.isEmpty());
    xdotool({ QStringLiteral("windowclose"), window });
    QCOMPARE(linesAfterExit(0), QList<QByteArray> { "Stop 0" });
    QVERIFY(m_controller->peer.restart());
}

// Killed as a client of the display (its connection closed by the server), the toolkit ends
// the program with status 1; the Stop command goes out on the way.
void TestShutdown::connectionKilled()
{
    QVERIFY(start());
    reach(Moment::Jog);
    const QString window = windowId();
    QVERIFY(!window.isEmpty());
    xdotool({ QStringLiteral("windowkill"), window });
    QCOMPARE(linesAfterExit(1), QList<QByteArray> { "Stop 0" });
}

void TestShutdown::displayEnds()
{
    QVERIFY(start());
    reach(Moment::Jog);
    EndToEnd::display().stop();
    QCOMPARE(linesAfterExit(1), QList<QByteArray> { "Stop 0" });
}

QT740_E2E_MAIN(TestShutdown)
#include "tst_e2e_shutdown.moc"
