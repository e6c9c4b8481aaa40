#include "openfailure.h"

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
        return pid > 0 ? QStringLiteral("%1: in use by process %2").arg(device).arg(pid)
                       : QStringLiteral("%1: in use by another program").arg(device);
    case Reason::NotSerial:
        return ownTerminal ? QStringLiteral("%1: the program's own terminal").arg(device)
                           : QStringLiteral("%1: not a serial device").arg(device);
    case Reason::Refused:
        return detail.isEmpty() ? QStringLiteral("%1: did not open").arg(device)
                                : QStringLiteral("%1: %2").arg(device, detail);
    }
    return QString();
}
