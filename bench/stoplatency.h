#pragma once

// How long a stop request takes to reach the line as "Stop 0": the release of a held jog and a
// click of the stop button during a step wait, at random moments of the refresh cycle, on a
// pty controller that answers at once.
void stopLatency(int requests);
