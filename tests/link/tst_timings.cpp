/*
 * Checks the default timings and how scaled() multiplies all four by one factor, with rounding, a
 * lower and an upper limit, and factors that change nothing.
 */
#include "timings.h"

#include <QTest>

using namespace std::chrono_literals;
// Lets the durations serve as a column type in the test data.
Q_DECLARE_METATYPE(std::chrono::milliseconds)

// The panel's timings scale as one: a test's shorter figures keep the manual's relations.
class TestTimings : public QObject
{
    Q_OBJECT

private slots:
    void manualFigures();
    void scaled_data();
    void scaled();
};

void TestTimings::manualFigures()
{
    const Timings timings;
    QCOMPARE(timings.replyTimeout, 1000ms);
    QCOMPARE(timings.refreshPause, 200ms);
    QCOMPARE(timings.jogTick, 50ms);
    QCOMPARE(timings.waitTick, 100ms);
}

void TestTimings::scaled_data()
{
    QTest::addColumn<double>("factor");
    QTest::addColumn<std::chrono::milliseconds>("reply");
    QTest::addColumn<std::chrono::milliseconds>("pause");
    QTest::addColumn<std::chrono::milliseconds>("jog");
    QTest::addColumn<std::chrono::milliseconds>("wait");
    QTest::newRow("one is the manual's") << 1.0 << 1000ms << 200ms << 50ms << 100ms;
    QTest::newRow("a fifth") << 0.2 << 200ms << 40ms << 10ms << 20ms;
    QTest::newRow("twice") << 2.0 << 2000ms << 400ms << 100ms << 200ms;
    // 50 ms times 0.33 is 16.5 ms, which rounds up to 17.
    QTest::newRow("rounded to the nearest ms") << 0.33 << 330ms << 66ms << 17ms << 33ms;
    // 50 ms times 0.0001 is 0.005 ms; the floor of 1 ms keeps an interval from becoming 0.
    QTest::newRow("never below 1 ms") << 0.0001 << 1ms << 1ms << 1ms << 1ms;
    QTest::newRow("zero leaves them") << 0.0 << 1000ms << 200ms << 50ms << 100ms;
    QTest::newRow("negative leaves them") << -1.0 << 1000ms << 200ms << 50ms << 100ms;
    // NaN compares false with every number, so a test for factor <= 0 alone would let it through.
    QTest::newRow("not a number leaves them") << qQNaN() << 1000ms << 200ms << 50ms << 100ms;
    // The products are far beyond a 64-bit count of milliseconds, so each figure stops at 1e12 ms.
    QTest::newRow("huge is clamped")
        << 1e300 << std::chrono::milliseconds(qint64(1e12))
        << std::chrono::milliseconds(qint64(1e12)) << std::chrono::milliseconds(qint64(1e12))
        << std::chrono::milliseconds(qint64(1e12));
}

void TestTimings::scaled()
{
    QFETCH(double, factor);
    const Timings timings = Timings().scaled(factor);
    // QTEST compares with the named column of the current row.
    QTEST(timings.replyTimeout, "reply");
    QTEST(timings.refreshPause, "pause");
    QTEST(timings.jogTick, "jog");
    QTEST(timings.waitTick, "wait");
}

QTEST_APPLESS_MAIN(TestTimings)
#include "tst_timings.moc"
