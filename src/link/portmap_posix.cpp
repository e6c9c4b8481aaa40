/*
 * Lists the ports with their stable names by first turning the by-id links into a table from
 * target device to link path. entries() then joins that list with the environment values through
 * assign().
 */
#include "portmap.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

namespace PortMap {

QList<SystemPort> systemPorts()
{
    QHash<QString, QString> stableNames;
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    // Links to device nodes are listed only with QDir::System.
    const QFileInfoList links = byId.entryInfoList(QDir::System | QDir::Files, QDir::Name);
    for (const QFileInfo &link : links) {
        const QString target = link.canonicalFilePath();
        // A dangling link has an empty target. When several links lead to one device, the first by
        // name wins.
        if (!target.isEmpty() && !stableNames.contains(target))
            stableNames.insert(target, link.absoluteFilePath());
    }
    QList<SystemPort> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        SystemPort port;
        port.device = info.systemLocation();
        port.stableName = stableNames.value(port.device);
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        ports.append(port);
    }
    return ports;
}

QList<Entry> entries()
{
    return assign(systemPorts(), overrides());
}

} // namespace PortMap
