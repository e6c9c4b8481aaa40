#pragma once

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cmath>

// The panel's timings in one value, with the controller manual's figures as defaults. The window
// and the link take theirs from one such value; a test that needs them shorter scales them all by
// one factor, so that each keeps its relation to the others (a refresh's pause stays longer than
// either tick, a reply wait longer than the pause).
struct Timings
{
    // How long a reply may take to arrive complete.
    std::chrono::milliseconds replyTimeout { 1000 };
    // Every refresh starts with this pause; it also keeps refreshes below five a second.
    std::chrono::milliseconds refreshPause { 200 };
    // The monitor's tick while an axis is jogged.
    std::chrono::milliseconds jogTick { 50 };
    // The monitor's tick while a step or an origin return is awaited.
    std::chrono::milliseconds waitTick { 100 };

    // Every duration times factor, at least 1 ms each; a factor that is not a positive number
    // leaves them as they are.
    [[nodiscard]] Timings scaled(double factor) const
    {
        if (!(factor > 0.0) || !std::isfinite(factor))
            return *this;
        const auto scale = [factor](std::chrono::milliseconds length) {
            const double scaled = std::round(double(length.count()) * factor);
            // Clamped before the conversion: a huge factor must not overflow.
            return std::chrono::milliseconds(qint64(std::clamp(scaled, 1.0, 1e12)));
        };
        return { scale(replyTimeout), scale(refreshPause), scale(jogTick), scale(waitTick) };
    }
};
