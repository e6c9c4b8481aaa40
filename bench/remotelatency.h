#pragma once

// The remote endpoint's figures: a remote stop request to "Stop 0" on the line, a read's round
// trip, and the monitor's cadence while another client floods the panel with reads.
void remoteFigures(int requests);
