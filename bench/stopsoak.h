#pragma once

#include <chrono>

// Random operator actions against the window on a pty controller for the given time (see
// StopSoak::Driver), input delivered to the window as the window system delivers it. Prints the
// latency of every stop request, from its input's delivery to "Stop 0" at the controller, and
// every break of the two invariants: each stop request's Stop 0 within 20 ms and before any
// later exchange, each jog that went out followed by Stop 0 once its hold ended. True when
// there was none and p99 stayed under 20 ms.
bool stopSoak(std::chrono::seconds length, unsigned seed);
