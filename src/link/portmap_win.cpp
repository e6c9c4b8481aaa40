/*
 * Numbers the ports directly by name, so entries() neither lists the ports nor calls assign().
 * Only value and fromEnvironment are filled in an entry, and stableName stays empty in the listed
 * ports.
 */
#include "portmap.h"

#include <QSerialPortInfo>

namespace PortMap {

QList<SystemPort> systemPorts()
{
    QList<SystemPort> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        SystemPort port;
        port.device = info.systemLocation();
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        ports.append(port);
    }
    return ports;
}

// COM n is the system's "COMn", whatever ports the machine has.
QList<Entry> entries()
{
    // Holds exactly kPortCount values, empty ones included, so index n - 1 is in range.
    const QList<QString> values = overrides();
    QList<Entry> result;
    for (int n = 1; n <= kPortCount; ++n) {
        Entry entry;
        entry.fromEnvironment = !values.at(n - 1).isEmpty();
        entry.value = entry.fromEnvironment ? values.at(n - 1) : QStringLiteral("COM%1").arg(n);
        result.append(entry);
    }
    return result;
}

} // namespace PortMap
