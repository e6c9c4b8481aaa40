#include "panelfixture.h"
#include "soakdriver.h"

#include <QTest>

#include <algorithm>

// The stop's two guarantees as properties of random operator schedules on the real window (the
// driver of bench/run --stop-soak, for a bounded number of actions; QT740_SEED chooses the
// schedule, QT740_SOAK_ACTIONS=N runs more): every stop request is the next thing the
// controller hears, and every jog that went out gets its Stop 0 once its hold has ended. The
// 20 ms bound itself is the benchmark's; here a stop must come within one reply's bound, the
// longest wait that may run when the request arrives.
class TestStopSoak : public QObject
{
    Q_OBJECT

private slots:
    void randomSchedule_data();
    void randomSchedule();
};

void TestStopSoak::randomSchedule_data()
{
    QTest::addColumn<quint32>("seed");
    const quint32 seed = quint32(qEnvironmentVariable("QT740_SEED").toULongLong());
    QTest::addRow("seed %u", seed) << seed;
}

void TestStopSoak::randomSchedule()
{
    QFETCH(quint32, seed);
    bool ok = false;
    int actions = qEnvironmentVariableIntValue("QT740_SOAK_ACTIONS", &ok);
    if (!ok || actions <= 0)
        actions = 240;
    StopSoak::SoakController controller;
    PanelFixture fixture([&controller](const QByteArray &line) { return controller.answer(line); });
    for (int port = 1; port <= PortMap::kPortCount; ++port)
        fixture.mapPortToController(port);
    QVERIFY(fixture.openConnected());
    StopSoak::Driver driver(fixture, controller, seed, { {}, actions });
    driver.start();
    // Each action ends: a wait by itself or by a stop, a dialog by its answer.
    QTRY_VERIFY_WITH_TIMEOUT(driver.isFinished(), 600000);
    // The last stop's wait and refresh are over once the window is at rest again.
    QTRY_VERIFY(!fixture.window().isBusy() && !fixture.window().isRefreshPausing());
    const double bound = double(Timings().replyTimeout.count());
    const StopSoak::Report report = driver.judge(bound);
    const QString violations = report.violations.join(QLatin1Char('\n'));
    QVERIFY2(report.violations.isEmpty(), qPrintable(violations));
    // The schedule made requests of every kind the driver has, and jogs that went out.
    QVERIFY(report.requests > 0);
    QVERIFY(report.jogs > 0);
    QVERIFY(report.presetDialogs > 0);
    QVERIFY(report.messageBoxes > 0);
    const double slowest = *std::max_element(report.ms.begin(), report.ms.end());
    qInfo("seed %u: %d actions, %d stop requests, %d jogs, %d preset dialogs, %d message boxes; "
          "slowest stop %.1f ms",
        seed, report.actions, report.requests, report.jogs, report.presetDialogs,
        report.messageBoxes, slowest);
}

QTEST_MAIN(TestStopSoak)
#include "tst_stopsoak.moc"
