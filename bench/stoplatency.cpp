#include "stoplatency.h"

#include "qt740control.h"
#include "stopclock.h"

#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using Clock = StopClock::Clock;

void report(const char *what, std::vector<double> ms)
{
    if (ms.empty()) {
        std::printf("%s: no stop reached the line\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    const double p99 = ms[size_t(std::ceil(0.99 * double(ms.size()))) - 1];
    std::printf("%-42s median %6.1f ms   p99 %6.1f ms   max %6.1f ms   (%zu requests)\n", what,
        ms[ms.size() / 2], p99, ms.back(), ms.size());
}

// Waits, processing events, until the controller has seen one more Stop command; the request
// was due at the given moment.
double latencyOf(const StopClock &controller, size_t stopsBefore, Clock::time_point due)
{
    const Clock::time_point give = Clock::now() + std::chrono::seconds(10);
    while (controller.stops().size() <= stopsBefore && Clock::now() < give)
        QTest::qWait(1);
    const std::vector<Clock::time_point> stops = controller.stops();
    if (stops.size() <= stopsBefore)
        return -1;
    return std::chrono::duration<double, std::milli>(stops[stopsBefore] - due).count();
}

} // namespace

void stopLatency(int requests)
{
    StopClock controller;
    qputenv("QT740_COM1", controller.path().toLocal8Bit());
    QT740Control window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window) || !window.isPortOpen()) {
        std::printf("stop latency: window not shown or port not open\n");
        return;
    }
    auto *plus = window.findChild<QPushButton *>(QStringLiteral("btnMove_0"));
    auto *stop = window.findChild<QPushButton *>(QStringLiteral("btnStop"));
    std::mt19937 random(740);
    // Anywhere in two to three refresh cycles after the move began.
    std::uniform_int_distribution<int> moment(250, 700);

    // A held jog let go of: the release is due when its timer falls due, which a refresh that
    // holds the thread puts off.
    std::vector<double> release;
    for (int i = 0; i < requests; ++i) {
        QTest::mousePress(plus, Qt::LeftButton);
        const auto delay = std::chrono::milliseconds(moment(random));
        const size_t before = controller.stops().size();
        const Clock::time_point due = Clock::now() + delay;
        QTimer::singleShot(
            delay, Qt::PreciseTimer, plus, [plus] { QTest::mouseRelease(plus, Qt::LeftButton); });
        const double ms = latencyOf(controller, before, due);
        if (ms >= 0)
            release.push_back(ms);
        QTest::qWait(500); // the stop action's own refresh ends
    }
    report("release of a held jog -> Stop 0", release);

    auto *stepStyle = window.findChild<QRadioButton *>(QStringLiteral("optMoveStyle_1"));
    QTest::mouseClick(stepStyle, Qt::LeftButton);
    // A click of the stop button at a random moment of a step wait.
    const auto clicks = [&](int count) {
        std::vector<double> click;
        for (int i = 0; i < count; ++i) {
            const auto delay = std::chrono::milliseconds(moment(random));
            const size_t before = controller.stops().size();
            QTimer::singleShot(
                delay, Qt::PreciseTimer, stop, [stop] { QTest::mouseClick(stop, Qt::LeftButton); });
            const Clock::time_point due = Clock::now() + delay;
            QTest::mousePress(plus, Qt::LeftButton);
            QTest::mouseRelease(plus, Qt::LeftButton); // the step wait runs in here
            const double ms = latencyOf(controller, before, due);
            if (ms >= 0)
                click.push_back(ms);
        }
        return click;
    };
    report("stop button during a step wait -> Stop 0", clicks(requests));
    // The stop waits for the exchange under way: with a silent controller, its reply wait.
    controller.setSilentStatus(true);
    report("  the same, status queries unanswered", clicks(std::max(1, requests / 6)));
}
