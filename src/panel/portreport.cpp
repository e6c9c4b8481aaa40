#include "portreport.h"

#include "openfailure.h"
#include "portmap.h"
#include "serialport.h"
#include "texts.h"

#include <QStringList>

#include <cstdio>

namespace {

void printLine(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

} // namespace

namespace PortReport {

QString toolTip(int portNumber, const PortMap::Entry &entry)
{
    if (entry.value.isEmpty())
        return Texts::portNothing;
    if (entry.fromEnvironment) {
        if (entry.value == QLatin1String("sim") || entry.value.startsWith(QLatin1String("sim:")))
            return Texts::portVirtual.arg(QString::number(portNumber), entry.value);
        return Texts::portFromEnvironment.arg(entry.value, QString::number(portNumber));
    }
    QStringList lines { Texts::portOpensDevice.arg(entry.value) };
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
        if (!failure.groupMayOpen)
            return Texts::openNoPermissionForGroup.arg(port, failure.device, failure.group);
        if (failure.userListedInGroup)
            return Texts::openNoPermissionUntilLogin.arg(
                port, failure.device, failure.user, failure.group);
        return Texts::openNoPermission.arg(port, failure.device, failure.user, failure.group);
    case Reason::InUse:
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
    }
    return QString();
}

void printOpenFailure(int portNumber, const OpenFailure &failure)
{
    const QString line = failureLine(portNumber, failure);
    if (!line.isEmpty())
        printLine(line);
}

void reportTraceFailures(SerialPort &port)
{
    if (!port.traceError().isEmpty())
        printLine(Texts::traceNotOpened.arg(port.traceFile(), port.traceError()));
    port.setTraceFailureHandler([file = port.traceFile()](const QString &reason) {
        printLine(Texts::traceWriteFailed.arg(file, reason));
    });
}

} // namespace PortReport
