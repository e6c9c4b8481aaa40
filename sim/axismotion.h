#pragma once

#include "clock.h"

#include <QList>
#include <QtGlobal>

#include <optional>

// The speed profile of a move: from the start speed up to the drive speed over the ramp time,
// and down again over the same time.
struct MotionProfile
{
    double startSpeed = 100; // pulses per second
    double driveSpeed = 1000; // pulses per second
    double rampSeconds = 0.1; // from start speed to drive speed

    // A profile from the line's numbers, clamped to what a stage can do.
    static MotionProfile fromLine(qint64 startSpeed, qint64 rate, qint64 driveSpeed);
};

// Where one axis is on its stage at any moment of its current move. A move follows a
// trapezoidal speed profile; a move of a fixed distance ends exactly there, at rest.
class AxisMotion
{
public:
    using Duration = MonotonicClock::Duration;

    void place(qint64 position);
    // Starts a move of distance pulses (infinite for a jog) in direction +1 (CW) or -1 (CCW).
    void start(Duration now, int direction, double distance, const MotionProfile &profile);
    // Ramps down from the present speed to the start speed and ends there; a move that would
    // end sooner anyway keeps its own end. Gives whether the end of the move changed.
    bool rampDown(Duration now);
    // Ends the move at once at the given position (a limit was reached).
    void halt(qint64 position);

    bool isMoving(Duration now) const;
    qint64 position(Duration now) const;
    int direction() const { return m_direction; }

private:
    struct Phase
    {
        double seconds; // may be infinite for the run of a jog
        double speed; // at the start of the phase
        double acceleration;
    };

    double elapsedSeconds(Duration now) const;
    double distanceAt(double seconds) const;
    double speedAt(double seconds) const;
    double totalSeconds() const;

    qint64 m_origin = 0; // where the move started
    int m_direction = 1;
    bool m_moving = false;
    Duration m_startTime { 0 };
    double m_baseDistance = 0; // covered before the phases, when a move was ramped down
    QList<Phase> m_phases;
    double m_target = 0; // distance at the end of the phases (whole pulses)
    MotionProfile m_profile;
};
