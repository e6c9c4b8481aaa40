/*
 * Makes one trial opening through the Win32 API and sorts the outcome into the reasons of
 * OpenFailure. A handle that opens is then tested for being a serial line and closed before the
 * answer is returned. The reason is written only on failure; success sets nothing but the device
 * name.
 */
#include "portcheck.h"

#include "openfailure.h"

#include <QString>

#include <windows.h>

namespace PortCheck {

bool probe(const QString &name, OpenFailure *failure)
{
    failure->device = name;
    // The name as Qt SerialPort opens it: "COMn" in the device namespace, anything else as given.
    const QString path
        = name.startsWith(QLatin1String("COM")) ? QStringLiteral("\\\\.\\") + name : name;
    // Share mode 0 asks for exclusive use, the only way Windows opens a serial port.
    const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()),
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
        return false;
    }
    DCB settings {};
    settings.DCBlength = sizeof settings;
    // A disk file opens too but is not FILE_TYPE_CHAR; NUL is a character device but has no comm
    // state.
    const bool serial
        = ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetCommState(handle, &settings);
    ::CloseHandle(handle);
    if (!serial) {
        failure->reason = OpenFailure::Reason::NotSerial;
        return false;
    }
    return true;
}

} // namespace PortCheck
