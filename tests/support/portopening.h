#pragma once

#include "portdevice.h"
#include "serialport.h"

#include <QByteArray>
#include <QString>

// Maps COM `number` to value (QT740_COM<number>: a device path, "qt:DEVICE", "sim:OPTIONS", or
// empty for the machine's own port) and opens it as the panel's connection does: the line
// format "38400,N,8,1" with RTS/CTS. Gives whether it opened. The map stays as set; a test
// that sets it restores it.
inline bool openMappedPort(SerialPort &port, const QString &value, int number = 1)
{
    qputenv(("QT740_COM" + QByteArray::number(number)).constData(), value.toLocal8Bit());
    port.setPortNumber(number);
    port.setLineFormat(QString::fromLatin1(kLineFormat));
    port.setRtsCtsFlowControl();
    return port.open();
}
