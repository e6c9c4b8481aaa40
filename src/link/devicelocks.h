#pragma once

#include <QString>

struct OpenFailure;

// What other serial programs hold, read the ways they mark it: lock files named LCK..NAME in
// the usual lock directories (holding the process id, as Qt SerialPort and the terminal
// programs write them) and flock() on the device.
namespace DeviceLocks {

// The live process named by a lock file of the device, 0 when there is none (a lock file of
// a process that has ended is stale and counts for nothing).
qint64 lockFileHolder(const QString &device);

// The process holding an flock() on the device, from the system's table of locks; 0 when
// none is listed.
qint64 flockHolder(const QString &device);

// True for the program's own controlling terminal (and /dev/tty, which always names it):
// taking it over would leave the operator's terminal in raw mode.
bool isOwnTerminal(const QString &device);

// Fills in the device's group and the user, for a failure to open for lack of permission.
void describePermission(const QString &device, OpenFailure *failure);

} // namespace DeviceLocks
