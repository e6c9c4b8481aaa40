/*
 * Reads the standard steady clock in nanoseconds and shares one instance between callers.
 */
#include "clock.h"

MonotonicClock::Duration SteadyClock::now() const
{
    return std::chrono::duration_cast<Duration>(
        std::chrono::steady_clock::now().time_since_epoch());
}

const SteadyClock &SteadyClock::instance()
{
    static const SteadyClock clock;
    return clock;
}
