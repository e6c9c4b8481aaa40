#include "qtserialdevice.h"

std::unique_ptr<PortDevice> QtSerialDevice::open(
    const QString &name, const LineSettings &settings, bool rtsCts)
{
    std::unique_ptr<QtSerialDevice> device(new QtSerialDevice);
    QSerialPort &port = device->m_port;
    port.setPortName(name);
    if (!port.open(QIODevice::ReadWrite))
        return nullptr;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    if (settings.parity == 'E')
        parity = QSerialPort::EvenParity;
    else if (settings.parity == 'O')
        parity = QSerialPort::OddParity;
    const bool applied = port.setBaudRate(settings.baudRate)
        && port.setDataBits(QSerialPort::DataBits(settings.dataBits)) && port.setParity(parity)
        && port.setStopBits(settings.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop)
        && port.setFlowControl(rtsCts ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl);
    if (!applied)
        return nullptr;
    return device;
}

QtSerialDevice::~QtSerialDevice()
{
    if (m_port.isOpen()) {
        m_port.clear(QSerialPort::Output);
        m_port.close();
    }
}

bool QtSerialDevice::healthy() const
{
    const QSerialPort::SerialPortError error = m_port.error();
    return !m_failed && m_port.isOpen() && error != QSerialPort::ReadError
        && error != QSerialPort::WriteError && error != QSerialPort::ResourceError;
}

bool QtSerialDevice::write(const QByteArray &data)
{
    if (!healthy())
        return fail();
    if (m_port.write(data) != data.size())
        return fail();
    // QSerialPort only buffers until it is given a chance to run; hand the line to the driver
    // now without waiting for it to go out (flush() would report a held line as an error).
    m_port.waitForBytesWritten(0);
    return healthy() || fail();
}

bool QtSerialDevice::read(QByteArray *data)
{
    if (!healthy())
        return fail();
    m_port.waitForReadyRead(0); // readAll() only sees what Qt has already taken in
    if (!healthy())
        return fail();
    data->append(m_port.readAll());
    return true;
}

bool QtSerialDevice::waitForInput(QDeadlineTimer deadline)
{
    if (!healthy())
        return fail();
    if (m_port.bytesAvailable() > 0)
        return true;
    const qint64 remaining = deadline.remainingTime();
    m_port.waitForReadyRead(remaining < 0 ? -1 : int(qMin<qint64>(remaining, 1 << 30)));
    return healthy() || fail();
}

void QtSerialDevice::discardOutput()
{
    if (!m_port.isOpen())
        return;
    // A line written just before the close (a stop) gets a moment to go out.
    m_port.waitForBytesWritten(int(kCloseDrain.count()));
    m_port.clear(QSerialPort::Output);
}

int QtSerialDevice::nativeHandle() const
{
#ifdef Q_OS_WIN
    return -1; // a Windows handle is no descriptor
#else
    return !m_failed && m_port.isOpen() ? int(m_port.handle()) : -1;
#endif
}

// After a hang-up QSerialPort keeps raising read errors at full speed; the device is let go
// at the first one.
bool QtSerialDevice::fail()
{
    m_failed = true;
    if (m_port.isOpen()) {
        m_port.clear(QSerialPort::Output);
        m_port.close();
    }
    return false;
}
