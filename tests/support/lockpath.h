#pragma once

#include <QString>

// The lock file other serial programs look for while the panel holds device: LCK.. and the
// path below /dev with its slashes made '_', in the lock folder of this system.
inline QString lockPathOf(const QString &device)
{
    QString name = device.mid(5); // below /dev/
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("/run/lock/LCK..") + name;
}
