#pragma once

#include "ptypeer.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

// A controller on the support peer's pty that answers every line at once, moves from a move
// command until the Stop command, and notes when each Stop command and each refresh's first
// query came in.
class StopClock
{
public:
    using Clock = std::chrono::steady_clock;

    StopClock();
    QString path() const { return m_peer.devicePath(); }
    // Status queries go unanswered: each of a refresh's exchanges lasts the whole reply wait.
    void setSilentStatus(bool silent) { m_silentStatus = silent; }
    std::vector<Clock::time_point> stops() const;
    std::vector<Clock::time_point> refreshes() const;

private:
    // Runs on the peer's thread as soon as the line's CR has come in.
    PeerReply answer(const QByteArray &line);

    std::atomic<bool> m_moving { false };
    std::atomic<bool> m_silentStatus { false };
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_stops;
    std::vector<Clock::time_point> m_refreshes;
    ControllerPeer m_peer; // last: its thread calls answer() as soon as it exists
};
