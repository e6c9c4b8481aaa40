#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// What the peer sends back for one line: nothing when bytes is empty; after a delay, and
// optionally cut into pieces with a gap between them.
struct PeerReply
{
    PeerReply() = default;
    PeerReply(QByteArray replyBytes, std::chrono::milliseconds replyDelay = {},
        QList<qsizetype> cuts = {}, std::chrono::milliseconds cutGap = {})
        : bytes(std::move(replyBytes))
        , delay(replyDelay)
        , splitAt(std::move(cuts))
        , gap(cutGap)
    { }

    QByteArray bytes;
    std::chrono::milliseconds delay { 0 };
    QList<qsizetype> splitAt; // offsets at which the reply is cut
    std::chrono::milliseconds gap { 0 };
};

// A controller on the master side of a pseudo-terminal pair, serving on its own thread. The
// panel opens devicePath(), a link that restart() points at a new pair.
class ControllerPeer
{
public:
    using Responder = std::function<PeerReply(const QByteArray &line)>;
    using Clock = std::chrono::steady_clock;

    // Answers like a four-axis controller at rest: identity, axis count, MotionAll? 0,
    // SB3 1, SB1 0, SB2 0, position 0; other lines get no reply.
    static PeerReply standardReply(const QByteArray &line, int axes = 4);

    explicit ControllerPeer(Responder responder = {});
    ~ControllerPeer();

    bool isValid() const { return m_masterFd >= 0; }
    QString devicePath() const { return m_linkPath; }
    QString slavePath() const;

    void setResponder(Responder responder);

    // Lines received so far, without their CR, and all raw bytes.
    QList<QByteArray> lines() const;
    QByteArray received() const;
    void clear();
    // Blocks (without events) until at least count lines came or the timeout passed.
    bool waitForLines(int count, std::chrono::milliseconds timeout) const;

    // Each reply waits, before its own delay, for the time its line and itself take on a real
    // line of this many bytes a second (0, the default: no line time).
    void setLineRate(double bytesPerSecond) { m_bytesPerSecond = bytesPerSecond; }
    // When the write of each reply's last piece, the one with its end, began, in order.
    std::vector<Clock::time_point> replyTimes() const;
    // Bytes written to the panel so far, replies and sent bytes alike.
    qint64 bytesSent() const { return m_bytesSent; }

    // Holds back what the panel writes, as a controller's flow control holds the line: its
    // writes take nothing until the line is let go again. False when the pair has no slave end
    // kept open.
    bool holdLine(bool held);

    // Writes bytes to the panel unasked.
    void send(const QByteArray &bytes);
    // The controller vanishes: the master side is closed, as when an adapter is unplugged.
    void vanish();
    // A new pair behind the same devicePath(), as when the adapter is plugged in again.
    bool restart();

private:
    bool openPair();
    void closePair();
    void serve();
    void answer(const QByteArray &line);

    QString m_dir;
    QString m_linkPath;
    int m_masterFd = -1;
    int m_keepSlaveFd = -1;
    int m_wakeFds[2] = { -1, -1 };
    std::thread m_thread;
    std::atomic<bool> m_running { false };
    std::atomic<double> m_bytesPerSecond { 0.0 };
    std::atomic<qint64> m_bytesSent { 0 };

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Responder m_responder;
    QByteArray m_received;
    QByteArray m_partial;
    QList<QByteArray> m_lines;
    std::vector<Clock::time_point> m_replyTimes;
};
