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
    // Moves forward by step (never back), stopping at the end of time instead of overflowing.
    void advance(Duration step)
    {
        if (step > Duration::zero())
            m_now = step < Duration::max() - m_now ? m_now + step : Duration::max();
    }

private:
    Duration m_now { 0 };
};
