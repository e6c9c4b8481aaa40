#pragma once

// How often the monitor refreshes while it runs: the period from one refresh's first query to
// the next one's, and the gap from a refresh's last query to the next one's first, during a held
// jog and during a step wait, on a pty controller that answers at once.
void refreshCadence(int refreshes);
