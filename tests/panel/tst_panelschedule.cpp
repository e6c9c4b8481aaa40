#include "panelschedule.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A refresh's pause long enough never to run out by itself in a test.
constexpr auto kLongPause = 1h;

// Runs the function once the event loop runs next: inside a pause or a betweenExchanges().
void soon(PanelSchedule &schedule, std::function<void()> function)
{
    QTimer::singleShot(0, &schedule, std::move(function));
}

// What a close put off while a handler returned early meets: it is made from the event loop.
void expectCloseMade(PanelSchedule &schedule, QSignalSpy &due)
{
    QCOMPARE(due.size(), 0); // from the event loop, not from inside the handler
    QVERIFY(due.wait());
    QCOMPARE(due.size(), 1);
    QVERIFY(schedule.mayCloseNow());
    QVERIFY(schedule.closeArrives());
}

} // namespace

// The refresh, stop, close and tick bookkeeping of the panel on its own, without a window.
class TestPanelSchedule : public QObject
{
    Q_OBJECT

private slots:
    void pauseRunsOutWithoutStop();
    void stopEndsPauseAndGivesRefreshUp();
    void stopBetweenExchangesGivesRefreshUp();
    void inputHeldWhileLineHeld();
    void stopAheadOfInputHoldsItUntilItsWait();
    void stopNesting_data();
    void stopNesting();
    void closeWaitsForHandler();
    void closeWaitsForRefresh();
    void closeGivenUp();
    void lostHoldStopCountsAsHandler();
    void ticksDuringRefreshTakenOnce();
    void noTickWhenTimerStopped();
    void tickEndsWithIntervalRunOut_data();
    void tickEndsWithIntervalRunOut();
    void toolkitTickTakesQueuedOnesPlace();
    void tickWaitsForHeldInput();
    void noTickInsideATicksRefresh_data();
    void noTickInsideATicksRefresh();
    void closeRefusedWhileBusy();
    void earlyReturnFromHandler();
    void earlyReturnFromStop();
    void earlyReturnFromRefresh();
    void earlyReturnFromLostHoldStop();
    void earlyReturnFromWait();
    void earlyReturnFromTick();
};

void TestPanelSchedule::pauseRunsOutWithoutStop()
{
    PanelSchedule schedule;
    QSignalSpy began(&schedule, &PanelSchedule::pauseBegan);
    QSignalSpy runningOut(&schedule, &PanelSchedule::pauseRunningOut);
    const auto refresh = schedule.refresh();
    bool pausingInside = false;
    soon(schedule, [&] { pausingInside = schedule.isPausing() && schedule.holdsLine(); });
    QVERIFY(schedule.pause(20ms));
    QVERIFY(pausingInside);
    QCOMPARE(began.size(), 1);
    QCOMPARE(runningOut.size(), 1);
    QVERIFY(!schedule.isPausing());
    QVERIFY(!schedule.holdsLine());
    QVERIFY(!schedule.isRefreshGivenUp());
}

void TestPanelSchedule::stopEndsPauseAndGivesRefreshUp()
{
    PanelSchedule schedule;
    {
        const auto refresh = schedule.refresh();
        soon(schedule, [&] {
            const auto stop = schedule.stop(false);
            QVERIFY(!schedule.holdsLine()); // the line is the stop's from here on
        });
        QVERIFY(!schedule.pause(kLongPause));
        QVERIFY(schedule.isRefreshGivenUp());
        QVERIFY(!schedule.betweenExchanges()); // nothing more is sent
    }
    // The next refresh is not given up.
    const auto refresh = schedule.refresh();
    QVERIFY(!schedule.isRefreshGivenUp());
}

void TestPanelSchedule::stopBetweenExchangesGivesRefreshUp()
{
    PanelSchedule schedule;
    const auto refresh = schedule.refresh();
    QVERIFY(schedule.betweenExchanges());
    soon(schedule, [&] { QVERIFY(schedule.stop(false)); });
    QVERIFY(!schedule.betweenExchanges());
}

void TestPanelSchedule::inputHeldWhileLineHeld()
{
    PanelSchedule schedule;
    QSignalSpy holds(&schedule, &PanelSchedule::inputHoldChanged);
    {
        const auto refresh = schedule.refresh();
        QVERIFY(!schedule.holdsInput()); // not before the pause
        soon(schedule, [&] { QVERIFY(schedule.holdsInput()); });
        QVERIFY(schedule.pause(10ms));
        soon(schedule, [&] { QVERIFY(schedule.holdsInput()); });
        QVERIFY(schedule.betweenExchanges());
    }
    QVERIFY(!schedule.holdsInput());
    QCOMPARE(holds.size(), 4);
    QCOMPARE(holds.at(0).at(0).toBool(), true);
    QCOMPARE(holds.at(1).at(0).toBool(), false);
    QCOMPARE(holds.at(2).at(0).toBool(), true);
    QCOMPARE(holds.at(3).at(0).toBool(), false);
}

// A stop that got ahead of held input keeps it held, past the refresh it gave up, until its
// wait's first event point: there the input meets the window as it is then.
void TestPanelSchedule::stopAheadOfInputHoldsItUntilItsWait()
{
    PanelSchedule schedule;
    QSignalSpy holds(&schedule, &PanelSchedule::inputHoldChanged);
    bool heldDuringStop = false;
    bool heldAfterEventPoint = true;
    {
        const auto refresh = schedule.refresh();
        soon(schedule, [&] {
            const auto stop = schedule.stop(true);
            heldDuringStop = schedule.holdsInput();
            {
                // The stop's wait: its first event point hands the input on.
                const auto wait = schedule.wait();
                const auto eventPoint = schedule.waitEventPoint();
                heldAfterEventPoint = schedule.holdsInput();
            }
            // The stop's own refresh holds it again.
            const auto stopsRefresh = schedule.refresh();
            schedule.pause(5ms);
        });
        QVERIFY(!schedule.pause(kLongPause));
    }
    QVERIFY(heldDuringStop);
    QVERIFY(!heldAfterEventPoint);
    QVERIFY(!schedule.holdsInput());
    // Held from the pause to the stop wait's event point, then in the stop's refresh's pause.
    QCOMPARE(holds.size(), 4);
    QCOMPARE(holds.at(1).at(0).toBool(), false);
    QCOMPARE(holds.last().at(0).toBool(), false);
}

void TestPanelSchedule::stopNesting_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("closeAsked");
    QTest::addColumn<bool>("mayBegin");
    QTest::newRow("first stop") << 0 << false << true;
    QTest::newRow("nested once") << 1 << false << true;
    QTest::newRow("nested to the bound") << PanelSchedule::kStopNesting - 1 << false << true;
    QTest::newRow("beyond the bound") << PanelSchedule::kStopNesting << false << false;
    QTest::newRow("first stop of a close") << 0 << true << true;
    QTest::newRow("nested while closing") << 1 << true << false;
}

void TestPanelSchedule::stopNesting()
{
    QFETCH(int, depth);
    QFETCH(bool, closeAsked);
    QFETCH(bool, mayBegin);
    PanelSchedule schedule;
    if (closeAsked)
        schedule.closeAsked();
    std::vector<PanelSchedule::Scope> stops;
    for (int i = 0; i < depth; ++i) {
        stops.push_back(schedule.stop(false));
        QVERIFY(stops.back());
    }
    QCOMPARE(schedule.mayBeginStop(), mayBegin);
    // A stop that may not begin hands out nothing.
    QCOMPARE(bool(schedule.stop(false)), mayBegin);
    while (!stops.empty())
        stops.pop_back(); // the innermost ends first
    QVERIFY(schedule.mayBeginStop());
}

void TestPanelSchedule::closeWaitsForHandler()
{
    PanelSchedule schedule;
    QSignalSpy due(&schedule, &PanelSchedule::closeDue);
    {
        const auto handler = schedule.handler();
        QVERIFY(!schedule.mayCloseNow());
        QVERIFY(!schedule.closeArrives());
        QVERIFY(schedule.isCloseAsked());
        QCoreApplication::processEvents(); // what was queued runs
        QCOMPARE(due.size(), 0);
    } // the handler returns
    QCOMPARE(due.size(), 0); // from the event loop, not from inside the handler
    QVERIFY(due.wait());
    QCOMPARE(due.size(), 1);
    QVERIFY(schedule.closeArrives()); // the close is made
    QVERIFY(!schedule.isCloseAsked());
    QCoreApplication::processEvents(); // what was queued runs
    QCOMPARE(due.size(), 1);
}

void TestPanelSchedule::closeWaitsForRefresh()
{
    PanelSchedule schedule;
    QSignalSpy due(&schedule, &PanelSchedule::closeDue);
    bool mayCloseInPause = true;
    {
        const auto refresh = schedule.refresh();
        soon(schedule, [&] {
            mayCloseInPause = schedule.mayCloseNow();
            schedule.closeAsked();
        });
        QVERIFY(schedule.pause(10ms));
        QVERIFY(!mayCloseInPause);
        QCOMPARE(due.size(), 0);
    }
    QVERIFY(due.wait());
}

// A step wait that begins meanwhile gives a close put off before up.
void TestPanelSchedule::closeGivenUp()
{
    PanelSchedule schedule;
    QSignalSpy due(&schedule, &PanelSchedule::closeDue);
    {
        const auto handler = schedule.handler();
        schedule.closeAsked();
        schedule.closeGivenUp();
    }
    QCoreApplication::processEvents(); // what was queued runs
    QCOMPARE(due.size(), 0);
    QVERIFY(!schedule.isCloseAsked());
}

void TestPanelSchedule::lostHoldStopCountsAsHandler()
{
    PanelSchedule schedule;
    schedule.lostHoldStopQueued();
    QVERIFY(schedule.hasLostHoldStop());
    QVERIFY(!schedule.mayCloseNow());
    {
        const auto lostHoldStop = schedule.takeLostHoldStop();
        QVERIFY(lostHoldStop);
        QVERIFY(!schedule.hasLostHoldStop());
        {
            // The stop action it runs counts itself.
            const auto stop = schedule.stop(false);
            QVERIFY(!schedule.mayCloseNow());
        }
        // It returns once its stop action has.
        QVERIFY(!schedule.mayCloseNow());
    }
    QVERIFY(schedule.mayCloseNow());
    QVERIFY(!schedule.takeLostHoldStop());
}

// Ticks that come while a refresh holds the line amount to one, taken from the event loop once
// the refresh has ended.
void TestPanelSchedule::ticksDuringRefreshTakenOnce()
{
    QTimer timer;
    timer.start(1h);
    PanelSchedule schedule;
    schedule.setTickTimer(&timer);
    QSignalSpy due(&schedule, &PanelSchedule::tickDue);
    {
        const auto refresh = schedule.refresh();
        soon(schedule, [&] {
            QVERIFY(!schedule.tick(false));
            QVERIFY(!schedule.tick(false));
        });
        QVERIFY(schedule.pause(10ms));
    }
    QCOMPARE(due.size(), 0);
    QVERIFY(due.wait());
    QCoreApplication::processEvents(); // what was queued runs
    QCOMPARE(due.size(), 1);
}

void TestPanelSchedule::noTickWhenTimerStopped()
{
    QTimer timer;
    timer.setInterval(1h);
    PanelSchedule schedule;
    schedule.setTickTimer(&timer);
    QSignalSpy due(&schedule, &PanelSchedule::tickDue);
    {
        const auto refresh = schedule.refresh();
        soon(schedule, [&] { QVERIFY(!schedule.tick(false)); });
        QVERIFY(schedule.pause(10ms));
    }
    QCoreApplication::processEvents(); // what was queued runs
    QCOMPARE(due.size(), 0);
}

void TestPanelSchedule::tickEndsWithIntervalRunOut_data()
{
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<bool>("taken");
    QTest::newRow("interval run out") << 0 << true;
    QTest::newRow("interval still running") << 3600 * 1000 << false;
}

// The toolkit never ticks inside the tick's own handler: the schedule counts the interval from
// the tick's start itself.
void TestPanelSchedule::tickEndsWithIntervalRunOut()
{
    QFETCH(int, intervalMs);
    QFETCH(bool, taken);
    QTimer timer;
    timer.start(std::chrono::milliseconds(intervalMs));
    PanelSchedule schedule;
    schedule.setTickTimer(&timer);
    QSignalSpy due(&schedule, &PanelSchedule::tickDue);
    {
        const auto tick = schedule.tick(false);
        QVERIFY(tick);
        // The tick's refresh.
        const auto refresh = schedule.refresh();
        QVERIFY(schedule.pause(10ms));
    }
    QCoreApplication::processEvents(); // what was queued runs
    QCOMPARE(due.size(), taken ? 1 : 0);
}

// The toolkit's own tick, coming before the queued one, takes its place: one tick, not two.
void TestPanelSchedule::toolkitTickTakesQueuedOnesPlace()
{
    QTimer timer;
    timer.start(0ms);
    PanelSchedule schedule;
    schedule.setTickTimer(&timer);
    QSignalSpy due(&schedule, &PanelSchedule::tickDue);
    QVERIFY(schedule.tick(false)); // taken and ended: its interval has run out at once
    timer.setInterval(1h);
    const auto tick = schedule.tick(false);
    QVERIFY(tick);
    QCoreApplication::processEvents(); // what was queued runs
    QCOMPARE(due.size(), 0);
}

void TestPanelSchedule::tickWaitsForHeldInput()
{
    QTimer timer;
    timer.start(1h);
    PanelSchedule schedule;
    schedule.setTickTimer(&timer);
    QSignalSpy due(&schedule, &PanelSchedule::tickDue);
    QVERIFY(!schedule.tick(true));
    QCoreApplication::processEvents(); // what was queued runs
    QCOMPARE(due.size(), 0);
    schedule.inputHandedOn();
    QVERIFY(due.wait());
}

void TestPanelSchedule::noTickInsideATicksRefresh_data()
{
    QTest::addColumn<bool>("stopGivesUp");
    QTest::addColumn<bool>("tickTaken");
    // As the toolkit never ticks inside its own tick's handler.
    QTest::newRow("in the tick's own refresh") << false << false;
    // A stop that gives up a tick's refresh runs inside it: its wait takes ticks between its
    // polls, as every wait does.
    QTest::newRow("in a stop that gave the tick's refresh up") << true << true;
}

void TestPanelSchedule::noTickInsideATicksRefresh()
{
    QFETCH(bool, stopGivesUp);
    QFETCH(bool, tickTaken);
    // Stopped: the ticks' ends take no tick of their own.
    QTimer timer;
    timer.setInterval(1h);
    PanelSchedule schedule;
    schedule.setTickTimer(&timer);
    bool tickInside = !tickTaken;
    {
        const auto tick = schedule.tick(false);
        QVERIFY(tick);
        const auto refresh = schedule.refresh();
        soon(schedule, [&] {
            std::optional<PanelSchedule::Scope> stop;
            if (stopGivesUp)
                stop.emplace(schedule.stop(false));
            // Taken or not, and ended with this line.
            tickInside = bool(schedule.tick(false));
        });
        schedule.pause(stopGivesUp ? kLongPause : 20ms);
    }
    QCOMPARE(tickInside, tickTaken);
    const auto tick = schedule.tick(false);
    QVERIFY(tick);
}

// While a step or origin-return move is awaited a close is refused outright: it is not put off.
void TestPanelSchedule::closeRefusedWhileBusy()
{
    PanelSchedule schedule;
    bool busy = false;
    schedule.setBusyFlag(&busy);
    QSignalSpy due(&schedule, &PanelSchedule::closeDue);
    {
        // The release of a step, which sets the flag for its wait.
        const auto handler = schedule.handler();
        busy = true;
        QVERIFY(!schedule.mayCloseNow());
        QVERIFY(!schedule.closeArrives());
        QVERIFY(!schedule.isCloseAsked());
        busy = false;
    }
    QCoreApplication::processEvents(); // what was queued runs
    QCOMPARE(due.size(), 0);
    QVERIFY(schedule.mayCloseNow());
    QVERIFY(schedule.closeArrives());
}

// A handler that leaves early, here as soon as a close is put off, still returns: the close is
// made afterwards.
void TestPanelSchedule::earlyReturnFromHandler()
{
    PanelSchedule schedule;
    QSignalSpy due(&schedule, &PanelSchedule::closeDue);
    const auto release = [&] {
        const auto handler = schedule.handler();
        if (!schedule.closeArrives())
            return;
        QFAIL("a close beneath a running handler");
    };
    release();
    expectCloseMade(schedule, due);
}

void TestPanelSchedule::earlyReturnFromStop()
{
    PanelSchedule schedule;
    QSignalSpy due(&schedule, &PanelSchedule::closeDue);
    const auto stopAction = [&] {
        const auto stop = schedule.stop(true);
        QVERIFY(schedule.holdsInput());
        if (!schedule.closeArrives())
            return;
        QFAIL("a close beneath a running stop");
    };
    stopAction();
    // No stop runs any more, and the input behind it goes on.
    QVERIFY(schedule.mayBeginStop());
    QVERIFY(!schedule.holdsInput());
    expectCloseMade(schedule, due);
}

// A close that came in a refresh's pause waits for the refresh's end, however it ends.
void TestPanelSchedule::earlyReturnFromRefresh()
{
    PanelSchedule schedule;
    QSignalSpy due(&schedule, &PanelSchedule::closeDue);
    // The first query gets no reply: nothing more is sent.
    const auto refreshDisplay = [&](bool replied) {
        const auto refresh = schedule.refresh();
        soon(schedule, [&] { QVERIFY(!schedule.closeArrives()); });
        QVERIFY(schedule.pause(10ms));
        if (!replied)
            return;
        schedule.betweenExchanges();
    };
    refreshDisplay(false);
    QVERIFY(schedule.isCloseAsked());
    expectCloseMade(schedule, due);
}

// A lost hold's stop taken while a stop action waits and a close is on its way begins no stop
// of its own: it only writes the Stop command, and still returns.
void TestPanelSchedule::earlyReturnFromLostHoldStop()
{
    PanelSchedule schedule;
    QSignalSpy due(&schedule, &PanelSchedule::closeDue);
    {
        const auto stop = schedule.stop(false);
        schedule.lostHoldStopQueued();
        QVERIFY(!schedule.closeArrives());
        const auto lostHoldStop = schedule.takeLostHoldStop();
        QVERIFY(lostHoldStop);
        QVERIFY(!schedule.stop(false));
    }
    expectCloseMade(schedule, due);
}

// A wait nested in another that ends at its first pass leaves the close button to the outer one,
// which gives it back at its end.
void TestPanelSchedule::earlyReturnFromWait()
{
    PanelSchedule schedule;
    QSignalSpy waiting(&schedule, &PanelSchedule::waitingChanged);
    const auto waitMotion = [&](bool stopSet) {
        const auto wait = schedule.wait();
        const auto eventPoint = schedule.waitEventPoint();
        if (stopSet)
            return;
        QFAIL("the wait went on past a stop");
    };
    {
        const auto outer = schedule.wait();
        waitMotion(true);
        QCOMPARE(waiting.size(), 1);
    }
    QCOMPARE(waiting.size(), 2);
    QCOMPARE(waiting.at(0).at(0).toBool(), true);
    QCOMPARE(waiting.at(1).at(0).toBool(), false);
}

// A tick's handler that leaves early still ends the tick: the next one is taken, and one due by
// then follows from the event loop.
void TestPanelSchedule::earlyReturnFromTick()
{
    QTimer timer;
    timer.start(0ms);
    PanelSchedule schedule;
    schedule.setTickTimer(&timer);
    QSignalSpy due(&schedule, &PanelSchedule::tickDue);
    const auto monitorTick = [&](bool stopPending) {
        const auto tick = schedule.tick(false);
        QVERIFY(tick);
        if (stopPending)
            return;
        const auto refresh = schedule.refresh();
        schedule.pause(10ms);
    };
    monitorTick(true);
    QVERIFY(due.wait());
    const auto tick = schedule.tick(false);
    QVERIFY(tick);
}

QTEST_GUILESS_MAIN(TestPanelSchedule)
#include "tst_panelschedule.moc"
