/*
 * Turns the record of a failed opening into one line of text. describe() picks the wording by
 * reason; for a lock file it puts the device before what describeLock() returns, which asks
 * kindName() when the file is not a regular one. The functions only read the record, so the fields
 * that go with its reason must be filled in beforehand.
 */
#include "openfailure.h"

namespace {

QString kindName(OpenFailure::LockKind kind)
{
    switch (kind) {
    case OpenFailure::LockKind::Fifo:
        return QStringLiteral("a FIFO");
    case OpenFailure::LockKind::Device:
        return QStringLiteral("a device");
    case OpenFailure::LockKind::Socket:
        return QStringLiteral("a socket");
    case OpenFailure::LockKind::Directory:
        return QStringLiteral("a directory");
    case OpenFailure::LockKind::Link:
        return QStringLiteral("a symbolic link");
    }
    // No default label above: a compiler's switch warning can then name a kind added without a
    // text, which would end here as an empty string.
    return QString();
}

QString describeLock(const OpenFailure &failure)
{
    using Problem = OpenFailure::LockProblem;
    const QString &file = failure.lockFile;
    switch (failure.lockProblem) {
    // Gives the empty string below, so describe() would return just the device and a colon.
    case Problem::None:
        break;
    case Problem::NotRegular:
        return QStringLiteral("lock file %1 is %2").arg(file, kindName(failure.lockKind));
    case Problem::TooLarge:
        return QStringLiteral("lock file %1 is too large (%2 bytes)")
            .arg(file)
            .arg(failure.lockSize);
    case Problem::NoProcess:
        return QStringLiteral("lock file %1 names no process").arg(file);
    case Problem::Unreadable:
        return QStringLiteral("lock file %1 cannot be read (%2)").arg(file, failure.detail);
    case Problem::StaleKept:
        return QStringLiteral("stale lock file %1 cannot be removed (%2)")
            .arg(file, failure.detail);
    // Names no file, as lockFile is empty when OwnLockFile::take() found no directory to use.
    case Problem::NotTaken:
        return QStringLiteral("no lock file could be made");
    }
    return QString();
}

} // namespace

QString OpenFailure::describe() const
{
    switch (reason) {
    case Reason::None:
        return QStringLiteral("opened");
    case Reason::NoPort:
        return QStringLiteral("no port of this machine");
    case Reason::Missing:
        return QStringLiteral("%1: no such device").arg(device);
    case Reason::PermissionDenied:
        return QStringLiteral("%1: permission denied (group %2, user %3)").arg(device, group, user);
    case Reason::InUse:
        // With pid 4242 the line ends "in use by process 4242"; 0 stands for an unknown holder and
        // is not printed.
        return pid > 0 ? QStringLiteral("%1: in use by process %2").arg(device).arg(pid)
                       : QStringLiteral("%1: in use by another program").arg(device);
    case Reason::NotSerial:
        return ownTerminal ? QStringLiteral("%1: the program's own terminal").arg(device)
                           : QStringLiteral("%1: not a serial device").arg(device);
    case Reason::Refused:
        // Without a system text the second form would end in a bare colon.
        return detail.isEmpty() ? QStringLiteral("%1: did not open").arg(device)
                                : QStringLiteral("%1: %2").arg(device, detail);
    case Reason::LockFile:
        return QStringLiteral("%1: %2").arg(device, describeLock(*this));
    }
    return QString();
}
