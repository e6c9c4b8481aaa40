#pragma once

#include <chrono>

// The time base of the virtual controller: a monotonic clock that motion and reply timing read.
// The program and the virtual port use the steady clock; tests drive a manual one, so that a
// whole move takes no real time.
class MonotonicClock
{
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~MonotonicClock() = default;
    // Time since an arbitrary fixed epoch; never goes backwards.
    virtual Duration now() const = 0;
};

// The system's steady clock.
class SteadyClock final : public MonotonicClock
{
public:
    Duration now() const override;
    // One clock for every user that needs no clock of its own.
    static const SteadyClock &instance();
};

// A clock that moves only when told to.
class ManualClock final : public MonotonicClock
{
public:
    Duration now() const override { return m_now; }
    void advance(Duration step) { m_now += step > Duration::zero() ? step : Duration::zero(); }

private:
    Duration m_now { 0 };
};
