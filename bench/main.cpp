// Figures of the panel's own cost on the line and on the machine: reply turnaround, the CPU a
// reply wait takes, idle CPU, start-up time, resident memory, the length of one refresh and what
// a lost line costs.
// Run headless through bench/run; every figure is measured, none is judged here.

#include "portopening.h"
#include "processcpu.h"
#include "ptypeer.h"
#include "qt740control.h"
#include "refreshcadence.h"
#include "remotelatency.h"
#include "serialline.h"
#include "serialport.h"
#include "simport.h"
#include "stoplatency.h"
#include "stopsoak.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace std::chrono;

namespace {

// 38400 baud, 10 bits a byte on the line (start, 8 data, stop).
constexpr double kLineBytesPerSecond = 38400.0 / 10.0;
// The part of a refresh that does not depend on its bytes. refresh() adds it to the line time, so
// if the panel's own pause changes, this must follow or the printed overhead is off by the
// difference.
constexpr double kRefreshPauseMs = 200.0;

// The figures keep the unit of the values they were taken from, and stay at zero when there were
// none.
struct Spread
{
    double median = 0;
    double p99 = 0;
    double max = 0;
};

// Takes its own copy, so sorting leaves the caller's order alone. The median is the upper of the
// two middle values for an even count, and p99 goes by nearest rank: 20 values give ceil(19.8) - 1
// = index 19, which is also the maximum.
Spread spread(std::vector<double> values)
{
    Spread result;
    // An empty set has to leave here: the p99 index would wrap below zero and back() would have
    // nothing to return.
    if (values.empty())
        return result;
    std::sort(values.begin(), values.end());
    result.median = values[values.size() / 2];
    result.p99 = values[size_t(std::ceil(0.99 * double(values.size()))) - 1];
    result.max = values.back();
    return result;
}

// Times the way back only, from the moment the controller noted for its reply to the return of
// receiveReply(). The first 50 rounds are run but not counted, and one missing reply ends the
// measurement without a figure.
void turnaround(int samples)
{
    ControllerPeer controller;
    // Each reply comes after the line time of its query, so the wait is asleep when it lands.
    controller.setLineRate(kLineBytesPerSecond);
    SerialPort port;
    if (!openMappedPort(port, controller.slavePath())) {
        std::printf("turnaround: port did not open\n");
        return;
    }
    std::vector<double> micros;
    QByteArray reply;
    for (int i = 0; i < samples + 50; ++i) {
        sendLine(port, "Axis1:Position?");
        const bool complete = receiveReply(port, &reply);
        // Read before the result is checked, so that the check is not part of the figure. It uses
        // the controller's clock because the two times are subtracted below.
        const auto returned = ControllerPeer::Clock::now();
        if (!complete) {
            std::printf("turnaround: reply %d missing\n", i);
            return;
        }
        if (i < 50)
            continue; // warm-up
        // Only one query is outstanding at a time, so the newest noted time is taken as that of
        // the reply just read.
        const auto written = controller.replyTimes().back();
        micros.push_back(duration<double, std::micro>(returned - written).count());
    }
    const Spread s = spread(micros);
    std::printf("reply turnaround, Qt SerialPort  median %7.1f us   p99 %7.1f us   max %7.1f us   "
                "(%d replies)\n",
        s.median, s.p99, s.max, samples);
}

// Sums CPU and wall time over all waits before dividing, so a longer wait weighs more than a short
// one. The send is inside both sums.
void silentWait(int repeats)
{
    ControllerPeer controller([](const QByteArray &) { return PeerReply {}; }); // never answers
    SerialPort port;
    if (!openMappedPort(port, controller.slavePath()))
        return;
    double cpu = 0;
    double wall = 0;
    QByteArray reply;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        // The CPU reading is taken before the timer starts and again after it is read, so the CPU
        // span encloses the wall span and the share errs upwards, not downwards.
        const double before = threadCpuSeconds();
        timer.start();
        sendLine(port, "Axis1:Position?");
        receiveReply(port, &reply);
        wall += double(timer.nsecsElapsed()) / 1e9;
        cpu += threadCpuSeconds() - before;
    }
    // For instance 0.005 s of CPU in 5 waits lasting 5 s together prints 0.100% and 1000 ms each.
    std::printf("silent reply wait, Qt SerialPort CPU %.3f%% of wall time (%d waits, %.0f ms "
                "each)\n",
        100.0 * cpu / wall, repeats, 1000.0 * wall / repeats);

    // For comparison, a wait that reads the port over and over for the same second.
    QElapsedTimer timer;
    const double before = threadCpuSeconds();
    timer.start();
    while (timer.elapsed() < 1000)
        port.readAll(&reply);
    std::printf("  a spinning 1 s wait, for comparison: CPU %.1f%%\n",
        100.0 * (threadCpuSeconds() - before) / (double(timer.nsecsElapsed()) / 1e9));
}

void refresh(int repeats)
{
    ControllerPeer controller;
    controller.setLineRate(kLineBytesPerSecond);
    // Set before the window is constructed, so the panel finds this controller's path when it
    // opens its port.
    qputenv("QT740_COM1", controller.slavePath().toLocal8Bit());
    QT740Control window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::printf("refresh: window not shown\n");
        return;
    }
    // Found by object name, which must match the one the panel gives its first axis button.
    auto *axis = window.findChild<QPushButton *>(QStringLiteral("optAxis_0"));
    std::vector<double> overheads;
    std::vector<double> durations;
    double floor = 0;
    for (int i = 0; i < repeats; ++i) {
        // Counts both directions, since query and reply bytes both take line time. The difference
        // across the click gives the bytes of this refresh alone.
        const qint64 bytesBefore = controller.received().size() + controller.bytesSent();
        QElapsedTimer timer;
        timer.start();
        // The click is delivered before the call returns, so the work done in the button's handler
        // falls inside the timed span.
        QTest::mouseClick(axis, Qt::LeftButton); // the axis button refreshes the display
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        const qint64 bytes = controller.received().size() + controller.bytesSent() - bytesBefore;
        // With 96 bytes the floor is 200 + 1000 * 96 / 3840 = 225 ms, and a refresh of 226.5 ms
        // counts as 1.5 ms above it. Each overhead uses its own floor; the one printed is the
        // last.
        floor = kRefreshPauseMs + 1000.0 * double(bytes) / kLineBytesPerSecond;
        durations.push_back(ms);
        overheads.push_back(ms - floor);
    }
    const Spread d = spread(durations);
    const Spread o = spread(overheads);
    std::printf("one refresh (axis button)      median %.2f ms, floor %.2f ms (200 ms pause + "
                "line time of its bytes), above the floor: median %.2f ms, max %.2f ms (%d "
                "refreshes)\n",
        d.median, floor, o.median, o.max, repeats);
}

// Starts this same executable again with --panel, so that each start is a fresh process, and times
// it from outside until the child reports its window.
void startup(int runs, int idleSeconds)
{
    std::vector<double> shownMs;
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        // Only the first child stays to measure idle CPU; the others get 0 and leave once they
        // have reported.
        const int idle = run == 0 ? idleSeconds : 0;
        child.setArguments(
            { QStringLiteral("--panel"), QStringLiteral("sim"), QString::number(idle) });
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        timer.start();
        child.start();
        QByteArray out;
        // The marker may arrive split over two reads, so the whole output so far is searched. The
        // wait also ends when the child exits or writes nothing for 20 s.
        while (!out.contains("shown\n") && child.waitForReadyRead(20000))
            out += child.readAllStandardOutput();
        shownMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        // The child's idle time comes on top of the 20 s allowance: 5 s of idling gives 25000 ms.
        child.waitForFinished(idle * 1000 + 20000);
        out += child.readAllStandardOutput();
        if (run == 0)
            std::printf("%s", out.mid(out.indexOf("shown\n") + 6).constData());
    }
    const Spread s = spread(shownMs);
    std::printf("start to window shown          median %.0f ms, max %.0f ms (%d starts, "
                "virtual controller, connection included)\n",
        s.median, s.max, runs);
}

// Measures the built program in its own process, so the bench's memory is not in the figure.
// Without a path it does nothing.
void realBinary(const QString &binary)
{
    if (binary.isEmpty())
        return;
    QProcess process;
    // A copy of the environment is changed, which leaves the bench's own QT740_COM1 as it was.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT740_COM1"), QStringLiteral("sim"));
    process.setProcessEnvironment(environment);
    process.start(binary, {});
    if (!process.waitForStarted()) {
        std::printf("%s did not start\n", qPrintable(binary));
        return;
    }
    QTest::qSleep(3000); // connected, shown and settled
    const QString pid = QString::number(process.processId());
    std::printf(
        "qt740control on the virtual controller, 3 s after start: RSS %ld kB, peak %ld kB\n",
        processStatusKb(pid, "VmRSS"), processStatusKb(pid, "VmHWM"));
    // Asks the program to end and gives it 5 s; one still running after that is killed when the
    // QProcess is destroyed.
    process.terminate();
    process.waitForFinished(5000);
}

// What a lost line costs: a reply wait on a closed port, and a refresh once the controller has
// vanished (the write fails and no reply is waited for). Both should take next to nothing.
void lostLine(int repeats)
{
    // This port is never opened, so the figure is what receiveReply() takes to give up by itself.
    SerialPort closed;
    std::vector<double> waits;
    QByteArray reply;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        receiveReply(closed, &reply);
        waits.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const Spread w = spread(waits);
    std::printf("reply wait on a closed port    median %.3f ms, max %.3f ms (%d waits)\n", w.median,
        w.max, repeats);

    ControllerPeer controller;
    qputenv("QT740_COM1", controller.slavePath().toLocal8Bit());
    QT740Control window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::printf("lost line: window not shown\n");
        return;
    }
    // The line goes only after the window is up, so the panel has started with a controller
    // present and meets the loss in a refresh.
    controller.vanish();
    auto *axis = window.findChild<QPushButton *>(QStringLiteral("optAxis_0"));
    std::vector<double> refreshes;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(axis, Qt::LeftButton);
        refreshes.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const Spread r = spread(refreshes);
    std::printf("refresh after the line is lost median %.2f ms, max %.2f ms (200 ms pause "
                "included, %d refreshes)\n",
        r.median, r.max, repeats);
}

// The child of startup(): the panel as the program starts it, reporting when it is shown.
int runPanel(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QT740Control"));
    registerSimScheme();
    // main() has checked that there are four arguments: the port name is the third and the idle
    // seconds the fourth. The variable has to be in place before the window is constructed.
    qputenv("QT740_COM1", argv[2]);
    const int idleSeconds = atoi(argv[3]);
    QT740Control window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    std::printf("shown\n");
    // Output to a pipe is held back until the buffer fills or the process ends. Without the flush
    // the parent would see the marker late and count the idle seconds as start-up time.
    std::fflush(stdout);
    const QString self = QStringLiteral("self");
    std::printf("panel RSS once shown           %ld kB (peak %ld kB)\n",
        processStatusKb(self, "VmRSS"), processStatusKb(self, "VmHWM"));
    if (idleSeconds > 0) {
        const double before = processCpuSeconds();
        QElapsedTimer timer;
        timer.start();
        // Set up before exec(), which returns only when something quits the loop.
        QTimer::singleShot(idleSeconds * 1000, &app, &QCoreApplication::quit);
        app.exec();
        const double share = (processCpuSeconds() - before) / (double(timer.nsecsElapsed()) / 1e9);
        std::printf("idle window                    CPU %.3f%% over %d s, RSS after %ld kB\n",
            100.0 * share, idleSeconds, processStatusKb(self, "VmRSS"));
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Comes first because runPanel() makes its own QApplication, and a process may have only one.
    if (argc == 4 && qstrcmp(argv[1], "--panel") == 0)
        return runPanel(argc, argv);
    // QApplication picks its platform when it is constructed, so this has to precede it. The
    // processes started later inherit the setting.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QT740Control"));
    const QStringList arguments = QCoreApplication::arguments();
    // Returns the word after the option's name. An absent option, or one that ends the command
    // line, gives the fallback: a trailing --samples means 1000.
    const auto option = [&](const QString &name, const QString &fallback) {
        const qsizetype at = arguments.indexOf(name);
        return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
    };
    const int samples = option(QStringLiteral("--samples"), QStringLiteral("1000")).toInt();
    const int stops = option(QStringLiteral("--stops"), QStringLiteral("60")).toInt();
    // The single-figure modes are tested in turn and return, so the first match wins when several
    // are given.
    if (arguments.contains(QStringLiteral("--stop-latency"))) {
        stopLatency(stops);
        return 0;
    }
    if (arguments.contains(QStringLiteral("--stop-soak"))) {
        const int seconds = option(QStringLiteral("--seconds"), QStringLiteral("600")).toInt();
        const unsigned seed = option(QStringLiteral("--seed"), QStringLiteral("740")).toUInt();
        // The soak's result becomes the exit status. A --seconds value of 0, or one that is not a
        // number, runs for 1 s.
        return stopSoak(std::chrono::seconds(std::max(1, seconds)), seed) ? 0 : 1;
    }
    const int refreshes = option(QStringLiteral("--refreshes"), QStringLiteral("100")).toInt();
    if (arguments.contains(QStringLiteral("--cadence"))) {
        refreshCadence(refreshes);
        return 0;
    }
    if (arguments.contains(QStringLiteral("--remote"))) {
        remoteFigures(stops);
        return 0;
    }
    turnaround(samples);
    silentWait(5);
    refresh(20);
    lostLine(20);
    startup(5, 5);
    realBinary(option(QStringLiteral("--binary"), QString()));
    stopLatency(stops);
    refreshCadence(refreshes);
    remoteFigures(stops);
    return 0;
}
