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
#include <QRegularExpression>
#include <QTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

// What the panel's standard error is, with a reader that has stalled.
enum class ErrorFile { StreamSocket, DatagramSocket, Pipe };

// Both ends of the file; [0] is the panel's, [1] the reader's.
class StalledFile
{
public:
    explicit StalledFile(ErrorFile kind)
        : m_kind(kind)
    {
        if (kind == ErrorFile::Pipe) {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) == 0) {
                m_ends[0] = ends[1];
                m_ends[1] = ends[0];
            }
        } else {
            const int type = kind == ErrorFile::StreamSocket ? SOCK_STREAM : SOCK_DGRAM;
            ::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, m_ends);
        }
    }
    ~StalledFile()
    {
        closeWriter();
        if (m_ends[1] >= 0)
            ::close(m_ends[1]);
    }
    StalledFile(const StalledFile &) = delete;
    StalledFile &operator=(const StalledFile &) = delete;

    int writer() const { return m_ends[0]; }
    // The panel has its own copy: without this one the reader sees the end when it ends.
    void closeWriter()
    {
        if (m_ends[0] >= 0)
            ::close(m_ends[0]);
        m_ends[0] = -1;
    }

    // Fills the file until it takes not one more byte; the writer's description is left
    // waiting, as the panel inherits it.
    bool fill()
    {
        if (m_ends[0] < 0 || m_ends[1] < 0)
            return false;
        const int flags = ::fcntl(m_ends[0], F_GETFL);
        if (m_kind == ErrorFile::Pipe && ::fcntl(m_ends[0], F_SETFL, flags | O_NONBLOCK) != 0)
            return false;
        const QByteArray chunk(4096, '.');
        qint64 filled = 0;
        for (const qsizetype size : { chunk.size(), qsizetype(1) }) {
            for (;;) {
                const ssize_t taken = m_kind == ErrorFile::Pipe
                    ? ::write(m_ends[0], chunk.constData(), size_t(size))
                    : ::send(m_ends[0], chunk.constData(), size_t(size), MSG_DONTWAIT);
                if (taken <= 0)
                    break;
                filled += taken;
            }
        }
        const bool full = errno == EAGAIN || errno == EWOULDBLOCK;
        if (m_kind == ErrorFile::Pipe)
            ::fcntl(m_ends[0], F_SETFL, flags);
        m_filled = filled;
        return full && filled > 0;
    }

    // Everything the reader can read now, without waiting, filler and lines alike; with
    // untilEnd, until every writer has gone (at most 10 s).
    QByteArray read(bool untilEnd)
    {
        QByteArray text;
        const QDeadlineTimer deadline(untilEnd ? 10000 : 0);
        char buffer[65536];
        for (;;) {
            pollfd entry { m_ends[1], POLLIN, 0 };
            const qint64 left = deadline.remainingTime();
            if (::poll(&entry, 1, untilEnd ? int(qMax<qint64>(left, 0)) : 0) <= 0)
                break;
            const ssize_t got = ::recv(m_ends[1], buffer, sizeof buffer, MSG_DONTWAIT);
            const ssize_t read
                = got < 0 && errno == ENOTSOCK ? ::read(m_ends[1], buffer, sizeof buffer) : got;
            if (read <= 0)
                break;
            text.append(buffer, qsizetype(read));
        }
        return text;
    }

    qint64 filled() const { return m_filled; }

private:
    ErrorFile m_kind;
    int m_ends[2] = { -1, -1 };
    qint64 m_filled = 0;
};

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

// Whether the signal's bit is set in a mask field of /proc/PID/status ("SigBlk:\t0...0").
bool maskHas(const QByteArray &status, const QByteArray &field, int number)
{
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(field + ':'))
            return (line.mid(field.size() + 1).trimmed().toULongLong(nullptr, 16) >> (number - 1))
                & 1;
    }
    return false;
}

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True once a signal sent to the process has reached it: taken by one of its threads (pending
// no longer), or held back by every one of them, or the process has ended.
bool signalReached(qint64 pid, int number)
{
    const QString process = QStringLiteral("/proc/%1").arg(pid);
    const QByteArray status = readWhole(process + QStringLiteral("/status"));
    if (status.isEmpty() || !maskHas(status, "ShdPnd", number))
        return true;
    const QStringList threads
        = QDir(process + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return std::all_of(threads.begin(), threads.end(), [&](const QString &thread) {
        return maskHas(
            readWhole(process + QStringLiteral("/task/") + thread + QStringLiteral("/status")),
            "SigBlk", number);
    });
}

// Waits on the condition itself, without the event loop's pauses: the moments between two
// signals here are milliseconds.
bool waitUntilReached(qint64 pid, int number)
{
    const QDeadlineTimer deadline(10000);
    while (!signalReached(pid, number)) {
        if (deadline.hasExpired())
            return false;
        ::usleep(100);
    }
    return true;
}

// The lock files in the lock directories that name the process on their first line, as Qt
// SerialPort writes its own.
QStringList lockFilesNaming(qint64 pid)
{
    QStringList found;
    for (const QString &directory : { QStringLiteral("/run/lock"), QStringLiteral("/var/lock"),
             QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
             QStringLiteral("/var/spool/uucp"), QStringLiteral("/var/lock/lockdev"),
             QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QDir::tempPath() }) {
        const QString canonical = QFileInfo(directory).canonicalFilePath();
        if (canonical.isEmpty())
            continue;
        const QDir folder(canonical);
        for (const QString &name : folder.entryList({ QStringLiteral("LCK..*") }, QDir::Files)) {
            const QString path = folder.filePath(name);
            const QByteArray text = readWhole(path);
            if (text.left(text.indexOf('\n')).trimmed().toLongLong() == pid)
                found.append(path);
        }
    }
    found.removeDuplicates();
    return found;
}

// For the cases that crash the panel on purpose: no core of theirs in the test's folder while
// one lives.
class NoCore
{
public:
    NoCore()
    {
        m_saved = ::getrlimit(RLIMIT_CORE, &m_before) == 0;
        const rlimit none { 0, m_before.rlim_max };
        if (m_saved)
            ::setrlimit(RLIMIT_CORE, &none);
    }
    ~NoCore()
    {
        if (m_saved)
            ::setrlimit(RLIMIT_CORE, &m_before);
    }
    NoCore(const NoCore &) = delete;
    NoCore &operator=(const NoCore &) = delete;
    bool isValid() const { return m_saved; }

private:
    rlimit m_before {};
    bool m_saved = false;
};

// In a sanitizer's build its own report would end a crashing program its own way (with
// abort()): the signal's own ending is left to the program.
QString crashSanitizerOptions()
{
    QStringList options { QStringLiteral("handle_segv=0"), QStringLiteral("handle_sigbus=0"),
        QStringLiteral("handle_sigfpe=0") };
    if (const QString given = qEnvironmentVariable("ASAN_OPTIONS"); !given.isEmpty())
        options.prepend(given);
    return options.join(QLatin1Char(':'));
}

bool hasLine(const ControllerPeer &peer, const char *end)
{
    const QList<QByteArray> lines = peer.lines();
    return std::any_of(
        lines.begin(), lines.end(), [end](const QByteArray &line) { return line.endsWith(end); });
}

} // namespace

Q_DECLARE_METATYPE(Moment)
Q_DECLARE_METATYPE(ErrorFile)

class TestShutdown : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void signalStops_data();
    void signalStops();
    void crashStops_data();
    void crashStops();
    void secondSignalKeepsTheFirstStop_data();
    void secondSignalKeepsTheFirstStop();
    void ignoredSignalStaysIgnored_data();
    void ignoredSignalStaysIgnored();
    void lockFileGoneAfterEnding_data();
    void lockFileGoneAfterEnding();
    void standardErrorStalled_data();
    void standardErrorStalled();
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
    bool startJogToBeSignalled();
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

// A fresh panel in a jog, for a case whose signal may take its default action: a sanitizer
// then lets the signal through instead of reporting it.
bool TestShutdown::startJogToBeSignalled()
{
    m_panel.setEnvironment(QStringLiteral("ASAN_OPTIONS"), crashSanitizerOptions());
    if (!start())
        return false;
    reach(Moment::Jog);
    return !QTest::currentTestFailed();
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
    const NoCore noCore;
    QVERIFY(noCore.isValid());
    QVERIFY(startJogToBeSignalled());
    QVERIFY(::kill(pid_t(m_panel.processId()), signalNumber) == 0);
    QCOMPARE(linesAfterExit(-1), QList<QByteArray> { "Stop 0" });
    QCOMPARE(m_panel.endingSignal(), signalNumber);
    QVERIFY(m_controller->peer.restart());
}

void TestShutdown::secondSignalKeepsTheFirstStop_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("SIGTERM then SIGINT") << int(SIGTERM) << int(SIGINT);
    QTest::newRow("SIGTERM then SIGUSR1") << int(SIGTERM) << int(SIGUSR1);
    QTest::newRow("SIGTERM then SIGSEGV") << int(SIGTERM) << int(SIGSEGV);
    QTest::newRow("SIGINT then SIGTERM") << int(SIGINT) << int(SIGTERM);
    QTest::newRow("SIGHUP then SIGQUIT") << int(SIGHUP) << int(SIGQUIT);
    QTest::newRow("SIGTERM then SIGTSTP") << int(SIGTERM) << int(SIGTSTP);
}

// Two signals close together, the line held by the flow control when the first comes: the
// second comes while the first one's stop waits for the line, on whatever thread the system
// gives it to. The first stop goes out once the line is let go within its time, and the
// program ends with the first signal's status.
void TestShutdown::secondSignalKeepsTheFirstStop()
{
    QFETCH(int, first);
    QFETCH(int, second);
    const NoCore noCore;
    QVERIFY(noCore.isValid());
    // The stop waits up to 50 ms for a held line. A run in which this test itself was held up
    // longer than this before letting the line go (a busy machine) cannot show the stop, only
    // the status; it is made again.
    constexpr qint64 kLetGoWithinMs = 25;
    bool shown = false;
    for (int run = 0; run < 10 && !shown; ++run) {
        QVERIFY(startJogToBeSignalled());
        ControllerPeer &peer = m_controller->peer;
        const qint64 pid = m_panel.processId();
        QVERIFY(peer.holdLine(true));
        QElapsedTimer held;
        held.start();
        QVERIFY(::kill(pid_t(pid), first) == 0);
        QVERIFY(waitUntilReached(pid, first));
        QVERIFY(::kill(pid_t(pid), second) == 0);
        QVERIFY(waitUntilReached(pid, second));
        const qint64 letGoAfterMs = held.elapsed();
        QVERIFY(peer.holdLine(false));
        shown = letGoAfterMs <= kLetGoWithinMs;
        if (shown) {
            QCOMPARE(linesAfterExit(128 + first), QList<QByteArray> { "Stop 0" });
        } else {
            QCOMPARE(m_panel.waitForExit(10000), std::optional<int>(128 + first));
            qInfo("the line was let go only after %lld ms; once more", letGoAfterMs);
        }
    }
    QVERIFY2(shown, "the line was never let go in time");
}

void TestShutdown::ignoredSignalStaysIgnored_data()
{
    QTest::addColumn<QStringList>("launcher");
    QTest::addColumn<int>("signalNumber");
    // A shell without job control starts a job in the background with these ignored.
    const QStringList background { QStringLiteral("sh"), QStringLiteral("-c"),
        QStringLiteral("trap '' INT QUIT; exec \"$0\"") };
    QTest::newRow("SIGHUP under nohup") << QStringList { QStringLiteral("nohup") } << int(SIGHUP);
    QTest::newRow("SIGINT of a background job") << background << int(SIGINT);
    QTest::newRow("SIGQUIT of a background job") << background << int(SIGQUIT);
}

// Started with a terminal's signal ignored, the panel keeps ignoring it: under nohup it
// outlives its terminal. An ending that does come still gets its stop, and only that one.
void TestShutdown::ignoredSignalStaysIgnored()
{
    QFETCH(QStringList, launcher);
    QFETCH(int, signalNumber);
    m_panel.setLauncher(launcher);
    QVERIFY(start());
    reach(Moment::Jog);
    const qint64 pid = m_panel.processId();
    QVERIFY(::kill(pid_t(pid), signalNumber) == 0);
    QVERIFY(waitUntilReached(pid, signalNumber));
    QVERIFY(::kill(pid_t(pid), SIGTERM) == 0);
    QCOMPARE(linesAfterExit(128 + SIGTERM), QList<QByteArray> { "Stop 0" });
}

void TestShutdown::lockFileGoneAfterEnding_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGUSR1") << int(SIGUSR1);
    QTest::newRow("SIGRTMIN") << int(SIGRTMIN);
    QTest::newRow("SIGSEGV") << int(SIGSEGV);
    QTest::newRow("SIGABRT") << int(SIGABRT);
}

// The lock file Qt SerialPort took for the line goes with the last stop, as it goes with a
// close: a program that does not judge a lock by its process would take the port for held.
void TestShutdown::lockFileGoneAfterEnding()
{
    QFETCH(int, signalNumber);
    const NoCore noCore;
    QVERIFY(noCore.isValid());
    QVERIFY(startJogToBeSignalled());
    const qint64 pid = m_panel.processId();
    // The panel's own lock, which other programs look for, and Qt SerialPort's.
    const QStringList locks = lockFilesNaming(pid);
    QCOMPARE(locks.size(), 2);
    QVERIFY(::kill(pid_t(pid), signalNumber) == 0);
    QVERIFY(m_panel.waitForExit(10000).has_value());
    for (const QString &lock : locks)
        QVERIFY2(!QFile::exists(lock), qPrintable(lock));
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
    // The stop's wait for the end of motion, with its polls, ends in a window that takes input.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel.isEnabled(QStringLiteral("btnClose")), 10000);
    QVERIFY(hasLine(m_controller->peer, "MotionAll?"));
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

void TestShutdown::standardErrorStalled_data()
{
    QTest::addColumn<ErrorFile>("kind");
    // A desktop session's journal takes a program's standard error on a stream socket.
    QTest::newRow("stream socket") << ErrorFile::StreamSocket;
    QTest::newRow("datagram socket") << ErrorFile::DatagramSocket;
    QTest::newRow("pipe") << ErrorFile::Pipe;
}

// Standard error full to the brim, its reader stalled, when a line comes during a jog (the
// trace's failure, its pipe's reader gone): the line is dropped, not waited for, so the panel
// goes on and the release gets its stop. Once the reader reads again, the count of the lines
// dropped follows.
void TestShutdown::standardErrorStalled()
{
    QFETCH(ErrorFile, kind);
    StalledFile error(kind);
    QVERIFY(error.fill());
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("trace")));
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    m_panel.setEnvironment(QStringLiteral("QT740_TRACE"), QFile::decodeName(fifo));
    m_panel.setStandardError(error.writer());
    const bool started = start();
    error.closeWriter();
    if (!started)
        ::close(reader);
    QVERIFY(started);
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
    // The trace has failed by now, and its line on standard error found no room.
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->peer.lines().count("Axis1:SB1?") >= 2, 10000);
    m_panel.release();
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->peer.lines().contains("Stop 0"), 10000);
    // Only the filler was there: the panel's lines were dropped.
    const QByteArray stalled = error.read(false);
    QCOMPARE(stalled, QByteArray(error.filled(), '.'));
    QVERIFY(m_panel.finish());
    const QByteArray after = error.read(true);
    static const QRegularExpression dropped(QStringLiteral("\\((1 line|\\d+ lines) dropped\\)\n"));
    QVERIFY2(dropped.match(QString::fromUtf8(after)).hasMatch(), after.constData());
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
    const QStringList locks = lockFilesNaming(m_panel.processId());
    QCOMPARE(locks.size(), 2);
    const QString window = windowId();
    QVERIFY(!window.isEmpty());
    xdotool({ QStringLiteral("windowkill"), window });
    QCOMPARE(linesAfterExit(1), QList<QByteArray> { "Stop 0" });
    // The exit the toolkit forces removes the lock files too.
    for (const QString &lock : locks)
        QVERIFY2(!QFile::exists(lock), qPrintable(lock));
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
