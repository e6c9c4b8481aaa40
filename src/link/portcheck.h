#pragma once

#include <QString>

struct OpenFailure;

namespace PortCheck {

// Opens a Windows port once by hand before Qt SerialPort does, to learn why it cannot be opened
// (Qt SerialPort folds the system's errors): no such port, held by another program (Windows
// denies a port another program has open), or no serial port at all. True when it opens as a
// serial port; it is closed again at once, as Windows ports are opened exclusively.
bool probe(const QString &name, OpenFailure *failure);

} // namespace PortCheck
