// Mouse events go through the window, as the window system delivers them: the pressed widget
// keeps the mouse, modal windows block.
#define QTEST_QPA_MOUSE_HANDLING

#include "motionlines.h"
#include "panelfixture.h"
#include "panelschedule.h"
#include "texts.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

using namespace MotionLines;
using namespace std::chrono_literals;

namespace {

// Each status and position reply takes this long: one refresh holds the line a third of a second.
constexpr auto kSlowReply = 40ms;

PeerReply slowController(const QByteArray &line)
{
    PeerReply reply = ControllerPeer::standardReply(line);
    if (line.startsWith("Axis") && line.endsWith('?'))
        reply.delay = kSlowReply;
    return reply;
}

const QByteArray kStep = "Axis1" + kProfile + ":Pulse 100:Go CW";
const QByteArray kJog = "Axis1" + kProfile + ":GO CWJ";
const QByteArray kStop = "Stop 0";
const QByteArray kPoll = "MotionAll?";
// A step or origin-return wait on a controller at rest: its refresh, one poll, the last refresh.
const Lines kWaitLines = refresh(1) + Lines { kPoll } + refresh(1);

// Where in the refresh of axis X the input arrives.
enum class Point { EarlyInPause, LateInPause, BetweenExchanges };

// A wheel turn over a widget, delivered to its window as the window system delivers it.
void turnWheel(QWidget *widget, int steps)
{
    QWindow *window = widget->window()->windowHandle();
    const QPointF local = window->mapFromGlobal(widget->mapToGlobal(widget->rect().center()));
    QWheelEvent event(local, window->mapToGlobal(local), QPoint(), QPoint(0, 120 * steps),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QCoreApplication::instance()->notify(window, &event);
}

// A key typed on the window, which gives it to its focus widget.
void typeKey(QWidget *window, Qt::Key key)
{
    QTest::keyClick(window->windowHandle(), key);
}

// Counts the dialogs that open, and closes each as it opens.
class DialogWatch : public QObject
{
public:
    DialogWatch() { qApp->installEventFilter(this); }
    ~DialogWatch() override { qApp->removeEventFilter(this); }
    int opened = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QDialog *>(watched)) {
            ++opened;
            QTimer::singleShot(
                0, watched, [dialog = static_cast<QDialog *>(watched)] { dialog->reject(); });
        }
        return false;
    }
};

} // namespace

using Input = std::function<void(PanelFixture &)>;
using Check = std::function<void(PanelFixture &, const DialogWatch &)>;
Q_DECLARE_METATYPE(Point)
Q_DECLARE_METATYPE(Input)
Q_DECLARE_METATYPE(Check)

// Input that comes while a refresh holds the line takes effect as if it had waited for the
// refresh's end in the window system's queue: in its order, each piece meeting the window as it
// is by then. A stop alone goes first.
class TestInputOrder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void inputDuringRefresh_data();
    void inputDuringRefresh();
    void laterClicksMeetTheDialog();
    void heldInputIsBounded();
    void oneTickAfterEachPollInAStepWait();
    void stopsNestToABound();
    void closeDuringAStopBurst_data();
    void closeDuringAStopBurst();
    void refusedPressReleasedAfterTheGateEmptied();
    void stopWaitMeetsHeldInput_data();
    void stopWaitMeetsHeldInput();
    void ticksInAStopWait_data();
    void ticksInAStopWait();
    void inputInAStopWaitsTick_data();
    void inputInAStopWaitsTick();
    void noTickLeftFromAStoppedTimer();
    void tickBehindAStopThatOnlyRepeats_data();
    void tickBehindAStopThatOnlyRepeats();
    void keysInALockReachNoEntry();

private:
    PanelFixture &panel() { return *m_panel; }

    std::unique_ptr<PanelFixture> m_panel;
};

void TestInputOrder::init()
{
    m_panel = std::make_unique<PanelFixture>(slowController);
    QVERIFY(m_panel->openConnected());
}

void TestInputOrder::cleanup()
{
    if (QTest::currentTestFailed())
        qInfo("lines: %s", m_panel->peer().lines().mid(0, 40).join(" | ").constData());
    m_panel.reset();
}

namespace {

void clickPlus(PanelFixture &panel)
{
    QTest::mouseClick(panel.moveButton(0), Qt::LeftButton);
}

// Nothing runs any more and nothing is held: no further line can come without new input.
void checkIdle(PanelFixture &panel)
{
    QCOMPARE(panel.window().heldInputCount(), 0);
    QVERIFY(!panel.window().isRefreshPausing());
    QVERIFY(!panel.timer()->isActive());
    QVERIFY(!panel.window().isBusy());
    QVERIFY(!panel.moveButton(0)->isDown());
    QVERIFY(panel.messages().texts.isEmpty());
}

} // namespace

void TestInputOrder::inputDuringRefresh_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<Input>("input");
    // The stop gets ahead of the refresh: it is given up where the input met it.
    QTest::addColumn<bool>("stops");
    QTest::addColumn<Lines>("after");
    QTest::addColumn<Check>("check");

    const Lines step = Lines { kStep } + kWaitLines;
    const Check stepOnce = [](PanelFixture &panel, const DialogWatch &dialogs) {
        QVERIFY(!panel.window().isStopSet());
        QCOMPARE(dialogs.opened, 0);
        QVERIFY(panel.control<QRadioButton>(QStringLiteral("optMoveStyle_1"))->isChecked());
    };
    struct Row
    {
        const char *name;
        Style style;
        Input input;
        bool stops;
        Lines after;
        Check check;
    };
    const Row rows[] = {
        { "double click in step style", Style::Step,
            [](PanelFixture &panel) { QTest::mouseDClick(panel.moveButton(0), Qt::LeftButton); },
            false, step, stepOnce },
        { "step click then a style click", Style::Step,
            [](PanelFixture &panel) {
                clickPlus(panel);
                QTest::mouseClick(panel.control(QStringLiteral("optMoveStyle_2")), Qt::LeftButton);
            },
            false, step,
            [stepOnce](PanelFixture &panel, const DialogWatch &dialogs) {
                stepOnce(panel, dialogs);
                QCOMPARE(panel.moveButton(0)->text(), Texts::plusMove);
            } },
        { "step click then the preset button", Style::Step,
            [](PanelFixture &panel) {
                clickPlus(panel);
                QTest::mouseClick(panel.control(QStringLiteral("btnSetPosition")), Qt::LeftButton);
            },
            false, step, stepOnce },
        { "step click then a port choice", Style::Step,
            [](PanelFixture &panel) {
                clickPlus(panel);
                turnWheel(panel.control(QStringLiteral("cmbPort")), -1);
            },
            false, step,
            [stepOnce](PanelFixture &panel, const DialogWatch &dialogs) {
                stepOnce(panel, dialogs);
                QCOMPARE(panel.window().currentPort(), qint16(1));
                QCOMPARE(panel.control<QComboBox>(QStringLiteral("cmbPort"))->currentIndex(), 0);
                QVERIFY(panel.window().isPortOpen());
            } },
        { "step release then a typed key", Style::Step,
            [](PanelFixture &panel) {
                clickPlus(panel);
                QTest::mouseClick(panel.control(QStringLiteral("txtSpeed")), Qt::LeftButton);
                typeKey(&panel.window(), Qt::Key_End);
                typeKey(&panel.window(), Qt::Key_0);
            },
            false, step,
            [stepOnce](PanelFixture &panel, const DialogWatch &dialogs) {
                stepOnce(panel, dialogs);
                // The step took the text of the release; the key came after it.
                QCOMPARE(panel.control<QLineEdit>(QStringLiteral("txtSpeed"))->text(),
                    QStringLiteral("10000"));
            } },
        { "origin release then a cmbOrg change", Style::Origin,
            [](PanelFixture &panel) {
                clickPlus(panel);
                turnWheel(panel.control(QStringLiteral("cmbOrg")), -1);
            },
            false, Lines { "Axis1:Memsw0 1", "Axis1" + kProfile + ":GO ORG" } + kWaitLines,
            [](PanelFixture &panel, const DialogWatch &) {
                QCOMPARE(panel.control<QComboBox>(QStringLiteral("cmbOrg"))->currentIndex(), 0);
            } },
        { "close box then a step release", Style::Step,
            [](PanelFixture &panel) {
                QTest::mousePress(panel.moveButton(0), Qt::LeftButton);
                panel.closeFromTitleBar();
                QTest::mouseRelease(panel.moveButton(0), Qt::LeftButton);
            },
            false, {},
            [](PanelFixture &panel, const DialogWatch &) {
                QVERIFY(!panel.window().isVisible());
                QVERIFY(!panel.window().isPortOpen());
            } },
        { "press and release in continuous style", Style::Continuous,
            [](PanelFixture &panel) { clickPlus(panel); }, false,
            Lines { kJog, kStop, kPoll } + refresh(1),
            [](PanelFixture &panel, const DialogWatch &) { QVERIFY(panel.window().isStopSet()); } },
        { "an axis click then a stop", Style::Continuous,
            [](PanelFixture &panel) {
                QTest::mouseClick(panel.control(QStringLiteral("optAxis_1")), Qt::LeftButton);
                QTest::mouseClick(panel.control(QStringLiteral("btnStop")), Qt::LeftButton);
            },
            // The click held behind the stop meets the window at the stop wait's first event
            // point, before its poll.
            true, Lines { kStop } + refresh(2) + Lines { kPoll } + refresh(2),
            [](PanelFixture &panel, const DialogWatch &) {
                QVERIFY(panel.window().isStopSet());
                QCOMPARE(panel.window().currentAxis(), qint16(2));
            } },
    };
    const std::pair<const char *, Point> points[] = {
        { "early in the pause", Point::EarlyInPause },
        { "late in the pause", Point::LateInPause },
        { "between two exchanges", Point::BetweenExchanges },
    };
    QTest::addColumn<Point>("point");
    for (const Row &row : rows) {
        for (const auto &[pointName, point] : points) {
            QTest::addRow("%s, %s", row.name, pointName)
                << int(row.style) << row.input << row.stops << row.after << row.check << point;
        }
    }
}

void TestInputOrder::inputDuringRefresh()
{
    QFETCH(int, style);
    QFETCH(Input, input);
    QFETCH(bool, stops);
    QFETCH(Lines, after);
    QFETCH(Check, check);
    QFETCH(Point, point);

    PanelFixture &panel = *m_panel;
    QT740Control &window = panel.window();
    if (style != int(Style::Continuous))
        panel.chooseMoveStyle(style);
    DialogWatch dialogs;

    // The input comes once, in the refresh of axis X that the click below starts.
    const auto giveInput = [&panel, input] { input(panel); };
    QMetaObject::Connection once;
    const auto giveOnce = [&once, giveInput] {
        QObject::disconnect(once);
        giveInput();
    };
    Lines met = refresh(1);
    switch (point) {
    case Point::EarlyInPause:
        once = connect(&window, &QT740Control::refreshPauseBegan, &window, giveOnce);
        if (stops)
            met = {};
        break;
    case Point::LateInPause:
        once = connect(&window, &QT740Control::refreshPauseRunningOut, &window, giveOnce);
        if (stops)
            met = {};
        break;
    case Point::BetweenExchanges: {
        auto given = std::make_shared<std::atomic<bool>>(false);
        panel.controller().setHook([given, giveInput](const QByteArray &line, int) {
            if (line == "Axis1:SB1?" && !given->exchange(true))
                onPanelThread(giveInput);
        });
        if (stops)
            met = refresh(1).mid(0, 2);
        break;
    }
    }

    QTest::mouseClick(panel.control(QStringLiteral("optAxis_0")), Qt::LeftButton);
    const Lines expected = met + after;
    QTRY_COMPARE(panel.peer().lines(), expected);
    QTRY_COMPARE(window.heldInputCount(), 0);
    check(panel, dialogs);
    if (window.isVisible())
        checkIdle(panel);
    QCOMPARE(panel.peer().lines(), expected);
    panel.controller().setHook({});
}

// Five clicks of the preset button in one refresh open one dialog: the later clicks meet it,
// modal, as they would have met it in the window system's queue.
void TestInputOrder::laterClicksMeetTheDialog()
{
    PanelFixture &panel = *m_panel;
    DialogWatch dialogs;
    QMetaObject::Connection once;
    once = connect(&panel.window(), &QT740Control::refreshPauseBegan, &panel.window(), [&] {
        QObject::disconnect(once);
        for (int i = 0; i < 5; ++i)
            QTest::mouseClick(panel.control(QStringLiteral("btnSetPosition")), Qt::LeftButton);
    });
    QTest::mouseClick(panel.control(QStringLiteral("optAxis_0")), Qt::LeftButton);
    QTRY_COMPARE(panel.window().heldInputCount(), 0);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(dialogs.opened, 1);
    QCOMPARE(panel.peer().lines(), refresh(1));
}

// Held input is bounded: pointer moves give way first, then new keys are refused with their
// releases; what was let in is handed on in its order.
void TestInputOrder::heldInputIsBounded()
{
    PanelFixture &panel = *m_panel;
    QT740Control &window = panel.window();
    auto *speed = panel.control<QLineEdit>(QStringLiteral("txtSpeed"));
    constexpr int kMoves = 300;
    constexpr int kKeys = 200;
    // What reaches the window from the end of the burst on: the held input handed on.
    struct Count : QObject
    {
        int moves = 0;
        int keys = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            moves += event->type() == QEvent::MouseMove;
            keys += event->type() == QEvent::KeyPress;
            return false;
        }
    } count;
    qsizetype heldAtEnd = -1;
    QMetaObject::Connection once;
    once = connect(&window, &QT740Control::refreshPauseBegan, &window, [&] {
        QObject::disconnect(once);
        for (int i = 0; i < kMoves; ++i)
            QTest::mouseMove(window.windowHandle(), QPoint(10 + i % 50, 10 + i % 7));
        speed->setFocus();
        for (int i = 0; i < kKeys; ++i)
            typeKey(&window, Qt::Key_5);
        heldAtEnd = window.heldInputCount();
        window.windowHandle()->installEventFilter(&count);
    });
    QTest::mouseClick(panel.control(QStringLiteral("optAxis_0")), Qt::LeftButton);
    QCOMPARE(heldAtEnd, InputGate::kHeldLimit);
    QTRY_COMPARE(window.heldInputCount(), 0);
    window.windowHandle()->removeEventFilter(&count);
    const int keysLetIn = int(InputGate::kHeldLimit / 2);
    QCOMPARE(count.moves, 0);
    QCOMPARE(count.keys, keysLetIn);
    QCOMPARE(speed->text(), QStringLiteral("1000") + QString(keysLetIn, u'5'));
    QCOMPARE(panel.peer().lines(), refresh(1));
}

// In a step wait a tick falls due during each refresh (100 ms against a refresh's 200 ms pause);
// it is taken after the next poll, whatever the toolkit's timer does: one poll between two
// refreshes.
void TestInputOrder::oneTickAfterEachPollInAStepWait()
{
    std::atomic<int> refreshes { 0 };
    panel().controller().setResponder([&refreshes](const QByteArray &line) {
        if (line.endsWith(":SB3?"))
            ++refreshes;
        if (line == "MotionAll?") // moving until the fifth tick's refresh
            return PeerReply(refreshes < 6 ? "1\r" : "0\r", 2ms);
        return ControllerPeer::standardReply(line);
    });
    panel().chooseMoveStyle(int(Style::Step));
    clickPlus(panel());
    const Lines lines = panel().peer().lines();
    const Lines start = Lines { kStep } + refresh(1);
    QCOMPARE(lines.mid(0, start.size()), start);
    // The polls between two refreshes, in order; the first come before the first tick.
    QList<int> polls;
    for (qsizetype at = start.size(); at < lines.size();) {
        int count = 0;
        while (at < lines.size() && lines.at(at) == kPoll) {
            ++count;
            ++at;
        }
        polls.append(count);
        QCOMPARE(lines.mid(at, 3), refresh(1));
        at += 3;
    }
    QCOMPARE(polls.size(), 6); // five ticks' refreshes and the last one
    QVERIFY(polls.first() >= 1);
    QCOMPARE(polls.mid(1), QList<int>(5, 1));
}

namespace {

// Stop keys all due at once, as a burst waits in the window system's queue: each wait that
// processes events takes the next ones, nested in it.
void burstOfStopKeys(QT740Control &window, int keys)
{
    for (int i = 0; i < keys; ++i) {
        QTimer::singleShot(1ms, Qt::PreciseTimer, &window,
            [&window] { QTest::keyClick(&window, Qt::Key_Escape); });
    }
}

Lines withoutStops(Lines lines)
{
    lines.removeAll(kStop);
    return lines;
}

} // namespace

// A burst of stop keys against a controller that answers slowly: the stop actions nest up to
// their bound, and every further key sends the Stop command alone.
void TestInputOrder::stopsNestToABound()
{
    constexpr int kKeys = 3000;
    QT740Control &window = panel().window();
    burstOfStopKeys(window, kKeys);
    Lines rest = Lines { kPoll };
    for (int i = 0; i < PanelSchedule::kStopNesting; ++i)
        rest += refresh(1);
    QTRY_COMPARE_WITH_TIMEOUT(withoutStops(panel().peer().lines()), rest, 20000);
    const Lines lines = panel().peer().lines();
    QCOMPARE(lines.count(kStop), kKeys);
    // The nested stops each sent theirs before the innermost one's first poll.
    QVERIFY(lines.indexOf(kPoll) >= PanelSchedule::kStopNesting);
    QVERIFY(window.isStopSet());
    QVERIFY(window.isVisible());
}

void TestInputOrder::closeDuringAStopBurst_data()
{
    QTest::addColumn<bool>("closeButton");
    QTest::newRow("close box in a stop's wait") << false;
    QTest::newRow("close button") << true;
}

// Once a close is on its way, a stop request does not nest in the stop wait it waits for: the
// close comes after one stop wait, whatever the keys.
void TestInputOrder::closeDuringAStopBurst()
{
    QFETCH(bool, closeButton);
    constexpr int kKeys = 1000;
    PanelFixture &panel = *m_panel;
    QT740Control &window = panel.window();
    if (closeButton) {
        QTimer::singleShot(1ms, Qt::PreciseTimer, &window, [&panel] {
            QTest::mouseClick(panel.control(QStringLiteral("btnClose")), Qt::LeftButton);
        });
    } else {
        burstOfStopKeys(window, 1);
        QTimer::singleShot(1ms, Qt::PreciseTimer, &window, [&panel] { panel.closeFromTitleBar(); });
    }
    burstOfStopKeys(window, kKeys);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 20000);
    const Lines lines = panel.peer().lines();
    QCOMPARE(lines.count(kStop), kKeys + 1);
    QCOMPARE(withoutStops(lines), Lines { kPoll } + refresh(1));
    QVERIFY(!window.isPortOpen());
}

// A press refused at the bound whose release comes only once the gate has emptied: its mark
// goes with that release, and a jog pressed and released in the next refresh gets its stop.
void TestInputOrder::refusedPressReleasedAfterTheGateEmptied()
{
    PanelFixture &panel = *m_panel;
    QT740Control &window = panel.window();
    QWidget *plus = panel.moveButton(0);
    QMetaObject::Connection once;
    qsizetype heldAfterPress = -1;
    once = connect(&window, &QT740Control::refreshPauseBegan, &window, [&] {
        QObject::disconnect(once);
        for (int i = 0; i < 300; ++i)
            turnWheel(panel.control(QStringLiteral("txtStatus")), 1);
        QTest::mousePress(plus, Qt::LeftButton);
        heldAfterPress = window.heldInputCount();
    });
    QTest::mouseClick(panel.control(QStringLiteral("optAxis_0")), Qt::LeftButton);
    QCOMPARE(heldAfterPress, InputGate::kHeldLimit); // the press was refused
    QTRY_COMPARE(window.heldInputCount(), 0);
    QTest::mouseRelease(plus, Qt::LeftButton);
    QCOMPARE(panel.peer().lines(), refresh(1));

    once = connect(&window, &QT740Control::refreshPauseBegan, &window, [&] {
        QObject::disconnect(once);
        clickPlus(panel);
    });
    QTest::mouseClick(panel.control(QStringLiteral("optAxis_0")), Qt::LeftButton);
    const Lines expected = refresh(1) + refresh(1) + Lines { kJog, kStop, kPoll } + refresh(1);
    QTRY_COMPARE(panel.peer().lines(), expected);
    QTRY_VERIFY(!panel.timer()->isActive());
    checkIdle(panel);
}

namespace {

// An axis that moves from a move command and runs down for three polls after a Stop command;
// each poll takes the given time.
class RunningDown
{
public:
    explicit RunningDown(std::chrono::milliseconds pollTime = 2ms)
        : m_pollTime(pollTime)
    { }
    PeerReply answer(const QByteArray &line)
    {
        if (line.contains(":GO ") || line.contains(":Go "))
            m_moving = true;
        if (line == kStop)
            m_rundown = 3;
        if (line == kPoll) {
            if (m_rundown > 0) {
                --m_rundown;
                return { "1\r", m_pollTime };
            }
            if (m_rundown == 0)
                m_moving = false;
            return { m_moving ? "1\r" : "0\r", m_pollTime };
        }
        if (line.endsWith(":SB1?"))
            return { m_moving ? "64\r" : "0\r" };
        return ControllerPeer::standardReply(line);
    }

private:
    const std::chrono::milliseconds m_pollTime;
    std::atomic<bool> m_moving { false };
    std::atomic<int> m_rundown { -1 };
};

// The widget's centre, where the pointer travels to it.
void movePointerTo(QWidget *widget)
{
    QTest::mouseMove(
        widget->window()->windowHandle(), widget->mapTo(widget->window(), widget->rect().center()));
}

} // namespace

void TestInputOrder::stopWaitMeetsHeldInput_data()
{
    QTest::addColumn<int>("style");
    // What comes in the refresh's pause (held) and then the stop request, which gets ahead.
    QTest::addColumn<Input>("held");
    // What comes during the stop's polls.
    QTest::addColumn<Input>("later");
    QTest::addColumn<Check>("check");

    QTest::newRow("locked plus clicked during a stop in a step wait")
        << int(Style::Step) << Input([](PanelFixture &panel) {
               movePointerTo(panel.control(QStringLiteral("btnStop")));
               QTest::mouseClick(panel.control(QStringLiteral("btnStop")), Qt::LeftButton);
           })
        << Input([](PanelFixture &panel) { clickPlus(panel); })
        << Check([](PanelFixture &panel, const DialogWatch &) {
               QCOMPARE(panel.peer().lines().count(kStep), 1);
               QVERIFY(panel.window().isStopSet());
           });
    QTest::newRow("locked preset button clicked during a stop in a step wait") << int(
        Style::Step) << Input([](PanelFixture &panel) {
        movePointerTo(panel.control(QStringLiteral("btnStop")));
        QTest::mouseClick(panel.control(QStringLiteral("btnStop")), Qt::LeftButton);
    }) << Input([](PanelFixture &panel) {
        QTest::mouseClick(panel.control(QStringLiteral("btnSetPosition")), Qt::LeftButton);
    }) << Check([](PanelFixture &, const DialogWatch &dialogs) { QCOMPARE(dialogs.opened, 0); });
    QTest::newRow("close button during an idle stop's wait") << int(
        Style::Continuous) << Input([](PanelFixture &panel) {
        QTest::mouseClick(panel.control(QStringLiteral("optAxis_1")), Qt::LeftButton);
        QTest::mouseClick(panel.control(QStringLiteral("btnStop")), Qt::LeftButton);
    }) << Input([](PanelFixture &panel) {
        QTest::mouseClick(panel.control(QStringLiteral("btnClose")), Qt::LeftButton);
    }) << Check([](PanelFixture &panel, const DialogWatch &) {
        QVERIFY(panel.window().isVisible());
        QCOMPARE(panel.window().currentAxis(), qint16(2));
    });
}

// Input held behind a stop that got ahead of it meets the window at the stop wait's event
// points, as it is then: a control that the lock or the wait disables takes no click.
void TestInputOrder::stopWaitMeetsHeldInput()
{
    QFETCH(int, style);
    QFETCH(Input, held);
    QFETCH(Input, later);
    QFETCH(Check, check);
    PanelFixture &panel = *m_panel;
    QT740Control &window = panel.window();
    auto axis = std::make_shared<RunningDown>();
    panel.controller().setResponder([axis](const QByteArray &line) { return axis->answer(line); });
    if (style != int(Style::Continuous))
        panel.chooseMoveStyle(style);
    DialogWatch dialogs;

    auto stopsSeen = std::make_shared<std::atomic<int>>(0);
    panel.controller().setHook([stopsSeen, later, &panel](const QByteArray &line, int) {
        if (line == kStop)
            stopsSeen->store(1);
        else if (line == kPoll && stopsSeen->load() == 1 && stopsSeen->exchange(2) == 1)
            onPanelThread([later, &panel] { later(panel); });
    });
    // In a step wait a tick's refresh, in the wait's loop; otherwise the axis click's.
    int pauses = 0;
    const int inPause = style == int(Style::Continuous) ? 1 : 2;
    QMetaObject::Connection each;
    each = connect(&window, &QT740Control::refreshPauseBegan, &window, [&] {
        if (++pauses != inPause)
            return;
        QObject::disconnect(each);
        held(panel);
    });
    if (style == int(Style::Continuous))
        QTest::mouseClick(panel.control(QStringLiteral("optAxis_0")), Qt::LeftButton);
    else
        clickPlus(panel);
    QTRY_COMPARE(stopsSeen->load(), 2);
    QTRY_VERIFY(!window.isBusy() && !window.isRefreshPausing() && window.heldInputCount() == 0);
    QTRY_VERIFY(panel.peer().lines().endsWith(refresh(window.currentAxis()).last()));
    panel.controller().setHook({});
    check(panel, dialogs);
}

void TestInputOrder::ticksInAStopWait_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("jog released in a tick's refresh") << int(Style::Continuous) << Qt::LeftButton;
    // Its release is judged by the hold it ends, whatever the button.
    QTest::newRow("jog held with the middle button, released in a tick's refresh")
        << int(Style::Continuous) << Qt::MiddleButton;
    QTest::newRow("stop button in a step wait's tick refresh")
        << int(Style::Step) << Qt::LeftButton;
}

// A stop that gives up a tick's refresh runs inside it; its wait takes the ticks between its
// polls all the same, one refresh between two polls.
void TestInputOrder::ticksInAStopWait()
{
    QFETCH(int, style);
    QFETCH(Qt::MouseButton, button);
    PanelFixture &panel = *m_panel;
    QT740Control &window = panel.window();
    auto axis = std::make_shared<RunningDown>(80ms);
    panel.controller().setResponder([axis](const QByteArray &line) { return axis->answer(line); });
    if (style != int(Style::Continuous))
        panel.chooseMoveStyle(style);

    // In a jog every refresh is a tick's; in a step wait the first is the wait's own.
    int pauses = 0;
    const int tickPause = style == int(Style::Continuous) ? 1 : 2;
    QMetaObject::Connection each;
    each = connect(&window, &QT740Control::refreshPauseBegan, &window, [&] {
        if (++pauses != tickPause)
            return;
        QObject::disconnect(each);
        if (style == int(Style::Continuous))
            QTest::mouseRelease(panel.moveButton(0), button);
        else
            QTest::mouseClick(panel.control(QStringLiteral("btnStop")), Qt::LeftButton);
    });
    if (style == int(Style::Continuous))
        QTest::mousePress(panel.moveButton(0), button);
    else
        clickPlus(panel);
    QTRY_VERIFY(!window.isBusy() && !panel.timer()->isActive() && !window.isRefreshPausing());
    QTRY_VERIFY(panel.peer().lines().endsWith(refresh(1).last()));
    const Lines lines = panel.peer().lines();
    const qsizetype stop = lines.indexOf(kStop);
    QVERIFY(stop > 0);
    // Between the stop's polls: nothing, or one whole refresh; at least one refresh in all.
    const qsizetype lastPoll = lines.lastIndexOf(kPoll);
    QCOMPARE(lines.value(stop + 1), kPoll);
    int refreshes = 0;
    for (qsizetype at = stop + 2; at < lastPoll;) {
        if (lines.at(at) == kPoll) {
            ++at;
            continue;
        }
        QCOMPARE(lines.mid(at, 3), refresh(1));
        QCOMPARE(lines.value(at + 3), kPoll);
        ++refreshes;
        at += 3;
    }
    QVERIFY2(refreshes >= 1, lines.join(" | ").constData());
    QVERIFY(window.isStopSet());
}

void TestInputOrder::inputInAStopWaitsTick_data()
{
    // What comes in the pause of the tick's refresh in a stop's wait, held until it has ended.
    QTest::addColumn<Input>("input");
    // The lines that follow that refresh, up to the wait's next poll.
    QTest::addColumn<Lines>("next");
    // What ends the row's own hold, if any.
    QTest::addColumn<Input>("finish");
    const Input nothing = [](PanelFixture &) {};
    QTest::newRow("axis click held in the tick's refresh") << Input([](PanelFixture &panel) {
        QTest::mouseClick(panel.control(QStringLiteral("optAxis_1")), Qt::LeftButton);
    }) << (refresh(2) + Lines { kPoll }) << nothing;
    // The jog's timer is started anew: its first tick comes one interval later, after the poll.
    QTest::newRow("jog pressed in the tick's refresh") << Input([](PanelFixture &panel) {
        QTest::mousePress(panel.moveButton(0), Qt::LeftButton);
    }) << Lines { kJog, kPoll } << Input([](PanelFixture &panel) {
        QTest::mouseRelease(panel.moveButton(0), Qt::LeftButton);
    });
}

// Input held in a tick's refresh inside a stop's wait is pending once that refresh has ended:
// the wait takes it before its next poll, as it takes every pending event.
void TestInputOrder::inputInAStopWaitsTick()
{
    QFETCH(Input, input);
    QFETCH(Lines, next);
    QFETCH(Input, finish);
    PanelFixture &panel = *m_panel;
    QT740Control &window = panel.window();
    auto axis = std::make_shared<RunningDown>(80ms);
    panel.controller().setResponder([axis](const QByteArray &line) { return axis->answer(line); });

    // The jog's first tick is given up by the release; the stop's wait takes the next.
    int pauses = 0;
    QMetaObject::Connection each;
    each = connect(&window, &QT740Control::refreshPauseBegan, &window, [&] {
        ++pauses;
        if (pauses == 1) {
            QTest::mouseRelease(panel.moveButton(0), Qt::LeftButton);
        } else if (pauses == 2) {
            QObject::disconnect(each);
            input(panel);
        }
    });
    QTest::mousePress(panel.moveButton(0), Qt::LeftButton);
    QTRY_VERIFY(pauses >= 2);
    const auto stop = [&] { return panel.peer().lines().indexOf(kStop); };
    // "Stop 0", a poll, the tick's refresh, then the lines held behind it.
    const auto arrived
        = [&] { return stop() >= 0 && panel.peer().lines().size() >= stop() + 5 + next.size(); };
    QTRY_VERIFY(arrived());
    const Lines lines = panel.peer().lines();
    QCOMPARE(lines.mid(stop() + 1, 4), Lines { kPoll } + refresh(1));
    QCOMPARE(lines.mid(stop() + 5, next.size()), next);
    finish(panel);
    QTRY_VERIFY(!window.isBusy() && !panel.timer()->isActive() && !window.isRefreshPausing()
        && window.heldInputCount() == 0);
}

// A tick that was due when a stop stopped the timer is gone with it: the next jog's first tick
// comes one interval after its press, not at once in the stop's wait of its release.
void TestInputOrder::noTickLeftFromAStoppedTimer()
{
    PanelFixture &panel = *m_panel;
    QT740Control &window = panel.window();
    auto axis = std::make_shared<RunningDown>();
    panel.controller().setResponder([axis](const QByteArray &line) { return axis->answer(line); });
    const auto idle = [&] {
        return !window.isBusy() && !panel.timer()->isActive() && !window.isRefreshPausing()
            && window.heldInputCount() == 0;
    };
    // The first jog is let go in its tick's pause, which the stop gives up.
    QMetaObject::Connection first
        = connect(&window, &QT740Control::refreshPauseBegan, &window, [&] {
              QObject::disconnect(first);
              QTest::mouseRelease(panel.moveButton(0), Qt::LeftButton);
          });
    QTest::mousePress(panel.moveButton(0), Qt::LeftButton);
    QTRY_VERIFY(idle());
    QVERIFY(panel.peer().lines().contains(kStop));
    const qsizetype before = panel.peer().lines().size();
    clickPlus(panel);
    QTRY_VERIFY(idle());
    QCOMPARE(panel.peer().lines().mid(before, 3), (Lines { kJog, kStop, kPoll }));
}

// In step style the plus button takes the focus with its click, and the step's lock disables
// it: keys typed during the wait reach no entry, and the focus is back on the button after it.
void TestInputOrder::keysInALockReachNoEntry()
{
    PanelFixture &panel = *m_panel;
    QT740Control &window = panel.window();
    panel.chooseMoveStyle(int(Style::Step));
    auto typed = std::make_shared<std::atomic<bool>>(false);
    panel.controller().setHook([typed, &window](const QByteArray &line, int) {
        if (line == kPoll && !typed->exchange(true)) {
            onPanelThread([&window] {
                typeKey(&window, Qt::Key_7);
                typeKey(&window, Qt::Key_7);
            });
        }
    });
    clickPlus(panel);
    QVERIFY(typed->load());
    panel.controller().setHook({});
    for (const char *entry : { "txtLSpeed", "txtRate", "txtSpeed", "txtStep" })
        QVERIFY2(!panel.control<QLineEdit>(QLatin1String(entry))->text().contains(u'7'), entry);
    QTRY_VERIFY(panel.moveButton(0)->hasFocus());
    QCOMPARE(panel.peer().lines().mid(0, 1), Lines { kStep });
}

void TestInputOrder::tickBehindAStopThatOnlyRepeats_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("Esc, then the close box, in a jog's tick refresh") << Qt::LeftButton;
    QTest::newRow("the same with the jog held by the middle button") << Qt::MiddleButton;
}

// The close box ends a jog's hold during the wait of a stop (Esc): the hold's stop, with the
// close on its way, only sends "Stop 0" again and has no wait of its own, so the tick that came
// behind it is taken by the wait it ran in, before that wait's first poll (rules 2 and 28).
void TestInputOrder::tickBehindAStopThatOnlyRepeats()
{
    QFETCH(Qt::MouseButton, button);
    PanelFixture &panel = *m_panel;
    QT740Control &window = panel.window();
    // Replies at once: the tick falls due while the hold's stop is still pending.
    panel.controller().setResponder(
        [](const QByteArray &line) { return ControllerPeer::standardReply(line); });
    std::atomic<bool> posted { false };
    panel.controller().setHook([&](const QByteArray &line, int) {
        if (!line.endsWith(":Position?") || posted.exchange(true))
            return;
        // Two pieces of input in the window system's queue: the stop's wait sees the second.
        onPanelThread([&window] {
            QMetaObject::invokeMethod(
                qApp, [] {}, Qt::QueuedConnection);
            QTest::keyClick(&window, Qt::Key_Escape);
        });
        onPanelThread([&panel] { panel.closeFromTitleBar(); });
    });
    QTest::mousePress(panel.moveButton(0), button);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 20000);
    panel.controller().setHook({});
    QTest::mouseRelease(panel.moveButton(0), button);
    const Lines expected = Lines { kJog } + refresh(1) + Lines { kStop, kStop } + refresh(1)
        + Lines { kPoll } + refresh(1);
    QCOMPARE(panel.peer().lines().join(" | "), expected.join(" | "));
}

QTEST_MAIN(TestInputOrder)
#include "tst_inputorder.moc"
