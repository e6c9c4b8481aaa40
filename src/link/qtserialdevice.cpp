#include "qtserialdevice.h"

#include "openfailure.h"

#include <QThread>

namespace {

bool isLineFault(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ReadError || error == QSerialPort::WriteError
        || error == QSerialPort::ResourceError;
}

} // namespace

std::unique_ptr<PortDevice> QtSerialDevice::open(
    const QString &path, const LineSettings &settings, bool rtsCts, OpenFailure *failure)
{
    std::unique_ptr<QtSerialDevice> device(new QtSerialDevice);
    QSerialPort &port = device->m_port;
    const QString name = device->claim(path, failure);
    if (name.isEmpty())
        return nullptr;
    port.setPortName(name);
    port.setReadBufferSize(kReadBufferLimit);
    const bool opened = port.open(QIODevice::ReadWrite);
    device->openEnded();
    if (!opened) {
        switch (port.error()) {
        case QSerialPort::DeviceNotFoundError:
            failure->reason = OpenFailure::Reason::Missing;
            break;
        case QSerialPort::PermissionError:
            failure->detail = port.errorString();
            device->explainPermissionError(failure);
            return nullptr;
        default:
            failure->reason = OpenFailure::Reason::Refused;
            break;
        }
        failure->detail = port.errorString();
        return nullptr;
    }
    const bool applied = port.setBaudRate(settings.baudRate)
        && port.setDataBits(QSerialPort::DataBits(settings.dataBits))
        && port.setParity(QSerialPort::NoParity) && port.setStopBits(QSerialPort::OneStop)
        && port.setFlowControl(rtsCts ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl);
    if (!applied) {
        failure->reason = OpenFailure::Reason::NotSerial;
        failure->detail = port.errorString();
        return nullptr;
    }
    // After a hang-up QSerialPort raises read errors at full speed from the event loop; the
    // line is let go at the first one, idle or not. The release runs from the event loop, not
    // beneath QSerialPort's own notification.
    QtSerialDevice *self = device.get();
    QObject::connect(
        &port, &QSerialPort::errorOccurred, &port, [self](QSerialPort::SerialPortError error) {
            if (!isLineFault(error) || self->m_failed || self->m_releasePosted)
                return;
            self->m_releasePosted = true;
            QMetaObject::invokeMethod(
                &self->m_port, [self] { self->fail(); }, Qt::QueuedConnection);
        });
    failure->reason = OpenFailure::Reason::None;
    return device;
}

// Closing restores the line settings found at the opening (QSerialPort does so itself), lifts
// the exclusive mode, removes the lock file and, with the last descriptor, the flock().
void QtSerialDevice::release()
{
    if (m_port.isOpen())
        m_port.close();
    releaseClaim();
}

bool QtSerialDevice::healthy() const
{
    return !m_failed && m_port.isOpen() && !isLineFault(m_port.error());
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

bool QtSerialDevice::discardInput(qint64 *dropped)
{
    if (!healthy())
        return fail();
    // What Qt holds and what still waits in the driver; both go at once, so a device that
    // chatters without end cannot keep the drop reading.
    const qint64 count = m_port.bytesAvailable() + queuedInput();
    if (count > 0)
        m_port.clear(QSerialPort::Input);
    *dropped = count;
    return healthy() || fail();
}

void QtSerialDevice::discardOutput()
{
    if (!m_port.isOpen())
        return;
    // A line written just before the close (a stop) gets a moment to go out; a line held by the
    // flow control is not waited for, and the close waits no longer than the line needs.
    const QDeadlineTimer drain(kCloseDrain);
    bool held = false;
    while (!drain.hasExpired()) {
        if (m_port.bytesToWrite() > 0) {
            m_port.waitForBytesWritten(int(qMax<qint64>(drain.remainingTime(), 1)));
            held = m_port.bytesToWrite() > 0;
            continue;
        }
        held = outputQueued();
        if (!held)
            break;
        QThread::usleep(1000);
    }
    // Only what is still held back is dropped: a flush would also drop lines already handed on
    // (a pseudo-terminal passes them on after the write has returned).
    if (held || m_port.bytesToWrite() > 0)
        m_port.clear(QSerialPort::Output);
}

bool QtSerialDevice::fail()
{
    if (!m_failed) {
        m_failed = true;
        release();
        notifyFailure();
    }
    return false;
}
