#pragma once

#include <QList>
#include <QString>

// Maps the port numbers the operator sees ("COM1" to "COM16") to what is opened.
//
// On Linux, COM1, COM2, ... name the serial ports the machine has, as Qt SerialPort lists
// them, in this order: built-in UARTs first (ttyS by number, then the other families such as
// ttyAMA, each by number), then USB and ACM adapters by their /dev/serial/by-id name, which is
// also what is opened (so a COM number follows its adapter whatever ttyUSB number it gets),
// then adapters without such a name by device name. COM numbers past the ports present open
// nothing. On Windows COM n is "COMn". Either way a non-empty QT740_COM<n> replaces entry n.
namespace PortMap {

inline constexpr int kPortCount = 16;

// A serial port of the machine.
struct SystemPort
{
    QString device; // /dev/ttyUSB0
    QString stableName; // /dev/serial/by-id/usb-..., empty when there is none
    QString description;
    QString manufacturer;
};

// What one COM number opens.
struct Entry
{
    QString value; // the port map value: a device path, "qt:DEVICE", "sim..."; empty: nothing
    bool fromEnvironment = false; // set by QT740_COM<n>
    QString device; // the system device behind the value (a stable name's target)
    QString description;
    QString manufacturer;
};

// The values of QT740_COM1 to QT740_COM16 now, empty where unset.
QList<QString> overrides();

// The ports Qt SerialPort lists now, each with its stable name where there is one.
QList<SystemPort> systemPorts();

// The entries of COM1 to COM(overrides.size()): the ports in the order above, entry n replaced
// by overrides[n - 1] when that is not empty. A pure function of its arguments.
QList<Entry> assign(const QList<SystemPort> &present, const QList<QString> &overrides);

// The entries of COM1 to COM16 as the machine and the environment are now.
QList<Entry> entries();

// What COM n opens now; empty when nothing.
QString deviceFor(int portNumber);

} // namespace PortMap
