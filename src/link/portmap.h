#pragma once

#include <QString>

// Maps the port numbers the operator sees ("COM1" to "COM16") to what is opened.
namespace PortMap {

// The value of QT740_COM<n> when it is set, otherwise the system's own device for COM n
// (/dev/ttyS<n-1> on Linux, "COM<n>" on Windows).
QString deviceFor(int portNumber);

} // namespace PortMap
