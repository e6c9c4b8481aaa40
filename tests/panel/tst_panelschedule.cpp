#include "panelschedule.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;

namespace {

// A refresh's pause long enough never to run out by itself in a test.
constexpr auto kLongPause = 1h;

// Runs the function once the event loop runs next: inside a pause or a betweenExchanges().
void soon(PanelSchedule &schedule, std::function<void()> function)
{
    QTimer::singleShot(0, &schedule, std::move(function));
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
};

void TestPanelSchedule::pauseRunsOutWithoutStop()
{
    PanelSchedule schedule;
    QSignalSpy began(&schedule, &PanelSchedule::pauseBegan);
    QSignalSpy runningOut(&schedule, &PanelSchedule::pauseRunningOut);
    schedule.beginRefresh();
    bool pausingInside = false;
    soon(schedule, [&] { pausingInside = schedule.isPausing() && schedule.holdsLine(); });
    QVERIFY(schedule.pause(20ms));
    QVERIFY(pausingInside);
    QCOMPARE(began.size(), 1);
    QCOMPARE(runningOut.size(), 1);
    QVERIFY(!schedule.isPausing());
    QVERIFY(!schedule.holdsLine());
    QVERIFY(!schedule.isRefreshGivenUp());
    schedule.endRefresh(false);
}

void TestPanelSchedule::stopEndsPauseAndGivesRefreshUp()
{
    PanelSchedule schedule;
    schedule.beginRefresh();
    soon(schedule, [&] {
        schedule.stopBegins(false);
        QVERIFY(!schedule.holdsLine()); // the line is the stop's from here on
        schedule.stopEnds(false);
    });
    QVERIFY(!schedule.pause(kLongPause));
    QVERIFY(schedule.isRefreshGivenUp());
    QVERIFY(!schedule.betweenExchanges()); // nothing more is sent
    schedule.endRefresh(false);
    // The next refresh is not given up.
    schedule.beginRefresh();
    QVERIFY(!schedule.isRefreshGivenUp());
    schedule.endRefresh(false);
}

void TestPanelSchedule::stopBetweenExchangesGivesRefreshUp()
{
    PanelSchedule schedule;
    schedule.beginRefresh();
    QVERIFY(schedule.betweenExchanges());
    soon(schedule, [&] {
        schedule.stopBegins(false);
        schedule.stopEnds(false);
    });
    QVERIFY(!schedule.betweenExchanges());
    schedule.endRefresh(false);
}

void TestPanelSchedule::inputHeldWhileLineHeld()
{
    PanelSchedule schedule;
    QSignalSpy holds(&schedule, &PanelSchedule::inputHoldChanged);
    schedule.beginRefresh();
    QVERIFY(!schedule.holdsInput()); // not before the pause
    soon(schedule, [&] { QVERIFY(schedule.holdsInput()); });
    QVERIFY(schedule.pause(10ms));
    soon(schedule, [&] { QVERIFY(schedule.holdsInput()); });
    QVERIFY(schedule.betweenExchanges());
    schedule.endRefresh(false);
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
    schedule.beginRefresh();
    bool heldDuringStop = false;
    bool heldAfterEventPoint = true;
    soon(schedule, [&] {
        schedule.stopBegins(true);
        heldDuringStop = schedule.holdsInput();
        // The stop's wait: its first event point hands the input on.
        schedule.waitBegins();
        schedule.waitEventPoint();
        heldAfterEventPoint = schedule.holdsInput();
        schedule.waitEnds();
        // The stop's own refresh holds it again.
        schedule.beginRefresh();
        schedule.pause(5ms);
        schedule.endRefresh(false);
        schedule.stopEnds(true);
    });
    QVERIFY(!schedule.pause(kLongPause));
    schedule.endRefresh(false);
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
    for (int i = 0; i < depth; ++i)
        schedule.stopBegins(false);
    QCOMPARE(schedule.mayBeginStop(), mayBegin);
    for (int i = 0; i < depth; ++i)
        schedule.stopEnds(false);
    QVERIFY(schedule.mayBeginStop());
}

void TestPanelSchedule::closeWaitsForHandler()
{
    PanelSchedule schedule;
    QSignalSpy due(&schedule, &PanelSchedule::closeDue);
    schedule.handlerBegins();
    QVERIFY(!schedule.mayCloseNow());
    schedule.closeAsked();
    QCoreApplication::processEvents(); // what was queued runs
    QCOMPARE(due.size(), 0);
    schedule.handlerReturns();
    QCOMPARE(due.size(), 0); // from the event loop, not from inside the handler
    QVERIFY(due.wait());
    QCOMPARE(due.size(), 1);
    schedule.closeMade();
    QCoreApplication::processEvents(); // what was queued runs
    QCOMPARE(due.size(), 1);
}

void TestPanelSchedule::closeWaitsForRefresh()
{
    PanelSchedule schedule;
    QSignalSpy due(&schedule, &PanelSchedule::closeDue);
    schedule.beginRefresh();
    bool mayCloseInPause = true;
    soon(schedule, [&] {
        mayCloseInPause = schedule.mayCloseNow();
        schedule.closeAsked();
    });
    QVERIFY(schedule.pause(10ms));
    QVERIFY(!mayCloseInPause);
    QCOMPARE(due.size(), 0);
    schedule.endRefresh(false);
    QVERIFY(due.wait());
}

// A step wait that begins meanwhile gives a close put off before up.
void TestPanelSchedule::closeGivenUp()
{
    PanelSchedule schedule;
    QSignalSpy due(&schedule, &PanelSchedule::closeDue);
    schedule.handlerBegins();
    schedule.closeAsked();
    schedule.closeGivenUp();
    schedule.handlerReturns();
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
    QVERIFY(schedule.takeLostHoldStop());
    // The stop action it runs counts itself.
    schedule.stopBegins(false);
    QVERIFY(!schedule.mayCloseNow());
    schedule.stopEnds(false);
    QVERIFY(schedule.mayCloseNow());
    QVERIFY(!schedule.takeLostHoldStop());
}

// Ticks that come while a refresh holds the line amount to one, taken from the event loop once
// the refresh has ended.
void TestPanelSchedule::ticksDuringRefreshTakenOnce()
{
    PanelSchedule schedule;
    QSignalSpy due(&schedule, &PanelSchedule::tickDue);
    schedule.beginRefresh();
    soon(schedule, [&] {
        QVERIFY(!schedule.tickArrives(50ms, false));
        QVERIFY(!schedule.tickArrives(50ms, false));
    });
    QVERIFY(schedule.pause(10ms));
    schedule.endRefresh(true);
    QCOMPARE(due.size(), 0);
    QVERIFY(due.wait());
    QCoreApplication::processEvents(); // what was queued runs
    QCOMPARE(due.size(), 1);
}

void TestPanelSchedule::noTickWhenTimerStopped()
{
    PanelSchedule schedule;
    QSignalSpy due(&schedule, &PanelSchedule::tickDue);
    schedule.beginRefresh();
    soon(schedule, [&] { QVERIFY(!schedule.tickArrives(50ms, false)); });
    QVERIFY(schedule.pause(10ms));
    schedule.endRefresh(false);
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
    PanelSchedule schedule;
    QSignalSpy due(&schedule, &PanelSchedule::tickDue);
    QVERIFY(schedule.tickArrives(std::chrono::milliseconds(intervalMs), false));
    // The tick's refresh.
    schedule.beginRefresh();
    QVERIFY(schedule.pause(10ms));
    schedule.endRefresh(true);
    schedule.tickEnds(true);
    QCoreApplication::processEvents(); // what was queued runs
    QCOMPARE(due.size(), taken ? 1 : 0);
}

// The toolkit's own tick, coming before the queued one, takes its place: one tick, not two.
void TestPanelSchedule::toolkitTickTakesQueuedOnesPlace()
{
    PanelSchedule schedule;
    QSignalSpy due(&schedule, &PanelSchedule::tickDue);
    QVERIFY(schedule.tickArrives(0ms, false)); // its interval has run out at once
    schedule.tickEnds(true);
    QVERIFY(schedule.tickArrives(1h, false));
    QCoreApplication::processEvents(); // what was queued runs
    QCOMPARE(due.size(), 0);
}

void TestPanelSchedule::tickWaitsForHeldInput()
{
    PanelSchedule schedule;
    QSignalSpy due(&schedule, &PanelSchedule::tickDue);
    QVERIFY(!schedule.tickArrives(50ms, true));
    QCoreApplication::processEvents(); // what was queued runs
    QCOMPARE(due.size(), 0);
    schedule.inputHandedOn(true);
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
    PanelSchedule schedule;
    QVERIFY(schedule.tickArrives(1h, false));
    schedule.beginRefresh();
    bool tickInside = !tickTaken;
    soon(schedule, [&] {
        if (stopGivesUp)
            schedule.stopBegins(false);
        tickInside = schedule.tickArrives(50ms, false);
        if (tickInside)
            schedule.tickEnds(false);
        if (stopGivesUp)
            schedule.stopEnds(false);
    });
    schedule.pause(stopGivesUp ? kLongPause : 20ms);
    schedule.endRefresh(false);
    schedule.tickEnds(false);
    QCOMPARE(tickInside, tickTaken);
    QVERIFY(schedule.tickArrives(50ms, false));
}

QTEST_GUILESS_MAIN(TestPanelSchedule)
#include "tst_panelschedule.moc"
