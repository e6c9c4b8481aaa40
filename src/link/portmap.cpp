#include "portmap.h"

#include <QtGlobal>

namespace PortMap {

QString deviceFor(int portNumber)
{
    const QByteArray variable = "QT740_COM" + QByteArray::number(portNumber);
    const QString value = qEnvironmentVariable(variable.constData());
    if (!value.isEmpty())
        return value;
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(portNumber);
#else
    return QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
#endif
}

} // namespace PortMap
