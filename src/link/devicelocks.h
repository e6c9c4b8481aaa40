#pragma once

#include <QString>

struct LockFile;
struct OpenFailure;

// What other serial programs hold, read the ways they mark it: lock files named LCK..NAME in
// the usual lock directories (holding the process id, as Qt SerialPort and the terminal
// programs write them) and flock() on the device.
namespace DeviceLocks {

// Reads every lock file of the device (see LockFile) and removes those proven stale where this
// user may, so that Qt SerialPort can take its own. True when nothing there holds the device;
// false with *failure filled in when another program holds it (InUse, with the process id) or
// a file at a lock name is no lock that can be honoured (LockFile).
bool checkLockFiles(const QString &device, OpenFailure *failure);

// Fills in *failure for a lock that keeps the device from being taken: one held by a running
// process (InUse), a stale one that could not be removed for the system's error, or a file at
// a lock name that is no lock that can be honoured (LockFile).
void reportLock(const LockFile &lock, int error, OpenFailure *failure);

// Why Qt SerialPort refused to take its lock after checkLockFiles() found the device free: a
// lock that has appeared meanwhile, a stale lock this user may not remove, or no lock
// directory this user may write.
void explainLockRefusal(const QString &device, OpenFailure *failure);

// The lock file of the device that names this process (Qt SerialPort's, once it has opened
// the device); empty when there is none.
QString ownLockFile(const QString &device);

// The process holding an flock() on the device, from the system's table of locks; 0 when
// none is listed.
qint64 flockHolder(const QString &device);

// True for the program's own terminal: its controlling terminal, /dev/tty (which always names
// it) and the terminal of its standard input, output or error, which it may have without a
// controlling one (started by setsid). Taking it over would write into the operator's terminal
// and leave it in raw mode.
bool isOwnTerminal(const QString &device);

// Fills in the device's group and the user, for a failure to open for lack of permission.
void describePermission(const QString &device, OpenFailure *failure);

} // namespace DeviceLocks
