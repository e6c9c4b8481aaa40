#include "qtserialdevice.h"

#include "openfailure.h"

#include <QString>

#include <windows.h>

// Opens the port once by hand before Qt SerialPort does, to learn why it cannot be opened (Qt
// SerialPort folds the system's errors): no such port, held by another program (Windows denies
// a port another program has open), or no serial port at all. It is closed again at once, as
// Windows ports are opened exclusively.
QString QtSerialDevice::claim(const QString &path, OpenFailure *failure)
{
    failure->device = path;
    // The name as Qt SerialPort opens it: "COMn" in the device namespace, anything else as given.
    const QString systemPath
        = path.startsWith(QLatin1String("COM")) ? QStringLiteral("\\\\.\\") + path : path;
    const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(systemPath.utf16()),
        GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        failure->detail = qt_error_string(int(error));
        switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST:
            failure->reason = OpenFailure::Reason::Missing;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            failure->reason = OpenFailure::Reason::InUse;
            break;
        default:
            failure->reason = OpenFailure::Reason::Refused;
            break;
        }
        return QString();
    }
    DCB settings {};
    settings.DCBlength = sizeof settings;
    const bool serial
        = ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetCommState(handle, &settings);
    ::CloseHandle(handle);
    if (!serial) {
        failure->reason = OpenFailure::Reason::NotSerial;
        return QString();
    }
    return path;
}

struct QtSerialDevice::Claim
{
};

QtSerialDevice::QtSerialDevice()
    : m_claim(std::make_unique<Claim>())
{ }

QtSerialDevice::~QtSerialDevice()
{
    release();
}

void QtSerialDevice::openEnded() { }

void QtSerialDevice::explainPermissionError(OpenFailure *failure)
{
    // Windows denies a port another program holds open.
    failure->reason = OpenFailure::Reason::InUse;
}

void QtSerialDevice::releaseClaim() { }

namespace {

// What the driver holds in each direction, beyond Qt's own buffers.
bool driverQueues(HANDLE handle, COMSTAT *status)
{
    DWORD errors = 0;
    return handle != INVALID_HANDLE_VALUE && ::ClearCommError(handle, &errors, status);
}

} // namespace

qint64 QtSerialDevice::queuedInput() const
{
    COMSTAT status {};
    return driverQueues(m_port.handle(), &status) ? qint64(status.cbInQue) : 0;
}

// A line the far end does not take (RTS/CTS with CTS low, a reader that never reads) stays in
// the driver; seen here, the close drops it after its moment instead of waiting for the
// system's own drain, which outlasts any bound of the panel.
bool QtSerialDevice::outputQueued() const
{
    COMSTAT status {};
    return driverQueues(m_port.handle(), &status) && status.cbOutQue > 0;
}

int QtSerialDevice::nativeHandle() const
{
    // Kernel handles are 32-bit values, shared with 32-bit processes: an int holds one.
    return !m_failed && m_port.isOpen() ? int(reinterpret_cast<intptr_t>(m_port.handle())) : -1;
}
