/*
 * Runs random operator actions against a panel window wired to a simulated controller and turns
 * the outcome into a pass or a fail. The fixture hands each line to the controller, and the event
 * loop turns here until the driver is finished. The driver's report then supplies the violations
 * and the latencies that decide the result.
 */
#include "stopsoak.h"

#include "soakdriver.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>

bool stopSoak(std::chrono::seconds length, unsigned seed)
{
    // Declared before the fixture, whose callback refers to it, so that it is destroyed after the
    // fixture.
    StopSoak::SoakController controller;
    PanelFixture fixture([&controller](const QByteArray &line) { return controller.answer(line); });
    for (int port = 1; port <= PortMap::kPortCount; ++port)
        fixture.mapPortToController(port);
    if (!fixture.openConnected()) {
        std::printf("stop soak: window not shown or port not open\n");
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    StopSoak::Driver driver(fixture, controller, seed, { length, 0 });
    driver.start();
    while (!driver.isFinished())
        QTest::qWait(10);
    QTest::qWait(500); // the last refresh ends
    const StopSoak::Report report = driver.judge(20.0);
    std::printf("stop soak: %.0f s, seed %u, %d operator actions, %d preset dialogs, %d message "
                "boxes, %d jogs\n",
        double(clock.elapsed()) / 1000.0, seed, report.actions, report.presetDialogs,
        report.messageBoxes, report.jogs);
    for (qsizetype i = 0; i < std::min<qsizetype>(report.violations.size(), 40); ++i)
        std::printf("violation: %s\n", qPrintable(report.violations.at(i)));
    if (report.violations.size() > 40)
        std::printf("... %lld violations in all\n", qlonglong(report.violations.size()));
    // Without latencies there is no percentile to index, and a run that measured nothing does not
    // count as met.
    if (report.ms.empty()) {
        std::printf("stop soak: no stop request reached the line\n");
        return false;
    }
    std::vector<double> ms = report.ms;
    std::sort(ms.begin(), ms.end());
    // Nearest rank: 200 requests give rank 198, while 50 give rank 50, which is the slowest one.
    const double p99 = ms[size_t(std::ceil(0.99 * double(ms.size()))) - 1];
    std::printf("stop request -> Stop 0 (soak)               median %6.1f ms   p99 %6.1f ms   max "
                "%6.1f ms   (%d requests)\n",
        ms[ms.size() / 2], p99, ms.back(), report.requests);
    const bool met = p99 < 20.0 && report.violations.isEmpty();
    std::printf("stop soak: %s (p99 under 20 ms, no violation)\n", met ? "met" : "NOT MET");
    return met;
}
