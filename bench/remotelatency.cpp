#include "remotelatency.h"

#include "qt740control.h"
#include "remoteserver.h"
#include "scriptclient.h"
#include "stopclock.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = StopClock::Clock;

// A script's connection, greeted; its replies are not kept, so a long run reads each in the same
// time.
std::unique_ptr<ScriptClient> connectScript(const QString &path)
{
    auto client = std::make_unique<ScriptClient>(path);
    if (client->isConnected())
        client->greeting();
    return client;
}

QJsonObject ask(ScriptClient &client, const char *op, const char *button = nullptr)
{
    client.lines.clear();
    QJsonObject request { { QStringLiteral("op"), QLatin1String(op) } };
    if (button)
        request.insert(QStringLiteral("button"), QLatin1String(button));
    return client.request(request);
}

void report(const char *what, std::vector<double> values, const char *unit)
{
    if (values.empty()) {
        std::printf("%s: no figures\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    const double p99 = values[size_t(std::ceil(0.99 * double(values.size()))) - 1];
    std::printf("%-42s median %6.2f %s   p99 %6.2f %s   max %6.2f %s   (%zu)\n", what,
        values[values.size() / 2], unit, p99, unit, values.back(), unit, values.size());
}

// Runs body on its own thread while the panel's thread runs its event loop, as the program's
// own loop does (a test's wait would sleep between its turns).
template <typename Body> void runScript(Body body)
{
    QEventLoop loop;
    std::thread thread([&] {
        body();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    thread.join();
}

std::vector<double> intervalsFrom(const std::vector<Clock::time_point> &times, size_t from)
{
    std::vector<double> ms;
    for (size_t i = from + 1; i < times.size(); ++i)
        ms.push_back(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    return ms;
}

} // namespace

void remoteFigures(int requests)
{
    StopClock controller;
    qputenv("QT740_COM1", controller.path().toLocal8Bit());
    QT740Control window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window) || !window.isPortOpen()) {
        std::printf("remote: window not shown or port not open\n");
        return;
    }
    QTemporaryDir dir;
    RemoteServer server;
    QString error;
    if (!server.listen(dir.filePath(QStringLiteral("bench.socket")), &error)) {
        std::printf("remote: %s\n", qPrintable(error));
        return;
    }
    server.attach(&window);
    const QString path = server.fullServerName();

    // A jog held from the remote, stopped from the remote at a random moment of the refresh
    // cycle: from the stop request's write to "Stop 0" at the controller.
    std::vector<double> stop;
    runScript([&] {
        const std::unique_ptr<ScriptClient> script = connectScript(path);
        ScriptClient &client = *script;
        std::mt19937 random(740);
        std::uniform_int_distribution<int> moment(250, 700);
        for (int i = 0; i < requests && client.isConnected(); ++i) {
            ask(client, "press", "plus");
            const auto until = Clock::now() + std::chrono::milliseconds(moment(random));
            while (Clock::now() < until) {
                ask(client, "renew");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const size_t before = controller.stops().size();
            const Clock::time_point asked = Clock::now();
            ask(client, "stop");
            // The reply may overtake the line's last bytes on their way to the controller.
            const auto give = Clock::now() + std::chrono::seconds(5);
            while (controller.stops().size() <= before && Clock::now() < give)
                std::this_thread::yield();
            const std::vector<Clock::time_point> stops = controller.stops();
            if (stops.size() > before)
                stop.push_back(
                    std::chrono::duration<double, std::milli>(stops[before] - asked).count());
            ask(client, "release", "plus");
            ask(client, "wait");
        }
    });
    report("remote stop request to \"Stop 0\"", stop, "ms");

    // A read's round trip, the panel idle.
    std::vector<double> read;
    runScript([&] {
        const std::unique_ptr<ScriptClient> script = connectScript(path);
        ScriptClient &client = *script;
        for (int i = 0; i < requests * 20 && client.isConnected(); ++i) {
            const Clock::time_point asked = Clock::now();
            const QJsonObject reply = ask(client, "read");
            // Back to back, the reads go beyond the rate a client is allowed: those refused
            // are not counted.
            if (reply.value(QStringLiteral("ok")).toBool())
                read.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - asked).count()
                    / 1000.0);
        }
    });
    report("remote read round trip", read, "ms");

    // The monitor's cadence during a jog: quiet, then with another client sending reads as fast
    // as it can (beyond the rate, most are refused).
    const auto cadence = [&](bool flood) {
        std::vector<double> intervals;
        runScript([&] {
            const std::unique_ptr<ScriptClient> script = connectScript(path);
            ScriptClient &client = *script;
            const std::unique_ptr<ScriptClient> flooderScript = connectScript(path);
            ScriptClient &flooder = *flooderScript;
            ask(client, "press", "plus");
            std::atomic<bool> flooding { flood };
            std::thread reader;
            if (flood) {
                reader = std::thread([&] {
                    QByteArray burst;
                    for (int i = 0; i < 100; ++i)
                        burst += "{\"op\":\"read\"}\n";
                    while (flooding) {
                        flooder.lines.clear();
                        flooder.sendRaw(burst);
                        for (int i = 0; i < 100 && flooding; ++i)
                            if (flooder.nextLine().isEmpty())
                                break;
                    }
                });
            }
            const size_t from = controller.refreshes().size();
            while (controller.refreshes().size() < from + 40) {
                ask(client, "renew");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            intervals = intervalsFrom(controller.refreshes(), from);
            flooding = false;
            if (reader.joinable())
                reader.join();
            ask(client, "release", "plus");
            ask(client, "wait");
        });
        return intervals;
    };
    report("monitor cadence in a jog, no remote load", cadence(false), "ms");
    report("monitor cadence in a jog, a read flood", cadence(true), "ms");
}
