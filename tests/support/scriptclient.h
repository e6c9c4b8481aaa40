#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A script's connection to the panel's remote endpoint, as a script has it: blocking calls from
// a thread of its own, while the panel's thread runs its window (and the waits its handlers run).
class ScriptClient
{
public:
    explicit ScriptClient(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        ::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~ScriptClient() { kill(); }
    ScriptClient(const ScriptClient &) = delete;
    ScriptClient &operator=(const ScriptClient &) = delete;

    bool isConnected() const { return m_fd >= 0; }
    // The first line, which greets a client let in.
    QJsonObject greeting() { return nextLine(); }
    // The end of the socket as a process's end leaves it: closed, without a word.
    void kill()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int send(QJsonObject request)
    {
        request.insert(QStringLiteral("id"), ++m_lastId);
        sendRaw(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        return m_lastId;
    }
    void sendRaw(const QByteArray &bytes)
    {
        qsizetype sent = 0;
        while (m_fd >= 0 && sent < bytes.size()) {
            const ssize_t wrote
                = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (wrote <= 0)
                return;
            sent += wrote;
        }
    }
    // The reply to request id, reading past events and other replies (kept in lines); an empty
    // object when the connection ends or nothing comes within the time.
    QJsonObject reply(int id, int timeoutMs = 20000)
    {
        for (const QJsonObject &line : lines) {
            if (line.value(QStringLiteral("id")).toInt(-1) == id)
                return line;
        }
        for (;;) {
            const QJsonObject line = nextLine(timeoutMs);
            if (line.isEmpty())
                return line;
            if (line.value(QStringLiteral("id")).toInt(-1) == id)
                return line;
        }
    }
    QJsonObject request(const QJsonObject &request) { return reply(send(request)); }
    // The next line of the panel's; an empty object at the end or after the time.
    QJsonObject nextLine(int timeoutMs = 20000)
    {
        for (;;) {
            const qsizetype end = m_buffer.indexOf('\n');
            if (end >= 0) {
                const QJsonObject line = QJsonDocument::fromJson(m_buffer.left(end)).object();
                m_buffer.remove(0, end + 1);
                lines.append(line);
                return line;
            }
            pollfd wait { m_fd, POLLIN, 0 };
            if (m_fd < 0 || ::poll(&wait, 1, timeoutMs) <= 0)
                return {};
            char chunk[65536];
            const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
            if (got <= 0)
                return {};
            m_buffer.append(chunk, got);
        }
    }
    bool hasEvent(const QString &name) const
    {
        for (const QJsonObject &line : lines) {
            if (line.value(QStringLiteral("event")).toString() == name)
                return true;
        }
        return false;
    }
    // Reads until an event of that name comes; false when it does not.
    bool waitForEvent(const QString &name, int timeoutMs = 20000)
    {
        while (!hasEvent(name)) {
            if (nextLine(timeoutMs).isEmpty())
                return false;
        }
        return true;
    }
    int fd() const { return m_fd; }

    QList<QJsonObject> lines;

private:
    int m_fd = -1;
    int m_lastId = 0;
    QByteArray m_buffer;
};

// A script run on its own thread; the panel's thread runs its events until the script ends.
// What the script found wrong is kept and reported by the test.
class Script
{
public:
    using Body = std::function<void(Script &)>;

    // Runs the body; false (with the failures as a warning) when a check of it failed.
    static bool run(const Body &body, int timeoutMs = 120000)
    {
        Script script;
        std::atomic<bool> done { false };
        std::thread thread([&] {
            body(script);
            done = true;
        });
        const bool ended = QTest::qWaitFor([&] { return done.load(); }, timeoutMs);
        if (!ended)
            script.fail(QStringLiteral("the script did not end"));
        thread.join();
        std::lock_guard lock(script.m_mutex);
        if (!script.m_failures.isEmpty())
            qWarning("%s", qPrintable(script.m_failures.join(QLatin1Char('\n'))));
        return script.m_failures.isEmpty();
    }

    void fail(const QString &what)
    {
        std::lock_guard lock(m_mutex);
        m_failures.append(what);
    }
    bool check(bool condition, const char *what, int line)
    {
        if (!condition)
            fail(QStringLiteral("line %1: %2").arg(line).arg(QLatin1String(what)));
        return condition;
    }

private:
    std::mutex m_mutex;
    QStringList m_failures;
};

// A check inside a script: the script ends at the first that fails.
#define SCRIPT_CHECK(script, condition)                                                            \
    do {                                                                                           \
        if (!(script).check(bool(condition), #condition, __LINE__))                                \
            return;                                                                                \
    } while (false)
