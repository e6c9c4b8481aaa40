#include "remoteaddress.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <QStandardPaths>
#else
#include <unistd.h>
#endif

namespace RemoteAddress {

QString serverName(const QString &name)
{
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return name;
#ifdef Q_OS_WIN
    // A pipe's name is global to the machine: the user's name keeps each user's apart.
    QString user = qEnvironmentVariable("USERNAME");
    if (user.isEmpty())
        user = QStringLiteral("user");
    return name + QLatin1Char('-') + user;
#else
    // The runtime folder is the user's alone; the temporary folder is shared, so the socket's
    // name there carries the user's number.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(name + QStringLiteral(".socket"));
    return QDir(QDir::tempPath())
        .filePath(QStringLiteral("%1-%2.socket").arg(name).arg(uint(geteuid())));
#endif
}

} // namespace RemoteAddress
