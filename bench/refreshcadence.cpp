#include "refreshcadence.h"

#include "ptypeer.h"
#include "qt740control.h"

#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A controller that answers every line at once and notes when each refresh's first and last
// query came in, and how many Motion queries came between two refreshes. A move lasts until the
// given number of refreshes have come, or until the Stop command.
class CadenceClock
{
public:
    CadenceClock()
        : m_peer([this](const QByteArray &line) { return answer(line); })
    { }
    QString path() const { return m_peer.devicePath(); }
    void start(int refreshes)
    {
        std::lock_guard lock(m_mutex);
        m_firsts.clear();
        m_lasts.clear();
        m_pollsBetween.clear();
        m_polls = 0;
        m_refreshesToRest = refreshes;
    }
    int refreshes() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_firsts.size());
    }
    // Period from first query to first query, and gap from last query to the next first, in ms;
    // the polls between two refreshes.
    void figures(
        std::vector<double> *periods, std::vector<double> *gaps, std::vector<double> *polls) const
    {
        std::lock_guard lock(m_mutex);
        for (size_t i = 1; i < m_firsts.size(); ++i) {
            periods->push_back(ms(m_firsts[i] - m_firsts[i - 1]));
            if (i - 1 < m_lasts.size())
                gaps->push_back(ms(m_firsts[i] - m_lasts[i - 1]));
        }
        // Before the first refresh, and from the step's own to the first tick's, the wait polls
        // for as long as the timer's first interval lasts.
        for (size_t i = 2; i < m_pollsBetween.size(); ++i)
            polls->push_back(m_pollsBetween[i]);
    }

private:
    static double ms(Clock::duration duration)
    {
        return std::chrono::duration<double, std::milli>(duration).count();
    }

    PeerReply answer(const QByteArray &line)
    {
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(m_mutex);
        if (line == "Stop 0") {
            m_moving = false;
            return {};
        }
        if (line.contains(":GO ") || line.contains(":Go ")) {
            m_moving = true;
            return {};
        }
        if (line == "MotionAll?") {
            ++m_polls;
            return PeerReply(m_moving ? "1\r" : "0\r");
        }
        if (line.endsWith(":SB3?")) {
            m_firsts.push_back(now);
            m_pollsBetween.push_back(m_polls);
            m_polls = 0;
            if (int(m_firsts.size()) >= m_refreshesToRest)
                m_moving = false;
            return PeerReply("1\r");
        }
        if (line.endsWith(":SB1?"))
            return PeerReply(m_moving ? "64\r" : "0\r");
        if (line.endsWith(":Position?"))
            m_lasts.push_back(now);
        return ControllerPeer::standardReply(line);
    }

    mutable std::mutex m_mutex;
    bool m_moving = false;
    int m_refreshesToRest = 0;
    int m_polls = 0;
    std::vector<Clock::time_point> m_firsts;
    std::vector<Clock::time_point> m_lasts;
    std::vector<double> m_pollsBetween;
    ControllerPeer m_peer; // last: its thread calls answer() as soon as it exists
};

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(std::ceil(share * double(values.size()))) - 1];
}

void report(const char *what, const CadenceClock &controller, bool withPolls)
{
    std::vector<double> periods;
    std::vector<double> gaps;
    std::vector<double> polls;
    controller.figures(&periods, &gaps, &polls);
    if (periods.empty()) {
        std::printf("%s: no refreshes\n", what);
        return;
    }
    std::printf("%-30s period median %6.1f ms  p99 %6.1f ms;  last query to next first: median "
                "%6.1f ms  p99 %6.1f ms",
        what, percentile(periods, 0.5), percentile(periods, 0.99), percentile(gaps, 0.5),
        percentile(gaps, 0.99));
    if (withPolls)
        std::printf(";  polls between: median %.0f  max %.0f", percentile(polls, 0.5),
            percentile(polls, 1.0));
    std::printf("  (%zu periods)\n", periods.size());
}

} // namespace

void refreshCadence(int refreshes)
{
    CadenceClock controller;
    qputenv("QT740_COM1", controller.path().toLocal8Bit());
    QT740Control window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window) || !window.isPortOpen()) {
        std::printf("refresh cadence: window not shown or port not open\n");
        return;
    }
    auto *plus = window.findChild<QPushButton *>(QStringLiteral("btnMove_0"));
    const auto waitForRefreshes = [&controller](int count) {
        const Clock::time_point give = Clock::now() + std::chrono::seconds(2 * count + 10);
        while (controller.refreshes() < count && Clock::now() < give)
            QTest::qWait(5);
    };

    // A held jog: the timer at 50 ms, refreshes in the idle event loop.
    controller.start(refreshes + 1);
    QTest::mousePress(plus, Qt::LeftButton);
    waitForRefreshes(refreshes + 1);
    QTest::mouseRelease(plus, Qt::LeftButton);
    report("during a jog", controller, false);
    QTest::qWait(500); // the stop action's own refresh ends

    // A step wait: the timer at 100 ms, refreshes between the wait's polls.
    auto *stepStyle = window.findChild<QRadioButton *>(QStringLiteral("optMoveStyle_1"));
    QTest::mouseClick(stepStyle, Qt::LeftButton);
    controller.start(refreshes + 1);
    QTest::mousePress(plus, Qt::LeftButton);
    QTest::mouseRelease(plus, Qt::LeftButton); // the step wait runs in here
    report("during a step wait", controller, true);
}
