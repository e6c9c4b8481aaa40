#include "portdevice.h"

#include <QStringList>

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
    const QStringList fields = text.split(QLatin1Char(','));
    if (fields.size() != 4)
        return false;
    bool baudOk = false;
    bool dataOk = false;
    bool stopOk = false;
    LineSettings parsed;
    parsed.baudRate = fields.at(0).trimmed().toInt(&baudOk);
    const QString parity = fields.at(1).trimmed().toUpper();
    parsed.dataBits = fields.at(2).trimmed().toInt(&dataOk);
    parsed.stopBits = fields.at(3).trimmed().toInt(&stopOk);
    if (!baudOk || !dataOk || !stopOk || parsed.baudRate <= 0 || parity.size() != 1
        || !QStringLiteral("NEO").contains(parity) || parsed.dataBits < 5 || parsed.dataBits > 8
        || (parsed.stopBits != 1 && parsed.stopBits != 2)) {
        return false;
    }
    parsed.parity = parity.at(0).toLatin1();
    *settings = parsed;
    return true;
}
