/*
 * Plays the controller one line at a time, keeping motion as a jog flag plus a count of polls
 * still to be answered as moving. Moves and stops set that state, and motion queries read it and
 * run the count down. Positions change as soon as a move line arrives.
 */
#include "stagescript.h"

#include <algorithm>

StageScript::Reply StageScript::answer(const QByteArray &line)
{
    Reply reply;
    reply.pieces = m_controller.pieces;
    const auto answered = [&reply](const QByteArray &bytes) {
        reply.answered = true;
        reply.bytes = bytes + '\r';
        return reply;
    };
    if (line == "Stop 0") {
        // A stop can shorten a counted move but not lengthen it: with 3 polls left and a run-down
        // of 1, 1 remains; at rest, 0 stays 0.
        if (m_jogging)
            m_movingPolls = m_controller.runDownPolls;
        else
            m_movingPolls = std::min(m_movingPolls, m_controller.runDownPolls);
        m_jogging = false;
        return reply;
    }
    if (line == "MotionAll?") {
        ++m_polls;
        reply.slow = m_controller.slowPolls;
        // Polls count from 1, so a silentPoll of 0 matches none. The silent poll leaves
        // m_movingPolls untouched.
        if (m_polls == m_controller.silentPoll)
            return reply;
        if (m_jogging)
            return answered("1");
        if (m_movingPolls > 0) {
            --m_movingPolls;
            return answered("1");
        }
        return answered("0");
    }
    if (!line.startsWith("Axis") || line.size() < 6)
        return reply;
    // Keeps the index within the seven positions whatever the character.
    const int axis = std::clamp(line.at(4) - '0', 0, 6);
    if (line.endsWith(":SB3?"))
        return answered("1");
    if (line.endsWith(":SB1?"))
        return answered(m_jogging || m_movingPolls > 0 ? "64" : "0");
    if (line.endsWith(":SB2?"))
        return answered("0");
    if (line.endsWith(":Position?"))
        return answered(QByteArray::number(m_position[size_t(axis)]));
    if (line.endsWith("J")) { // a jog
        m_jogging = true;
        m_position[size_t(axis)] += line.endsWith("CCWJ") ? -1000 : 1000;
        return reply;
    }
    if (line.contains(":Pulse ") || line.endsWith(":GO ORG")) {
        m_movingPolls = m_controller.movePolls;
        m_position[size_t(axis)] += line.endsWith("CCW") ? -100 : 100;
        return reply;
    }
    const qsizetype preset = line.indexOf(":Position ");
    if (preset > 0)
        m_position[size_t(axis)] = line.mid(preset + 10).toInt();
    return reply;
}
