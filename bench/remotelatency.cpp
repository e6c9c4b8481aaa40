#include "remotelatency.h"

#include "ptypeer.h"
#include "qt740control.h"
#include "remoteserver.h"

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
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A controller that answers at once, moves from a move command until a Stop, and notes when
// each Stop and each refresh's first query came in.
class Controller
{
public:
    Controller()
        : m_peer([this](const QByteArray &line) { return answer(line); })
    { }
    QString path() const { return m_peer.devicePath(); }
    std::vector<Clock::time_point> stops() const
    {
        std::lock_guard lock(m_mutex);
        return m_stops;
    }
    std::vector<Clock::time_point> refreshes() const
    {
        std::lock_guard lock(m_mutex);
        return m_refreshes;
    }

private:
    PeerReply answer(const QByteArray &line)
    {
        const Clock::time_point now = Clock::now();
        if (line == "Stop 0") {
            m_moving = false;
            std::lock_guard lock(m_mutex);
            m_stops.push_back(now);
            return {};
        }
        if (line.contains(":GO ") || line.contains(":Go ")) {
            m_moving = true;
            return {};
        }
        if (line == "MotionAll?")
            return PeerReply(m_moving ? "1\r" : "0\r");
        if (line.endsWith(":SB3?")) {
            std::lock_guard lock(m_mutex);
            m_refreshes.push_back(now);
        }
        return ControllerPeer::standardReply(line);
    }

    std::atomic<bool> m_moving { false };
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_stops;
    std::vector<Clock::time_point> m_refreshes;
    ControllerPeer m_peer;
};

// A script's blocking connection, on its own thread.
class Client
{
public:
    explicit Client(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        ::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            m_fd = -1;
        else
            line(); // the greeting
    }
    ~Client()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isConnected() const { return m_fd >= 0; }
    void send(const QByteArray &request)
    {
        const QByteArray bytes = request + '\n';
        (void)!::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    }
    // The next line that is a reply (events skipped); empty at the end.
    QJsonObject reply()
    {
        for (;;) {
            const QJsonObject next = line();
            if (next.isEmpty() || !next.contains(QStringLiteral("event")))
                return next;
        }
    }
    QJsonObject request(const QByteArray &request)
    {
        send(request);
        return reply();
    }

private:
    QJsonObject line()
    {
        for (;;) {
            const qsizetype end = m_buffer.indexOf('\n');
            if (end >= 0) {
                const QJsonObject parsed = QJsonDocument::fromJson(m_buffer.left(end)).object();
                m_buffer.remove(0, end + 1);
                return parsed;
            }
            pollfd wait { m_fd, POLLIN, 0 };
            if (::poll(&wait, 1, 10000) <= 0)
                return {};
            char chunk[65536];
            const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
            if (got <= 0)
                return {};
            m_buffer.append(chunk, got);
        }
    }
    int m_fd = -1;
    QByteArray m_buffer;
};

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
    Controller controller;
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
        Client client(path);
        std::mt19937 random(740);
        std::uniform_int_distribution<int> moment(250, 700);
        for (int i = 0; i < requests && client.isConnected(); ++i) {
            client.request(R"({"op":"press","button":"plus"})");
            const auto until = Clock::now() + std::chrono::milliseconds(moment(random));
            while (Clock::now() < until) {
                client.request(R"({"op":"renew"})");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const size_t before = controller.stops().size();
            const Clock::time_point asked = Clock::now();
            client.request(R"({"op":"stop"})");
            // The reply may overtake the line's last bytes on their way to the controller.
            const auto give = Clock::now() + std::chrono::seconds(5);
            while (controller.stops().size() <= before && Clock::now() < give)
                std::this_thread::yield();
            const std::vector<Clock::time_point> stops = controller.stops();
            if (stops.size() > before)
                stop.push_back(
                    std::chrono::duration<double, std::milli>(stops[before] - asked).count());
            client.request(R"({"op":"release","button":"plus"})");
            client.request(R"({"op":"wait"})");
        }
    });
    report("remote stop request to \"Stop 0\"", stop, "ms");

    // A read's round trip, the panel idle.
    std::vector<double> read;
    runScript([&] {
        Client client(path);
        for (int i = 0; i < requests * 20 && client.isConnected(); ++i) {
            const Clock::time_point asked = Clock::now();
            const QJsonObject reply = client.request(R"({"op":"read"})");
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
            Client client(path);
            Client flooder(path);
            client.request(R"({"op":"press","button":"plus"})");
            std::atomic<bool> flooding { flood };
            std::thread reader;
            if (flood) {
                reader = std::thread([&] {
                    QByteArray burst;
                    for (int i = 0; i < 100; ++i)
                        burst += "{\"op\":\"read\"}\n";
                    while (flooding) {
                        flooder.send(burst.chopped(1));
                        for (int i = 0; i < 100 && flooding; ++i)
                            if (flooder.reply().isEmpty())
                                break;
                    }
                });
            }
            const size_t from = controller.refreshes().size();
            while (controller.refreshes().size() < from + 40) {
                client.request(R"({"op":"renew"})");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            intervals = intervalsFrom(controller.refreshes(), from);
            flooding = false;
            if (reader.joinable())
                reader.join();
            client.request(R"({"op":"release","button":"plus"})");
            client.request(R"({"op":"wait"})");
        });
        return intervals;
    };
    report("monitor cadence in a jog, no remote load", cadence(false), "ms");
    report("monitor cadence in a jog, a read flood", cadence(true), "ms");
}
