#pragma once

#include "portdevice.h"

#include <QString>

#include <memory>

struct OpenFailure;

// Opens a serial device of the system by its path with the panel's line settings, through the
// platform's own serial layer: Qt SerialPort on POSIX systems (qtserialdevice.h), the Win32
// communications API on Windows (winserialdevice.h). On failure *failure says why.
std::unique_ptr<PortDevice> openSystemDevice(
    const QString &path, const LineSettings &settings, bool rtsCts, OpenFailure *failure);
