/*
 * Works out where an axis stands at any given moment, without stepping through time. A move is a
 * list of phases of constant acceleration, counted from a start time and an origin; position and
 * speed are computed from them on request. Starting a move or ramping it down replaces the phases,
 * so the old state has to be read first. The caller supplies the time.
 */
#include "axismotion.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kMaxSpeed = 100000000.0; // pulses per second
constexpr double kMaxRampSeconds = 1000.0;
// Distances and positions stay far inside the range of a 64-bit position, however long an
// axis runs and however often it starts again.
constexpr double kMaxDistance = 1e15;
constexpr qint64 kMaxPosition = qint64(1) << 52;

// The clamp comes before the cast, because converting an infinite or too large double to an
// integer is undefined.
qint64 wholePulses(double distance)
{
    return qint64(std::clamp(std::floor(distance), -kMaxDistance, kMaxDistance));
}

} // namespace

MotionProfile MotionProfile::fromLine(qint64 startSpeed, qint64 rate, qint64 driveSpeed)
{
    MotionProfile profile;
    // Clamped first, as the start speed is capped by it. The minimum of 1 also keeps the division
    // by the drive speed in start() valid.
    profile.driveSpeed = std::clamp(double(driveSpeed), 1.0, kMaxSpeed);
    // A start speed above the drive speed leaves nothing to ramp: the move runs at drive speed.
    profile.startSpeed
        = std::min(std::clamp(double(startSpeed), 1.0, kMaxSpeed), profile.driveSpeed);
    profile.rampSeconds = std::clamp(double(rate) / 1000.0, 0.0, kMaxRampSeconds);
    return profile;
}

void AxisMotion::place(qint64 position)
{
    m_origin = std::clamp(position, -kMaxPosition, kMaxPosition);
    m_moving = false;
    m_phases.clear();
    m_baseDistance = 0;
    m_target = 0;
}

void AxisMotion::start(Duration now, int direction, double distance, const MotionProfile &profile)
{
    // Settles a running move where it is now. This must precede the assignments below, which
    // position() reads.
    place(position(now));
    m_direction = direction < 0 ? -1 : 1;
    m_profile = profile;
    m_startTime = now;
    const double low = profile.startSpeed;
    const double high = profile.driveSpeed;
    // Without a ramp the ramp distance is 0, so the short-move branch, which divides by the
    // acceleration, is not reached.
    const bool ramps = profile.rampSeconds > 0 && high > low;
    const double acceleration = ramps ? (high - low) / profile.rampSeconds : 0;
    const double rampSeconds = ramps ? profile.rampSeconds : 0;
    const double rampDistance = (low + high) / 2 * rampSeconds;
    if (std::isinf(distance)) {
        m_phases = { { rampSeconds, low, acceleration },
            { std::numeric_limits<double>::infinity(), high, 0 } };
        m_target = std::numeric_limits<double>::infinity();
        m_moving = true;
        return;
    }
    m_target = std::clamp(std::floor(distance), 0.0, kMaxDistance);
    if (m_target == 0)
        return; // nothing to travel: the move is over as it starts
    // From 1000 to 5000 in 0.5 s a ramp covers 1500 pulses. A move of 10000 then cruises 7000 in
    // 1.4 s; one of 1000 peaks at 3000 after 0.25 s.
    if (2 * rampDistance <= m_target) {
        m_phases = { { rampSeconds, low, acceleration },
            { (m_target - 2 * rampDistance) / high, high, 0 },
            { rampSeconds, high, -acceleration } };
    } else {
        // Too short to reach the drive speed: up to the peak speed and straight down again.
        const double peak = std::sqrt(low * low + acceleration * m_target);
        const double seconds = (peak - low) / acceleration;
        m_phases = { { seconds, low, acceleration }, { seconds, peak, -acceleration } };
    }
    m_moving = true;
}

// Replaces the rest of the move by one phase down to the start speed; origin and direction stay.
// False means that nothing was changed.
bool AxisMotion::rampDown(Duration now)
{
    if (!isMoving(now))
        return false;
    const double elapsed = elapsedSeconds(now);
    const double speed = speedAt(elapsed);
    const double covered = distanceAt(elapsed);
    const double low = m_profile.startSpeed;
    const double high = m_profile.driveSpeed;
    const bool ramps = m_profile.rampSeconds > 0 && high > low && speed > low;
    const double deceleration = ramps ? (high - low) / m_profile.rampSeconds : 0;
    const double seconds = ramps ? (speed - low) / deceleration : 0;
    const double stopDistance = (speed + low) / 2 * seconds;
    // Already on its way down to its end (within rounding): the move keeps that end.
    if (covered + stopDistance >= m_target - 1e-6)
        return false;
    m_startTime = now;
    m_baseDistance = covered;
    m_phases = { { seconds, speed, -deceleration } };
    // From 3000 down to 1000 at 8000 per second squared takes 500 pulses: with 4000.2 covered, the
    // move ends at 4500.
    m_target = std::floor(covered + stopDistance);
    return true;
}

void AxisMotion::halt(qint64 position)
{
    place(position);
}

bool AxisMotion::isMoving(Duration now) const
{
    // m_moving stays set after a move has run out, so the elapsed time decides.
    return m_moving && elapsedSeconds(now) < totalSeconds();
}

qint64 AxisMotion::position(Duration now) const
{
    if (!m_moving)
        return m_origin;
    const double elapsed = elapsedSeconds(now);
    // A finished move reports its target itself, so rounding in the phase sums cannot lose a
    // pulse.
    const double distance
        = elapsed >= totalSeconds() ? m_target : std::min(distanceAt(elapsed), m_target);
    return std::clamp(m_origin + m_direction * wholePulses(distance), -kMaxPosition, kMaxPosition);
}

double AxisMotion::elapsedSeconds(Duration now) const
{
    return std::chrono::duration<double>(now - m_startTime).count();
}

// Spends the time phase by phase. In the 10000-pulse example, 1 s gives 1500 + 0.5 * 5000 = 4000.
double AxisMotion::distanceAt(double seconds) const
{
    double distance = m_baseDistance;
    for (const Phase &phase : m_phases) {
        const double t = std::min(seconds, phase.seconds);
        distance += phase.speed * t + phase.acceleration * t * t / 2;
        seconds -= t;
        if (seconds <= 0)
            break;
    }
    return distance;
}

// Past the end this gives the last phase's final speed, not 0, so rampDown() checks isMoving()
// first.
double AxisMotion::speedAt(double seconds) const
{
    double speed = m_phases.isEmpty() ? 0 : m_phases.constFirst().speed;
    for (const Phase &phase : m_phases) {
        const double t = std::min(seconds, phase.seconds);
        speed = phase.speed + phase.acceleration * t;
        seconds -= t;
        if (seconds <= 0)
            break;
    }
    return speed;
}

// Infinite for a move without a set distance, which therefore does not run out by itself.
double AxisMotion::totalSeconds() const
{
    double seconds = 0;
    for (const Phase &phase : m_phases)
        seconds += phase.seconds;
    return seconds;
}
