/*
 * Builds a default input drop on read(), leaving *dropped untouched on failure, and accepts line
 * formats by exact match.
 */
#include "portdevice.h"

bool PortDevice::discardInput(qint64 *dropped)
{
    QByteArray stale;
    if (!read(&stale))
        return false;
    *dropped = stale.size();
    return true;
}

bool LineSettings::parse(const QString &text, LineSettings *settings)
{
    if (text != QLatin1String(kLineFormat))
        return false;
    *settings = LineSettings();
    return true;
}
