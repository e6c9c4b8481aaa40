/*
 * Answers the panel as a controller and notes when each "Stop 0" and each axis SB3 query came in.
 * The getters return copies made under the lock that answer() takes, so a caller can compare
 * counts while lines still arrive.
 */
#include "stopclock.h"

StopClock::StopClock()
    : m_peer([this](const QByteArray &line) { return answer(line); })
{ }

std::vector<StopClock::Clock::time_point> StopClock::stops() const
{
    std::lock_guard lock(m_mutex);
    return m_stops;
}

std::vector<StopClock::Clock::time_point> StopClock::refreshes() const
{
    std::lock_guard lock(m_mutex);
    return m_refreshes;
}

PeerReply StopClock::answer(const QByteArray &line)
{
    // Read before the lock, so waiting for a getter's copy does not shift the noted time.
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
    if (line.startsWith("Axis") && line.endsWith(":SB3?")) {
        {
            std::lock_guard lock(m_mutex);
            m_refreshes.push_back(now);
        }
        // The query is already noted, so it counts even when left unanswered.
        return m_silentStatus ? PeerReply() : PeerReply("1\r");
    }
    if (line.startsWith("Axis") && line.endsWith(":SB1?"))
        return PeerReply(m_moving ? "64\r" : "0\r");
    return ControllerPeer::standardReply(line);
}
