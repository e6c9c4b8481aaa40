// Mouse events go through the window, as the window system delivers them: the pressed widget
// keeps the mouse, modal windows block.
#define QTEST_QPA_MOUSE_HANDLING

#include "motionlines.h"
#include "panelfixture.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>
#include <mutex>

namespace {

using namespace MotionLines;
using namespace std::chrono_literals;

const QByteArray kJog = "Axis1" + kProfile + ":GO CWJ";
const QByteArray kStep = "Axis1" + kProfile + ":Pulse 100:Go CW";
const Lines kOrigin = { "Axis1:Memsw0 1", "Axis1" + kProfile + ":GO ORG" };
const QByteArray kStop = "Stop 0";
const QByteArray kPoll = "MotionAll?";

// An axis that moves from a move command until the given number of Stop commands has come; its
// position tells how many have. At the trigger line (its first coming after the marker line,
// if one is set) a function is queued to the panel's thread, and the reply may be held back.
// The answers of the fixture's controller.
class StageController
{
public:
    struct Trigger
    {
        QByteArray line;
        QByteArray after; // empty: from the start
        std::chrono::milliseconds replyDelay { 0 };
        std::function<void()> onPanel;
    };

    void setStopsToRest(int stops)
    {
        std::lock_guard lock(m_mutex);
        m_stopsToRest = stops;
    }
    void setTrigger(Trigger trigger)
    {
        std::lock_guard lock(m_mutex);
        m_trigger = std::move(trigger);
        m_markerSeen = m_trigger.after.isEmpty();
    }

    // Runs on the peer's thread.
    PeerReply answer(const QByteArray &line)
    {
        std::lock_guard lock(m_mutex);
        if (line.contains(":GO ") || line.contains(":Go "))
            m_moving = true;
        if (line == kStop && ++m_stops >= m_stopsToRest)
            m_moving = false;
        PeerReply reply = ControllerPeer::standardReply(line);
        if (line == kPoll) // a moment for each poll keeps a long wait's lines few
            reply = { m_moving ? "1\r" : "0\r", m_moving ? 2ms : 0ms };
        else if (line.endsWith(":SB1?"))
            reply = { m_moving ? "64\r" : "0\r" };
        else if (line.endsWith(":Position?"))
            reply = { QByteArray::number(100 * m_stops) + '\r' };
        if (!m_markerSeen && line == m_trigger.after) {
            m_markerSeen = true;
        } else if (m_markerSeen && m_trigger.onPanel && line == m_trigger.line) {
            QMetaObject::invokeMethod(qApp, std::move(m_trigger.onPanel), Qt::QueuedConnection);
            m_trigger.onPanel = {};
            reply.delay = m_trigger.replyDelay;
        }
        return reply;
    }

private:
    std::mutex m_mutex;
    bool m_moving = false;
    int m_stops = 0;
    int m_stopsToRest = 1;
    Trigger m_trigger;
    bool m_markerSeen = true;
};

// What is going on when the stop request comes.
enum class Operation { Jog, StepWait, OriginWait, StopWait };
// Where in a refresh it comes.
enum class Point { EarlyInPause, LateInPause, DuringExchange, BetweenExchanges };
// What asks for the stop.
enum class Request { Release, LostHold, StopButton, StopKey };

} // namespace

Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Point)
Q_DECLARE_METATYPE(Request)

// A stop request gets past a refresh: the Stop command goes out in its pause or between two of
// its exchanges, the refresh is given up, and every line after the Stop command is as it would
// be had the stop come after the refresh. Esc is the stop key.
class TestStopRequest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stopInRefresh_data();
    void stopInRefresh();
    void pauseLastsWithoutStop();
    void otherInputWaitsForRefresh();
    void lostHoldBeforeTick();
    void stopKey_data();
    void stopKey();
    void stopKeyWhileHeld();
    void stopKeyWithDialogOpen();
    void stopThroughAControlsOwnWindow_data();
    void stopThroughAControlsOwnWindow();

private:
    template <typename T = QWidget> T *control(const QString &name)
    {
        return m_panel->control<T>(name);
    }
    QPushButton *plus() { return m_panel->moveButton(0); }
    QTimer *timer() { return m_panel->timer(); }
    void chooseStyle(Style style) { m_panel->chooseMoveStyle(int(style)); }
    void ask(Request request);
    ControllerPeer &peer() { return m_panel->peer(); }
    QT740Control *window() { return &m_panel->window(); }

    // The stage outlives the fixture, whose controller's thread asks it.
    std::unique_ptr<StageController> m_controller;
    std::unique_ptr<PanelFixture> m_panel;
};

void TestStopRequest::init()
{
    m_controller = std::make_unique<StageController>();
    m_panel = std::make_unique<PanelFixture>(
        [stage = m_controller.get()](const QByteArray &line) { return stage->answer(line); });
    QVERIFY(m_panel->openConnected());
}

void TestStopRequest::cleanup()
{
    if (QTest::currentTestFailed())
        qInfo("lines: %s", peer().lines().mid(0, 40).join(" | ").constData());
    m_panel.reset();
    m_controller.reset();
}

void TestStopRequest::ask(Request request)
{
    switch (request) {
    case Request::Release:
        QTest::mouseRelease(plus(), Qt::LeftButton);
        break;
    case Request::LostHold:
        // A disabled button never sees its release.
        plus()->setEnabled(false);
        break;
    case Request::StopButton:
        QTest::mouseClick(control(QStringLiteral("btnStop")), Qt::LeftButton);
        break;
    case Request::StopKey:
        QTest::keyClick(control(QStringLiteral("txtSpeed")), Qt::Key_Escape);
        break;
    }
}

void TestStopRequest::stopInRefresh_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<Point>("point");
    QTest::addColumn<Request>("request");

    const std::pair<const char *, Point> points[] = {
        { "early in the pause", Point::EarlyInPause },
        { "late in the pause", Point::LateInPause },
        { "during an exchange", Point::DuringExchange },
        { "between two exchanges", Point::BetweenExchanges },
    };
    const struct
    {
        const char *name;
        Operation operation;
        QList<std::pair<const char *, Request>> requests;
    } operations[] = {
        { "jog", Operation::Jog,
            { { "release", Request::Release }, { "lost hold", Request::LostHold },
                { "Esc", Request::StopKey } } },
        { "step wait", Operation::StepWait,
            { { "stop button", Request::StopButton }, { "Esc", Request::StopKey } } },
        { "origin-return wait", Operation::OriginWait,
            { { "stop button", Request::StopButton }, { "Esc", Request::StopKey } } },
        { "stop wait", Operation::StopWait,
            { { "stop button", Request::StopButton }, { "Esc", Request::StopKey } } },
    };
    for (const auto &operation : operations) {
        for (const auto &[requestName, request] : operation.requests) {
            for (const auto &[pointName, point] : points) {
                QTest::addRow("%s, %s %s", operation.name, requestName, pointName)
                    << operation.operation << point << request;
            }
        }
    }
}

void TestStopRequest::stopInRefresh()
{
    QFETCH(Operation, operation);
    QFETCH(Point, point);
    QFETCH(Request, request);

    // The refresh met: in a jog and in a stop wait a tick's, whose pause follows the end of
    // the refresh before it; in a step or origin-return wait the one after the move command.
    Lines start;
    QByteArray pauseTrigger = "Axis1:Position?";
    QByteArray after;
    switch (operation) {
    case Operation::Jog:
        start = { kJog };
        break;
    case Operation::StepWait:
        chooseStyle(Style::Step);
        start = { kStep };
        pauseTrigger = kStep;
        break;
    case Operation::OriginWait:
        chooseStyle(Style::Origin);
        start = kOrigin;
        pauseTrigger = kOrigin.last();
        break;
    case Operation::StopWait:
        // The jog's stop waits until the second Stop command has come.
        m_controller->setStopsToRest(2);
        start = { kJog, kStop, kPoll };
        after = kStop;
        break;
    }

    const auto askNow = [this, request] { ask(request); };
    StageController::Trigger trigger;
    trigger.after = after;
    switch (point) {
    case Point::EarlyInPause:
    case Point::LateInPause: {
        // From the trigger line on, the next pause is watched for; the pause lasts 200 ms.
        const auto delay = point == Point::EarlyInPause ? 0ms : 150ms;
        trigger.line = pauseTrigger;
        trigger.onPanel = [this, askNow, delay] {
            auto *watch = new QTimer(window());
            connect(watch, &QTimer::timeout, window(), [this, watch, askNow, delay] {
                if (!window()->isRefreshPausing())
                    return;
                watch->deleteLater();
                watch->stop();
                QTimer::singleShot(delay, window(), askNow);
            });
            watch->start(1);
        };
        break;
    }
    case Point::DuringExchange:
        trigger.line = "Axis1:SB3?";
        trigger.replyDelay = 100ms;
        trigger.onPanel = askNow;
        break;
    case Point::BetweenExchanges:
        trigger.line = "Axis1:SB1?";
        trigger.onPanel = askNow;
        break;
    }
    m_controller->setTrigger(std::move(trigger));

    // The lines of the refresh that the stop met, up to the stop request.
    Lines met;
    switch (point) {
    case Point::EarlyInPause:
    case Point::LateInPause:
        // In a jog the next pause follows the trigger's refresh at once; a wait may poll first.
        met = operation == Operation::Jog ? refresh(1) : Lines {};
        break;
    case Point::DuringExchange:
        met = refresh(1).mid(0, 1);
        break;
    case Point::BetweenExchanges:
        met = refresh(1).mid(0, 2);
        break;
    }
    // The stop's own lines; a stop inside a wait lets that wait end and refresh once more.
    Lines stop = Lines { kStop, kPoll } + refresh(1);
    if (operation != Operation::Jog)
        stop += refresh(1);

    QTest::mousePress(plus(), Qt::LeftButton);
    if (operation != Operation::Jog)
        QTest::mouseRelease(plus(), Qt::LeftButton);
    // The stop's wait takes a tick whose interval ran out meanwhile before its first poll, as
    // every wait does, also when the stop gave a tick's refresh up.
    const Lines ticked = Lines { kStop } + refresh(1) + stop.mid(1);
    const auto endsWith = [this](const Lines &tail) {
        const Lines lines = peer().lines();
        return lines.size() >= tail.size() && lines.mid(lines.size() - tail.size()) == tail;
    };
    QTRY_VERIFY(endsWith(met + stop) || endsWith(met + ticked));
    if (!endsWith(met + stop))
        stop = ticked;
    const Lines tail = met + stop;

    const Lines lines = peer().lines();
    QCOMPARE(lines.mid(0, start.size()), start);
    if (operation == Operation::StopWait) {
        // Before the refresh met, the wait polled and the ticks refreshed, as many times as
        // they came: whole refreshes between whole exchanges.
        Lines between
            = lines.mid(start.size(), lines.size() - start.size() - met.size() - stop.size());
        between.removeAll(kPoll);
        QCOMPARE(between.size() % 3, 0);
        for (qsizetype i = 0; i < between.size(); i += 3)
            QCOMPARE(between.mid(i, 3), refresh(1));
    } else {
        QCOMPARE(lines, start + met + stop);
    }
    QTest::qWait(300); // a refresh given up must not come back
    QCOMPARE(peer().lines(), lines);

    const int stops = operation == Operation::StopWait ? 2 : 1;
    QCOMPARE(control<QLineEdit>(QStringLiteral("txtStatus"))->text(), QStringLiteral("停止"));
    QCOMPARE(
        control<QLineEdit>(QStringLiteral("txtPosition"))->text(), QString::number(100 * stops));
    QVERIFY(window()->isStopSet());
    QVERIFY(!window()->isBusy());
    QVERIFY(!timer()->isActive());
    QVERIFY(control(QStringLiteral("btnClose"))->isEnabled());
    QVERIFY(m_panel->messages().texts.isEmpty());
}

// Nothing interrupting it, the pause still lasts its 200 ms before the first query.
void TestStopRequest::pauseLastsWithoutStop()
{
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(control(QStringLiteral("optAxis_0")), Qt::LeftButton);
    QVERIFY(clock.elapsed() >= 200);
    QCOMPARE(peer().lines(), refresh(1));
}

// Input that asks for no stop waits for the end of the refresh, as before: an axis chosen
// during a refresh's pause refreshes after it, and the two refreshes never interleave.
void TestStopRequest::otherInputWaitsForRefresh()
{
    bool clicked = false;
    QTimer::singleShot(0, window(), [&] {
        // Inside the pause of the refresh of axis X.
        QTest::mouseClick(control(QStringLiteral("optAxis_1")), Qt::LeftButton);
        clicked = true;
    });
    QTest::mouseClick(control(QStringLiteral("optAxis_0")), Qt::LeftButton);
    QVERIFY(clicked);
    QTRY_COMPARE(window()->currentAxis(), qint16(2));
    QCOMPARE(peer().lines(), refresh(1) + refresh(2));
}

// A lost hold's stop runs before the next tick; the tick that fell due meanwhile stays due and
// the stop's wait takes it before its first poll, as a wait takes every pending event.
void TestStopRequest::lostHoldBeforeTick()
{
    m_controller->setTrigger({ "Axis1:Position?", "", 0ms, [this] {
                                  // The tick is overdue; the hold ends before it is taken.
                                  plus()->setEnabled(false);
                              } });
    QTest::mousePress(plus(), Qt::LeftButton);
    const Lines expected
        = Lines { kJog } + refresh(1) + Lines { kStop } + refresh(1) + Lines { kPoll } + refresh(1);
    QTRY_COMPARE(peer().lines(), expected);
    QTest::qWait(200);
    QCOMPARE(peer().lines(), expected);
    QVERIFY(!timer()->isActive());
}

void TestStopRequest::stopKey_data()
{
    QTest::addColumn<QString>("focus");
    for (const char *name : { "txtLSpeed", "txtStep", "cmbPort", "cmbOrg", "optAxis_0",
             "optMoveStyle_1", "btnMove_0", "btnStop", "btnClose", "btnSetPosition" })
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Esc runs the stop button's action whatever control has the focus.
void TestStopRequest::stopKey()
{
    QFETCH(QString, focus);
    QWidget *widget = control(focus);
    widget->setFocus();
    QTRY_VERIFY(widget->hasFocus());
    QTest::keyClick(widget, Qt::Key_Escape);
    QCOMPARE(peer().lines(), (Lines { kStop, kPoll } + refresh(1)));
    QVERIFY(window()->isStopSet());
    QVERIFY(window()->isVisible());
}

// Esc stops a jog while its button is held with the mouse; the release stops once more.
void TestStopRequest::stopKeyWhileHeld()
{
    QTest::mousePress(plus(), Qt::LeftButton);
    QTRY_COMPARE(peer().lines().value(0), kJog);
    QTest::keyClick(control(QStringLiteral("txtLSpeed")), Qt::Key_Escape);
    QTRY_VERIFY(peer().lines().contains(kStop));
    QTRY_VERIFY(!timer()->isActive());
    QVERIFY(plus()->isDown());
    QTest::mouseRelease(plus(), Qt::LeftButton);
    const Lines lines = peer().lines();
    const qsizetype stop = lines.indexOf(kStop);
    // The jog's timer runs until the stop's wait has ended: a tick that fell due meanwhile is
    // taken in the wait before its first poll.
    const Lines tick = lines.value(stop + 1) == kPoll ? Lines {} : refresh(1);
    QCOMPARE(lines.mid(stop),
        (Lines { kStop } + tick + Lines { kPoll } + refresh(1) + Lines { kStop } + refresh(1)));
    QVERIFY(!plus()->isDown());
}

// While the preset dialog is open the main window takes no input: Esc, on the dialog or aimed
// at the main window, sends nothing.
void TestStopRequest::stopKeyWithDialogOpen()
{
    bool pressed = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, window(), [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || pressed)
            return;
        pressed = true;
        QTest::keyClick(control(QStringLiteral("txtSpeed")), Qt::Key_Escape);
        QTest::keyClick(dialog, Qt::Key_Escape);
        dialog->close(); // its close box
    });
    poll.start(10);
    QTest::mouseClick(control(QStringLiteral("btnSetPosition")), Qt::LeftButton);
    QVERIFY(pressed);
    QVERIFY(!QApplication::activeModalWidget());
    QTest::qWait(50);
    QVERIFY(peer().lines().isEmpty());
    QVERIFY(!window()->isStopSet());
}

void TestStopRequest::stopThroughAControlsOwnWindow_data()
{
    QTest::addColumn<bool>("stepWait");
    QTest::newRow("release of a held jog on the move button's window") << false;
    QTest::newRow("stop button's click on its own window in a step wait") << true;
}

// A control may have a window of its own (under X11 the move buttons get one once a modal window
// has been shown); the window system then gives the pointer events over it to that window. A
// stop request that comes that way in a refresh's pause still goes out at once.
void TestStopRequest::stopThroughAControlsOwnWindow()
{
    QFETCH(bool, stepWait);
    QWidget *target = stepWait ? control(QStringLiteral("btnStop")) : plus();
    target->winId();
    QWindow *own = target->windowHandle();
    QVERIFY(own);
    QVERIFY(own != window()->windowHandle());
    if (stepWait)
        chooseStyle(Style::Step);

    qsizetype atRequest = -1;
    QMetaObject::Connection once;
    once = connect(window(), &QT740Control::refreshPauseBegan, window(), [&] {
        QObject::disconnect(once);
        atRequest = peer().lines().size();
        const QPoint centre = target->rect().center();
        if (stepWait)
            QTest::mouseClick(own, Qt::LeftButton, {}, centre);
        else
            QTest::mouseRelease(own, Qt::LeftButton, {}, centre);
    });
    QTest::mousePress(plus(), Qt::LeftButton);
    if (stepWait)
        QTest::mouseRelease(plus(), Qt::LeftButton);
    QTRY_VERIFY(peer().lines().contains(kStop));
    QTRY_VERIFY(!window()->isBusy() && !timer()->isActive() && !window()->isRefreshPausing());
    // The first refresh after the move command was given up before its first query.
    QVERIFY(atRequest >= 0);
    QCOMPARE(peer().lines().mid(0, 2), (Lines { stepWait ? kStep : kJog, kStop }));
    QVERIFY(window()->isStopSet());
    QVERIFY(!plus()->isDown());
}

QTEST_MAIN(TestStopRequest)
#include "tst_stoprequest.moc"
