#include "serialport.h"

#include "linetrace.h"
#include "portmap.h"
#include "systemdevice.h"

#include <QHash>
#include <QStringList>
#include <QtGlobal>

namespace {

QHash<QString, DeviceOpener> &schemes()
{
    static QHash<QString, DeviceOpener> registry;
    return registry;
}

QByteArray portName(int number)
{
    return "COM" + QByteArray::number(number);
}

} // namespace

SerialPort::SerialPort()
{
    const QString tracePath = qEnvironmentVariable("QT740_TRACE");
    if (!tracePath.isEmpty()) {
        m_traceFile = tracePath;
        m_trace = std::make_unique<LineTrace>(tracePath);
        if (!m_trace->isOpen()) {
            m_traceError = m_trace->errorString();
            m_trace.reset();
        }
    }
}

SerialPort::~SerialPort()
{
    close();
}

void SerialPort::setPortNumber(int number)
{
    m_portNumber = number;
}

bool SerialPort::setLineFormat(const QString &settings)
{
    m_lineFormatTaken = LineSettings::parse(settings, &m_settings);
    if (!m_lineFormatTaken)
        m_refusedLineFormat = settings;
    return m_lineFormatTaken;
}

void SerialPort::setRtsCtsFlowControl()
{
    m_rtsCts = true;
}

bool SerialPort::open()
{
    if (m_device && m_device->hasFailed())
        m_device.reset(); // let go after a fault; only the object remained
    if (m_device)
        return false;
    m_openFailure = OpenFailure();
    // Read at every opening: an adapter plugged in since the last one is found.
    const QString value = PortMap::deviceFor(m_portNumber);
    const qsizetype colon = value.indexOf(QLatin1Char(':'));
    const QString word = colon < 0 ? value : value.left(colon);
    const auto scheme = schemes().constFind(word);
    if (value.isEmpty()) {
        m_openFailure.reason = OpenFailure::Reason::NoPort;
    } else if (!m_lineFormatTaken) {
        m_openFailure.reason = OpenFailure::Reason::Refused;
        m_openFailure.device = value;
        m_openFailure.detail
            = QStringLiteral("line format %1 not supported").arg(m_refusedLineFormat);
    } else if (word == QLatin1String("qt")) {
        // The older spelling of a device path; its failures have their reasons as well.
        m_device = openSystemDevice(value.mid(colon + 1), m_settings, m_rtsCts, &m_openFailure);
    } else if (scheme != schemes().constEnd()) {
        const QString options = colon < 0 ? QString() : value.mid(colon + 1);
        m_device = (*scheme)(options, m_settings, m_rtsCts);
        if (!m_device) {
            m_openFailure.reason = OpenFailure::Reason::Refused;
            m_openFailure.device = value;
        }
    } else {
        m_device = openSystemDevice(value, m_settings, m_rtsCts, &m_openFailure);
    }
    if (!m_device) {
        trace('!', portName(m_portNumber) + " open failed: " + m_openFailure.describe().toUtf8());
        return false;
    }
    m_openFailure = OpenFailure();
    m_device->setFailureHandler([this] { released(); });
    handleChanged();
    trace('!', portName(m_portNumber) + " opened " + value.toUtf8());
    return true;
}

void SerialPort::close()
{
    if (!m_device)
        return;
    const bool live = !m_device->hasFailed();
    if (live)
        m_device->discardOutput();
    // A signal meanwhile must find no descriptor and no lock file that the close gives up.
    if (m_handleObserver)
        m_handleObserver(-1, QStringList());
    m_device.reset();
    handleChanged();
    if (live)
        trace('!', portName(m_portNumber) + " closed");
}

bool SerialPort::isOpen() const
{
    return m_device && !m_device->hasFailed();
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

bool SerialPort::dropInput(qint64 *dropped)
{
    *dropped = 0;
    if (!m_device)
        return false;
    return m_device->discardInput(dropped) || fail();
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
    if (m_device && !m_device->hasFailed())
        released();
    m_device.reset();
    handleChanged();
    return false;
}

// The device has let go of the line after a fault; it says so once, from wherever it was seen.
void SerialPort::released()
{
    handleChanged();
    trace('!', portName(m_portNumber) + " line released after a fault");
}

void SerialPort::handleChanged()
{
    if (m_handleObserver)
        m_handleObserver(nativeHandle(), lockFiles());
}

void SerialPort::trace(char marker, QByteArrayView text, QByteArrayView lineText)
{
    if (!m_trace)
        return;
    m_trace->write(marker, text, lineText);
    if (m_trace->isOpen())
        return;
    const QString reason = m_trace->errorString();
    m_trace.reset();
    if (m_traceFailureHandler)
        m_traceFailureHandler(reason);
}

void SerialPort::registerScheme(const QString &word, DeviceOpener opener)
{
    schemes().insert(word, std::move(opener));
}

void SerialPort::unregisterScheme(const QString &word)
{
    schemes().remove(word);
}
