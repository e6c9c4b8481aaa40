#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A controller at rest on the master side of a pseudo-terminal, answering on its own thread.
// It notes the moment each reply's write began, and can hold each reply back for the time the
// query and the reply would take on a real line.
class PtyController
{
public:
    using Clock = std::chrono::steady_clock;

    explicit PtyController(int axes = 4);
    ~PtyController();
    PtyController(const PtyController &) = delete;
    PtyController &operator=(const PtyController &) = delete;

    bool isValid() const { return m_masterFd >= 0; }
    QString slavePath() const { return m_slavePath; }

    // Queries go unanswered while silent.
    void setSilent(bool silent) { m_silent = silent; }
    // Each reply waits for the line time of its query and its own bytes at this rate of bytes
    // per second (0: answers at once).
    void setLineRate(double bytesPerSecond) { m_bytesPerSecond = bytesPerSecond; }

    // When the writes of the replies so far began, in order.
    std::vector<Clock::time_point> replyTimes() const;
    void clearReplyTimes();

    // Bytes of complete lines received and of replies written so far.
    qint64 bytesReceived() const { return m_bytesReceived; }
    qint64 bytesSent() const { return m_bytesSent; }

    static QByteArray replyTo(const QByteArray &line, int axes);

private:
    void serve();

    int m_axes;
    int m_masterFd = -1;
    int m_keepSlaveFd = -1;
    int m_wakeFds[2] = { -1, -1 };
    QString m_slavePath;
    std::atomic<bool> m_silent { false };
    std::atomic<double> m_bytesPerSecond { 0.0 };
    std::atomic<qint64> m_bytesReceived { 0 };
    std::atomic<qint64> m_bytesSent { 0 };
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_replyTimes;
};
