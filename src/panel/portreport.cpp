/*
 * Turns a port map entry or a failed opening into text, and writes such lines to standard error.
 * failureLine() picks the sentence by the failure's reason, leaves lock file failures to
 * lockLine(), and returns an empty string when there is no failure. boxText() and
 * printOpenFailure() both build on it, so the message box and the log give the same reason.
 * Nothing is kept here between calls; only the handler that reportTraceFailures() installs lives
 * on, in the port.
 */
#include "portreport.h"

#include "openfailure.h"
#include "portmap.h"
#include "serialport.h"
#include "standarderror.h"
#include "texts.h"

#include <QStringList>

namespace {

QString lockKindName(OpenFailure::LockKind kind)
{
    switch (kind) {
    case OpenFailure::LockKind::Fifo:
        return Texts::lockKindFifo;
    case OpenFailure::LockKind::Device:
        return Texts::lockKindDevice;
    case OpenFailure::LockKind::Socket:
        return Texts::lockKindSocket;
    case OpenFailure::LockKind::Directory:
        return Texts::lockKindDirectory;
    case OpenFailure::LockKind::Link:
        return Texts::lockKindLink;
    }
    return QString();
}

// The process number goes into the first two texts only; a dangling link names no process.
QString staleCause(const OpenFailure &failure)
{
    const QString pid = QString::number(failure.pid);
    switch (failure.staleCause) {
    case OpenFailure::StaleCause::Ended:
        return Texts::staleLockEnded.arg(pid);
    case OpenFailure::StaleCause::Reused:
        return Texts::staleLockReused.arg(pid);
    case OpenFailure::StaleCause::DanglingLink:
        return Texts::staleLockDanglingLink;
    }
    return QString();
}

QString lockLine(const QString &port, const OpenFailure &failure)
{
    using Problem = OpenFailure::LockProblem;
    const QString &device = failure.device;
    const QString &file = failure.lockFile;
    switch (failure.lockProblem) {
    // Leaves the switch for the general refusal below, so a lock file failure without a stated
    // problem still gets a line.
    case Problem::None:
        break;
    case Problem::NotRegular:
        // All arguments go into one arg() call, which replaces them in a single pass: a "%1"
        // inside a path or file name stays as it is.
        return Texts::openLockNotRegular.arg(port, device, file, lockKindName(failure.lockKind));
    case Problem::TooLarge:
        return Texts::openLockTooLarge.arg(port, device, file, QString::number(failure.lockSize));
    case Problem::NoProcess:
        return Texts::openLockNoProcess.arg(port, device, file);
    case Problem::Unreadable:
        return Texts::openLockUnreadable.arg(port, device, file, failure.detail);
    case Problem::StaleKept:
        return Texts::openStaleLockKept.arg(
            port, device, file, staleCause(failure), failure.detail);
    case Problem::NotTaken:
        return Texts::openLockNotTaken.arg(port, device);
    }
    return Texts::openValueRefused.arg(port, device);
}

void printLine(const QString &line)
{
    // Always UTF-8, whatever the locale's encoding.
    StandardError::writeLine(line.toUtf8());
}

} // namespace

namespace PortReport {

QString toolTip(int portNumber, const PortMap::Entry &entry)
{
    if (entry.value.isEmpty())
        return Texts::portNothing;
    if (entry.fromEnvironment) {
        // Matches "sim" alone or "sim:" with something after it; a value such as "simple" counts
        // as a device set by the environment.
        if (entry.value == QLatin1String("sim") || entry.value.startsWith(QLatin1String("sim:")))
            return Texts::portVirtual.arg(QString::number(portNumber), entry.value);
        return Texts::portFromEnvironment.arg(entry.value, QString::number(portNumber));
    }
    QStringList lines { Texts::portOpensDevice.arg(entry.value) };
    // The device gets its own line only when it differs from the value, as when the value is a
    // link to it.
    if (!entry.device.isEmpty() && entry.device != entry.value)
        lines.append(Texts::portCurrentDevice.arg(entry.device));
    if (!entry.description.isEmpty())
        lines.append(Texts::portDescription.arg(entry.description));
    if (!entry.manufacturer.isEmpty())
        lines.append(Texts::portManufacturer.arg(entry.manufacturer));
    return lines.join(QLatin1Char('\n'));
}

QString failureLine(int portNumber, const OpenFailure &failure)
{
    using Reason = OpenFailure::Reason;
    const QString port = QString::number(portNumber);
    switch (failure.reason) {
    case Reason::None:
        return QString();
    case Reason::NoPort:
        return Texts::openNoPort.arg(port);
    case Reason::Missing:
        return Texts::openMissing.arg(port, failure.device);
    case Reason::PermissionDenied:
        // The order of these tests matters: group root is settled before its access is looked at,
        // and the user's membership counts only once the group may open the device. A user already
        // listed in the group is told to log in again, since a running session keeps the groups it
        // got at login.
        if (failure.group == QLatin1String("root"))
            return Texts::openNoPermissionRootGroup.arg(port, failure.device);
        if (!failure.groupMayOpen)
            return Texts::openNoPermissionForGroup.arg(port, failure.device, failure.group);
        if (failure.userListedInGroup)
            return Texts::openNoPermissionUntilLogin.arg(
                port, failure.device, failure.user, failure.group);
        return Texts::openNoPermission.arg(port, failure.device, failure.user, failure.group);
    case Reason::InUse:
        // A process number of zero or less means the holder is not known, and the line names none.
        if (failure.pid > 0)
            return Texts::openInUseBy.arg(port, failure.device, QString::number(failure.pid));
        return Texts::openInUse.arg(port, failure.device);
    case Reason::NotSerial:
        return (failure.ownTerminal ? Texts::openOwnTerminal : Texts::openNotSerial)
            .arg(port, failure.device);
    case Reason::Refused:
        if (failure.detail.isEmpty())
            return Texts::openValueRefused.arg(port, failure.device);
        return Texts::openRefused.arg(port, failure.device, failure.detail);
    case Reason::LockFile:
        return lockLine(port, failure);
    }
    return QString();
}

QString boxText(int portNumber, const OpenFailure &failure)
{
    QString reason = failureLine(portNumber, failure);
    const QString prefix = Texts::openLinePrefix.arg(portNumber);
    // The box's first line already names the port, so the line's own prefix is cut off; a line
    // that starts otherwise is kept whole.
    if (reason.startsWith(prefix))
        reason = reason.mid(prefix.size());
    if (reason.isEmpty())
        return Texts::portMissing(portNumber);
    return Texts::portMissing(portNumber) + QLatin1Char('\n') + reason;
}

void printOpenFailure(int portNumber, const OpenFailure &failure)
{
    const QString line = failureLine(portNumber, failure);
    if (!line.isEmpty())
        printLine(line);
}

void reportTraceFailures(SerialPort &port)
{
    // An opening that has already failed is told here, once; the handler below covers only later
    // writes.
    if (!port.traceError().isEmpty())
        printLine(Texts::traceNotOpened.arg(port.traceFile(), port.traceError()));
    // The file name is copied into the handler, which therefore needs no reference to the port and
    // keeps naming the file as it was at this call.
    port.setTraceFailureHandler([file = port.traceFile()](const QString &reason) {
        printLine(Texts::traceWriteFailed.arg(file, reason));
    });
}

} // namespace PortReport
