#pragma once

#include "ptypeer.h"

#include <QByteArray>
#include <QList>

#include <chrono>

// The lines the panel writes around its motion operations, as the window tests expect them.
namespace MotionLines {

using Lines = QList<QByteArray>;

// The speed profile of the entries as they start, in every motion command.
inline const QByteArray kProfile = ":Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000";

// One refresh of the display for an axis with nothing to report.
inline Lines refresh(int axis)
{
    const QByteArray prefix = "Axis" + QByteArray::number(axis);
    return { prefix + ":SB3?", prefix + ":SB1?", prefix + ":Position?" };
}

inline Lines motionQueries(int count)
{
    return Lines(count, "MotionAll?");
}

// The lines once at least count have come; for lines that no reply follows.
inline Lines linesAfter(const ControllerPeer &peer, int count)
{
    peer.waitForLines(count, std::chrono::seconds(2));
    return peer.lines();
}

// The move styles, by the index of their option button.
enum class Style { Continuous = 0, Step = 1, Origin = 2 };

} // namespace MotionLines
