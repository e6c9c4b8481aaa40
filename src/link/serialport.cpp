#include "serialport.h"

#include "portmap.h"
#include "qtserialdevice.h"
#ifndef Q_OS_WIN
#include "posixdevice.h"
#endif

#include <QHash>
#include <QStringList>

namespace {

QHash<QString, DeviceOpener> &schemes()
{
    static QHash<QString, DeviceOpener> registry;
    return registry;
}

std::unique_ptr<PortDevice> openSystemDevice(
    const QString &path, const LineSettings &settings, bool rtsCts)
{
#ifdef Q_OS_WIN
    return QtSerialDevice::open(path, settings, rtsCts);
#else
    return PosixDevice::open(path, settings, rtsCts);
#endif
}

} // namespace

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

SerialPort::SerialPort()
{
    static const bool qtSchemeRegistered = [] {
        registerScheme(QStringLiteral("qt"), &QtSerialDevice::open);
        return true;
    }();
    Q_UNUSED(qtSchemeRegistered);
}

SerialPort::~SerialPort()
{
    close();
}

void SerialPort::setPortNumber(int number)
{
    m_portNumber = number;
}

void SerialPort::setLineFormat(const QString &settings)
{
    LineSettings::parse(settings, &m_settings);
}

void SerialPort::setRtsCtsFlowControl()
{
    m_rtsCts = true;
}

bool SerialPort::open()
{
    if (m_device)
        return false;
    const QString value = PortMap::deviceFor(m_portNumber);
    const qsizetype colon = value.indexOf(QLatin1Char(':'));
    const QString word = colon < 0 ? value : value.left(colon);
    const auto scheme = schemes().constFind(word);
    if (scheme != schemes().constEnd()) {
        const QString options = colon < 0 ? QString() : value.mid(colon + 1);
        m_device = (*scheme)(options, m_settings, m_rtsCts);
    } else {
        m_device = openSystemDevice(value, m_settings, m_rtsCts);
    }
    return m_device != nullptr;
}

void SerialPort::close()
{
    if (!m_device)
        return;
    m_device->discardOutput();
    m_device.reset();
}

bool SerialPort::isOpen() const
{
    return m_device != nullptr;
}

bool SerialPort::write(const QByteArray &data)
{
    if (!m_device)
        return false;
    return m_device->write(data) || fail();
}

bool SerialPort::readAll(QByteArray *data)
{
    if (!m_device)
        return false;
    return m_device->read(data) || fail();
}

bool SerialPort::waitForInput(QDeadlineTimer deadline)
{
    if (!m_device)
        return false;
    return m_device->waitForInput(deadline) || fail();
}

// A failed device is released at once: a vanished adapter must not be polled again, and
// every later exchange fails until a port is opened anew.
bool SerialPort::fail()
{
    m_device.reset();
    return false;
}

void SerialPort::registerScheme(const QString &word, DeviceOpener opener)
{
    schemes().insert(word, std::move(opener));
}

void SerialPort::unregisterScheme(const QString &word)
{
    schemes().remove(word);
}
