/*
 * Sends text commands to a simulated motion controller and checks the counters, status registers
 * and move times it reports. Each test builds a fresh ControllerModel with start(), sends lines
 * through ask() and reads the answers back the same way. Motion is a function of m_clock, which
 * the model shares with the test, so a move progresses only when a test advances that clock or
 * calls runToRest(). The clock is not reset between tests, so times are measured as elapsed steps,
 * not as absolute values.
 */
#include "clock.h"
#include "controllermodel.h"

#include <QtTest>

#include <limits>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Gives the speed settings that come before a move in the same line; callers append the move
// itself, such as ":GO CWJ" or ":Pulse 100:Go CW". Speeds are in pulses per second, and rate is
// the ramp time in milliseconds between the two speeds: 100, 100, 1000 climbs from 100 to 1000 pps
// in 0.1 s.
QByteArray profileLine(int axis, int startSpeed, int rate, int driveSpeed)
{
    return "Axis" + QByteArray::number(axis) + ":Unit 0:Selsp 0:LSpeed0 "
        + QByteArray::number(startSpeed) + ":Rate0 " + QByteArray::number(rate) + ":FSpeed0 "
        + QByteArray::number(driveSpeed);
}

// The word carries the direction, CWJ or CCWJ. A jog has no end of its own, so it runs until a
// Stop or a limit ends it.
QByteArray jogLine(int axis, const char *word, int rate = 100)
{
    return profileLine(axis, 100, rate, 1000) + ":GO " + word;
}

QByteArray originLine(int axis)
{
    return profileLine(axis, 100, 100, 1000) + ":GO ORG";
}

} // namespace

// The virtual controller's axes in time: profiles, ends of moves, origin return, limits and
// the registers that show them, all on a clock the test moves by hand.
class TestControllerMotion : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the rows of a test by name: the slot with _data runs first, then the test once
    // per row. Renaming one of a pair without the other cuts the test off from its rows.
    void stepEndsExactlyAtItsAmount_data();
    void stepEndsExactlyAtItsAmount();
    void jogStopsAfterItsRamp_data();
    void jogStopsAfterItsRamp();
    void stopDuringAStep_data();
    void stopDuringAStep();
    void stopRampsEveryAxisDown();
    void originReturnZeroesTheCounter_data();
    void originReturnZeroesTheCounter();
    void stoppedOriginReturnFindsNoOrigin();
    void limitStopsTheAxis_data();
    void limitStopsTheAxis();
    void axisWithoutStageDoesNotMove();
    void presetSetsTheCounter_data();
    void presetSetsTheCounter();
    void commandsToAbsentAxesChangeNothing();

private:
    void start(const QString &options = {});
    QByteArray ask(const QByteArray &query);
    // A missing reply also becomes 0 here, because toInt() gives 0 for empty text. Where a test
    // must tell a real zero from silence, it compares the text of ask() with "0".
    int number(const QByteArray &query) { return ask(query).toInt(); }
    // Moves the clock in steps until no axis moves; gives the time that took.
    std::chrono::milliseconds runToRest(
        std::chrono::milliseconds step = 1ms, std::chrono::milliseconds limit = 30s);

    // Declared ahead of m_model so that it is destroyed after it, as the model takes its time from
    // this clock.
    ManualClock m_clock;
    std::unique_ptr<ControllerModel> m_model;
};

void TestControllerMotion::start(const QString &options)
{
    // The options use the same comma-separated form throughout, such as "axes=4" or
    // "start=1:5000"; empty text leaves the defaults.
    ControllerOptions parsed;
    QString error;
    QVERIFY2(parsed.parse(options, &error), qPrintable(error));
    m_model = std::make_unique<ControllerModel>(parsed, m_clock);
}

QByteArray TestControllerMotion::ask(const QByteArray &query)
{
    // The carriage return ends the line, so callers pass their text without one. One line must
    // come back as exactly one exchange.
    const QList<ControllerExchange> exchanges = m_model->receive(query + '\r');
    if (exchanges.size() != 1 || !exchanges.front().understood)
        qWarning("line not understood: %s", query.constData());
    // Commands that get no reply and lines that do not give a single exchange both end as empty
    // text; only the warning above tells them apart.
    return exchanges.size() == 1 && exchanges.front().reply ? *exchanges.front().reply
                                                            : QByteArray();
}

std::chrono::milliseconds TestControllerMotion::runToRest(
    std::chrono::milliseconds step, std::chrono::milliseconds limit)
{
    std::chrono::milliseconds elapsed { 0 };
    // The state is asked before the clock moves, so an axis already at rest gives 0. The result is
    // a whole number of steps, up to one step later than the true end. Reaching the limit is not a
    // failure here: callers check the position or the time afterwards.
    while (ask("MotionAll?") != "0" && elapsed < limit) {
        m_clock.advance(step);
        elapsed += step;
    }
    return elapsed;
}

// The expected times follow from constant acceleration. Going from 100 to 1000 pps in 0.1 s is
// 9000 pps per second and covers 55 pulses. A step of 2500 is thus 55 + 2390 + 55 pulses, or 0.1 +
// 2.39 + 0.1 = 2.59 s.
void TestControllerMotion::stepEndsExactlyAtItsAmount_data()
{
    QTest::addColumn<int>("startSpeed");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("driveSpeed");
    QTest::addColumn<QByteArray>("pulses");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<int>("end");
    QTest::addColumn<double>("seconds");
    // Up 110 pulses in 0.1 s, 2280 at 1000 pps, down 110 in 0.1 s.
    QTest::newRow("trapezoid CW") << 100 << 100 << 1000 << QByteArray("2500") << QByteArray("CW")
                                  << 2500 << 2.59;
    QTest::newRow("trapezoid CCW")
        << 100 << 100 << 1000 << QByteArray("2500") << QByteArray("CCW") << -2500 << 2.59;
    // Too short for the drive speed: up to sqrt(100^2 + 9000 * 100) pps and down again.
    QTest::newRow("triangle") << 100 << 100 << 1000 << QByteArray("100") << QByteArray("CW") << 100
                              << 0.189764;
    // The same sum as for the triangle, with half a pulse each way: the peak is sqrt(100^2 + 9000)
    // = 137.8 pps, and 2 * 37.8 / 9000 gives 0.0084 s.
    QTest::newRow("one pulse") << 100 << 100 << 1000 << QByteArray("1") << QByteArray("CW") << 1
                               << 0.008409;
    QTest::newRow("no ramp") << 100 << 0 << 1000 << QByteArray("500") << QByteArray("CW") << 500
                             << 0.5;
    // There is nothing to ramp up to, so the whole move runs at the drive speed: 1000 pulses at
    // 1000 pps take 1 s.
    QTest::newRow("start speed above drive speed")
        << 2000 << 100 << 1000 << QByteArray("1000") << QByteArray("CW") << 1000 << 1.0;
    QTest::newRow("zero pulses") << 100 << 100 << 1000 << QByteArray("0") << QByteArray("CW") << 0
                                 << 0.0;
    QTest::newRow("negative amount goes the other way")
        << 100 << 0 << 1000 << QByteArray("-300") << QByteArray("CW") << -300 << 0.3;
}

void TestControllerMotion::stepEndsExactlyAtItsAmount()
{
    QFETCH(int, startSpeed);
    QFETCH(int, rate);
    QFETCH(int, driveSpeed);
    QFETCH(QByteArray, pulses);
    QFETCH(QByteArray, word);
    QFETCH(int, end);
    QFETCH(double, seconds);
    start();
    ask(profileLine(1, startSpeed, rate, driveSpeed) + ":Pulse " + pulses + ":Go " + word);

    int previous = 0;
    int elapsedMs = 0;
    bool passedHalfway = false;
    // A step of zero pulses never shows as moving, so its row skips the loop and ends with 0 ms.
    while (ask("MotionAll?") != "0") {
        QCOMPARE(ask("MotionAll?"), QByteArray("1"));
        QCOMPARE(number("Axis1:SB1?") & StatusBits::kSb1Moving, StatusBits::kSb1Moving);
        const int position = number("Axis1:Position?");
        // Always on the way from the start to the end, never past it, never back.
        QVERIFY2(end > 0 ? position >= previous && position <= end
                         : position <= previous && position >= end,
            qPrintable(QStringLiteral("%1 after %2").arg(position).arg(previous)));
        passedHalfway = passedHalfway || (position != 0 && position != end);
        previous = position;
        m_clock.advance(1ms);
        // Bounds the loop, so that a move that never ends fails the test instead of hanging it.
        // The longest row needs about 2590 rounds.
        QVERIFY(++elapsedMs < 10000);
    }
    QCOMPARE(ask("Axis1:Position?"), QByteArray::number(end));
    QCOMPARE(ask("Axis1:SB1?"), QByteArray("0"));
    // The end is noticed at the first whole millisecond after it: 189.764 ms is seen at 190. That
    // accounts for up to 1 ms of the tolerance.
    QVERIFY2(std::abs(elapsedMs / 1000.0 - seconds) <= 0.0015,
        qPrintable(QStringLiteral("ended after %1 ms").arg(elapsedMs)));
    // With an end of 0 or 1 there is no whole pulse between start and end to be seen. For every
    // longer step one must have been seen, which rules out a counter that jumps straight to its
    // end.
    QCOMPARE(passedHalfway, std::abs(end) > 1);
    // At rest it stays there.
    m_clock.advance(10s);
    QCOMPARE(ask("Axis1:Position?"), QByteArray::number(end));
}

void TestControllerMotion::jogStopsAfterItsRamp_data()
{
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("stopAfterMs");
    QTest::addColumn<int>("rampMs");
    QTest::addColumn<int>("end");
    // 55 pulses up, 900 at 1000 pps, 55 down.
    QTest::newRow("CW while at drive speed") << QByteArray("CWJ") << 100 << 1000 << 100 << 1010;
    QTest::newRow("CCW while at drive speed") << QByteArray("CCWJ") << 100 << 1000 << 100 << -1010;
    // At 550 pps after 16.25 pulses; as many again on the way down.
    QTest::newRow("while still ramping up") << QByteArray("CWJ") << 100 << 50 << 50 << 32;
    // With rate 0 the axis runs at 1000 pps from the first moment and stops at once, so 500 ms
    // give 500 pulses with nothing added.
    QTest::newRow("without a ramp") << QByteArray("CWJ") << 0 << 500 << 0 << 500;
}

void TestControllerMotion::jogStopsAfterItsRamp()
{
    QFETCH(QByteArray, word);
    QFETCH(int, rate);
    QFETCH(int, stopAfterMs);
    QFETCH(int, rampMs);
    QFETCH(int, end);
    start();
    ask(jogLine(1, word.constData(), rate));
    m_clock.advance(std::chrono::milliseconds(stopAfterMs));
    QCOMPARE(ask("MotionAll?"), QByteArray("1"));
    ask("Stop 0");
    // Checks that the axis still moves 1 ms before its ramp is over. Without a ramp this is
    // skipped, since rampMs - 1 would turn the clock back.
    if (rampMs > 1) {
        m_clock.advance(std::chrono::milliseconds(rampMs - 1));
        QCOMPARE(ask("MotionAll?"), QByteArray("1"));
        QCOMPARE(number("Axis1:SB1?"), StatusBits::kSb1Moving);
        m_clock.advance(1ms);
    }
    // Goes 1 ms past the computed end, so the check for rest does not hang on rounding at that
    // very instant.
    m_clock.advance(1ms);
    QCOMPARE(ask("MotionAll?"), QByteArray("0"));
    QCOMPARE(ask("Axis1:SB1?"), QByteArray("0"));
    const int position = number("Axis1:Position?");
    // The computed end can fall between pulses, as 16.25 + 16.25 = 32.5 does, so one pulse either
    // way is accepted.
    QVERIFY2(std::abs(position - end) <= 1, qPrintable(QString::number(position)));
    m_clock.advance(5s);
    QCOMPARE(number("Axis1:Position?"), position);
}

void TestControllerMotion::stopDuringAStep_data()
{
    QTest::addColumn<QByteArray>("pulses");
    QTest::addColumn<int>("stopAfterMs");
    QTest::addColumn<int>("end");
    // At drive speed after 1055 pulses: 55 more on the way down, short of the 2500.
    QTest::newRow("at drive speed") << QByteArray("2500") << 1100 << 1110;
    // Already ramping down to its end: the step keeps its end.
    QTest::newRow("on its way down") << QByteArray("100") << 150 << 100;
    // The whole step takes about 190 ms, so at 500 ms the Stop meets an axis at rest and must
    // leave the counter alone.
    QTest::newRow("after its end") << QByteArray("100") << 500 << 100;
}

void TestControllerMotion::stopDuringAStep()
{
    QFETCH(QByteArray, pulses);
    QFETCH(int, stopAfterMs);
    QFETCH(int, end);
    start();
    ask(profileLine(1, 100, 100, 1000) + ":Pulse " + pulses + ":Go CW");
    m_clock.advance(std::chrono::milliseconds(stopAfterMs));
    ask("Stop 0");
    // The longest ramp, from 1000 back to 100 pps, takes 100 ms; a step already slowing down needs
    // less, and a finished one gives 0.
    QVERIFY(runToRest() <= 100ms);
    const int position = number("Axis1:Position?");
    if (end == pulses.toInt())
        QCOMPARE(position, end); // a step that keeps its end ends exactly there
    else
        QVERIFY2(std::abs(position - end) <= 1, qPrintable(QString::number(position)));
    QCOMPARE(ask("Axis1:SB1?"), QByteArray("0"));
}

void TestControllerMotion::stopRampsEveryAxisDown()
{
    start(QStringLiteral("axes=4"));
    ask(jogLine(1, "CWJ"));
    ask(jogLine(3, "CCWJ"));
    ask(profileLine(4, 100, 100, 1000) + ":Pulse 100000:Go CW");
    m_clock.advance(500ms);
    // Axis n is bit n - 1 of the reply: 1 + 4 + 8 = 13.
    QCOMPARE(ask("MotionAll?"), QByteArray("13")); // axes 1, 3 and 4
    ask("Stop 0");
    QCOMPARE(ask("MotionAll?"), QByteArray("13"));
    m_clock.advance(101ms);
    QCOMPARE(ask("MotionAll?"), QByteArray("0"));
    QVERIFY(number("Axis1:Position?") > 0);
    QVERIFY(number("Axis3:Position?") < 0);
    // Stopped after about 55 + 400 + 55 = 510 pulses, the step is far from its end, so it was the
    // Stop that ended it.
    QVERIFY(number("Axis4:Position?") < 100000);
    QCOMPARE(number("Axis2:Position?"), 0);
}

void TestControllerMotion::originReturnZeroesTheCounter_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("travels");
    QTest::newRow("from the CW side") << QStringLiteral("start=1:5000") << QByteArray() << true;
    QTest::newRow("from the CCW side") << QStringLiteral("start=1:-5000") << QByteArray() << true;
    // The origin sensor is on the stage: a preset moves the counter, not the sensor.
    QTest::newRow("after a preset at the origin")
        << QString() << QByteArray("Axis1:Position 777") << false;
    // Stage and counter disagree here: the stage is 300 pulses from the sensor while the counter
    // shows -2500. Travelling back alone would leave the counter at -2800, so 0 at the end shows
    // that it was set.
    QTest::newRow("after a preset away from the origin")
        << QStringLiteral("start=1:300") << QByteArray("Axis1:Position -2500") << true;
    QTest::newRow("with origin method 12")
        << QStringLiteral("start=1:800") << QByteArray("Axis1:Memsw0 12") << true;
}

void TestControllerMotion::originReturnZeroesTheCounter()
{
    QFETCH(QString, options);
    QFETCH(QByteArray, before);
    QFETCH(bool, travels);
    start(options);
    if (!before.isEmpty())
        ask(before);
    ask(originLine(1));
    // A stage that already stands on its sensor has no way to go, so only the other rows are
    // checked in mid-travel.
    if (travels) {
        m_clock.advance(50ms);
        QCOMPARE(number("Axis1:SB1?"), StatusBits::kSb1Moving);
        QVERIFY(number("Axis1:Position?") != 0);
    }
    runToRest(10ms);
    QCOMPARE(ask("Axis1:Position?"), QByteArray("0"));
    QCOMPARE(number("Axis1:SB1?"), StatusBits::kSb1OriginDetected);
    // The detected origin is shown until the axis moves again.
    ask(profileLine(1, 100, 100, 1000) + ":Pulse 10:Go CW");
    // Masked, because the moving bit may be set at this moment; the full register is compared once
    // the axis is at rest.
    QCOMPARE(number("Axis1:SB1?") & StatusBits::kSb1OriginDetected, 0);
    runToRest();
    QCOMPARE(ask("Axis1:Position?"), QByteArray("10"));
    QCOMPARE(ask("Axis1:SB1?"), QByteArray("0"));
}

void TestControllerMotion::stoppedOriginReturnFindsNoOrigin()
{
    start(QStringLiteral("start=1:5000"));
    ask("Axis1:Memsw0 4");
    QCOMPARE(m_model->originMethod(1), 4);
    ask(originLine(1));
    m_clock.advance(300ms);
    ask("Stop 0");
    runToRest();
    // At the 1000 pps of the line, 300 ms and the ramp cover fewer than 400 of the 5000 pulses. A
    // counter above 4000 therefore shows that the return was cut short and did not zero it.
    QVERIFY(number("Axis1:Position?") > 4000);
    QCOMPARE(ask("Axis1:SB1?"), QByteArray("0"));
}

// The end is a counter value, while sb1 and sb2 are the registers expected at rest. In sb1 a
// hardware limit shows as 0x02 and a soft limit as 0x04; sb2 tells the side as well, with 0x01 and
// 0x02 for the hardware limits CW and CCW, 0x04 and 0x08 for the soft ones.
void TestControllerMotion::limitStopsTheAxis_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("move");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("sb1");
    QTest::addColumn<int>("sb2");
    const QByteArray stepCw = profileLine(1, 100, 100, 1000) + ":Pulse 2500:Go CW";
    const QByteArray jogCw = jogLine(1, "CWJ");
    const QByteArray jogCcw = jogLine(1, "CCWJ");
    QTest::newRow("CW limit ends a jog")
        << QStringLiteral("cw-limit=1:300") << QByteArray() << jogCw << 300 << 0x02 << 0x01;
    QTest::newRow("CCW limit ends a jog")
        << QStringLiteral("ccw-limit=1:-300") << QByteArray() << jogCcw << -300 << 0x02 << 0x02;
    QTest::newRow("CW limit ends a step")
        << QStringLiteral("cw-limit=1:300") << QByteArray() << stepCw << 300 << 0x02 << 0x01;
    QTest::newRow("CW soft limit")
        << QStringLiteral("soft-cw=1:400") << QByteArray() << jogCw << 400 << 0x04 << 0x04;
    QTest::newRow("CCW soft limit")
        << QStringLiteral("soft-ccw=1:-400") << QByteArray() << jogCcw << -400 << 0x04 << 0x08;
    QTest::newRow("soft limit before the hardware limit")
        << QStringLiteral("soft-cw=1:200,cw-limit=1:300") << QByteArray() << jogCw << 200 << 0x04
        << 0x04;
    QTest::newRow("hardware limit before the soft limit")
        << QStringLiteral("cw-limit=1:150,soft-cw=1:200") << QByteArray() << jogCw << 150 << 0x02
        << 0x01;
    // Soft limits are counter values: a preset of 300 leaves 100 pulses to a soft limit at 400.
    QTest::newRow("soft limit after a preset")
        << QStringLiteral("soft-cw=1:400") << QByteArray("Axis1:Position 300") << jogCw << 400
        << 0x04 << 0x04;
    // Hardware limits are on the stage: the same preset leaves all 300 pulses to the sensor.
    QTest::newRow("hardware limit after a preset")
        << QStringLiteral("cw-limit=1:300") << QByteArray("Axis1:Position 1000") << jogCw << 1300
        << 0x02 << 0x01;
    QTest::newRow("limit behind the move")
        << QStringLiteral("ccw-limit=1:-300") << QByteArray() << stepCw << 2500 << 0 << 0;
    // The way from 1000 to the origin at 0 leads over the CCW limit at 500, so the axis stops
    // there without an origin and with its counter not zeroed.
    QTest::newRow("origin return stops at a limit before the origin")
        << QStringLiteral("start=1:1000,cw-limit=1:2000,ccw-limit=1:500") << QByteArray()
        << originLine(1) << 500 << 0x02 << 0x02;
}

void TestControllerMotion::limitStopsTheAxis()
{
    QFETCH(QString, options);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, move);
    QFETCH(int, end);
    QFETCH(int, sb1);
    QFETCH(int, sb2);
    start(options);
    if (!before.isEmpty())
        ask(before);
    ask(move);
    // After 20 ms a move has covered about 4 pulses, and the nearest limit is 100 away, so no
    // limit may show yet.
    m_clock.advance(20ms);
    QCOMPARE(ask("Axis1:SB2?"), QByteArray("0"));
    // At 1000 pps a 5 ms step covers 5 pulses. The exact comparison below thus also shows that the
    // axis stops at the limit itself, not where the next query happens to find it.
    runToRest(5ms);
    QCOMPARE(number("Axis1:Position?"), end);
    QCOMPARE(number("Axis1:SB1?"), sb1);
    QCOMPARE(number("Axis1:SB2?"), sb2);
    // The row whose limit lies behind the move ends free of any limit; sending its step again
    // would simply move on.
    if (sb2 == 0)
        return;
    // Pressed against its limit the axis refuses to go on that way...
    ask(move);
    QCOMPARE(ask("MotionAll?"), QByteArray("0"));
    m_clock.advance(100ms);
    QCOMPARE(number("Axis1:Position?"), end);
    // ...and leaves the limit behind it the other way.
    const bool atCwSide = sb2 & (StatusBits::kSb2CwLimit | StatusBits::kSb2CwSoftLimit);
    // As sb2 is not 0 here, no CW bit means a CCW limit. The jog away covers about 55 pulses in
    // 100 ms, enough to clear the limit bits.
    ask(jogLine(1, atCwSide ? "CCWJ" : "CWJ"));
    m_clock.advance(100ms);
    QCOMPARE(number("Axis1:SB1?"), StatusBits::kSb1Moving);
    QCOMPARE(ask("Axis1:SB2?"), QByteArray("0"));
}

void TestControllerMotion::axisWithoutStageDoesNotMove()
{
    start(QStringLiteral("no-stage=2"));
    ask(jogLine(2, "CWJ"));
    // Axis 1 gets the same jog as a control: it shows that the clock and the command work, so axis
    // 2 stands still for want of a stage.
    ask(jogLine(1, "CWJ"));
    m_clock.advance(200ms);
    QCOMPARE(ask("MotionAll?"), QByteArray("1"));
    QCOMPARE(ask("Axis2:Position?"), QByteArray("0"));
    QCOMPARE(ask("Axis2:SB1?"), QByteArray("2"));
    // 3 is 1 + 2: both hardware limits show at once, which blocks the axis in either direction.
    QCOMPARE(ask("Axis2:SB2?"), QByteArray("3"));
    QCOMPARE(ask("Axis2:SB3?"), QByteArray("1"));
    ask(originLine(2));
    QCOMPARE(number("Axis2:SB1?") & StatusBits::kSb1OriginDetected, 0);
}

void TestControllerMotion::presetSetsTheCounter_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QByteArray>("preset");
    QTest::addColumn<QByteArray>("position");
    QTest::newRow("negative") << QString() << QByteArray("Axis2:Position -2500")
                              << QByteArray("-2500");
    QTest::newRow("zero") << QStringLiteral("start=2:40") << QByteArray("Axis2:Position 0")
                          << QByteArray("0");
    QTest::newRow("largest") << QString() << QByteArray("Axis2:Position 2147483647")
                             << QByteArray("2147483647");
    // A value out of range is held at the nearest bound, not wrapped; wrapping would turn
    // -3000000000 into 1294967296.
    QTest::newRow("beyond 32 bits")
        << QString() << QByteArray("Axis2:Position -3000000000") << QByteArray("-2147483648");
}

void TestControllerMotion::presetSetsTheCounter()
{
    QFETCH(QString, options);
    QFETCH(QByteArray, preset);
    start(options);
    ask(preset);
    QTEST(ask("Axis2:Position?"), "position");
    QCOMPARE(ask("Axis1:Position?"), QByteArray("0"));
    // The counter stays 32 bits on the way on: a step from the bound stays at the bound.
    ask(profileLine(2, 100, 0, 1000) + ":Pulse 100:Go "
        + (ask("Axis2:Position?").startsWith('-') ? "CCW" : "CW"));
    runToRest();
    // Read as 64 bits because toInt() would turn a value out of range into 0, and the check below
    // would then pass.
    const qint64 after = ask("Axis2:Position?").toLongLong();
    QVERIFY(
        after >= std::numeric_limits<qint32>::min() && after <= std::numeric_limits<qint32>::max());
}

void TestControllerMotion::commandsToAbsentAxesChangeNothing()
{
    start(QStringLiteral("axes=2"));
    ask(jogLine(3, "CWJ"));
    ask("Axis3:Position 500");
    m_clock.advance(100ms);
    QCOMPARE(ask("MotionAll?"), QByteArray("0"));
    // Queries to an absent axis are answered with "0" and not with silence, which would compare as
    // empty text.
    QCOMPARE(ask("Axis3:Position?"), QByteArray("0"));
    QCOMPARE(ask("Axis3:SB3?"), QByteArray("0"));
    QCOMPARE(ask("Axis3:SB1?"), QByteArray("0"));
    // The lines for axis 3 count as understood although they have no effect.
    QVERIFY(m_model->unknownLines().isEmpty());
}

// No application object is needed, since time comes from m_clock and nothing here waits for an
// event loop.
QTEST_APPLESS_MAIN(TestControllerMotion)
#include "tst_controllermotion.moc"
