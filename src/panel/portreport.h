#pragma once

#include <QString>

struct OpenFailure;
class SerialPort;
namespace PortMap {
struct Entry;
}

// The panel's words on its ports beside the message boxes: the tooltip of each port entry and
// the one line on standard error that says why a port did not open.
namespace PortReport {

// What COM n opens right now, for its entry in the port list.
QString toolTip(int portNumber, const PortMap::Entry &entry);

// The line for a failed opening of COM n: the device, the reason and the fix where there is one.
QString failureLine(int portNumber, const OpenFailure &failure);

// The message box for a failed opening of COM n: "COMnがありません" and, on a second line, the
// reason of failureLine() (what COM n opened, why not, the fix), for an operator who never
// sees standard error.
QString boxText(int portNumber, const OpenFailure &failure);

// Writes failureLine() to standard error.
void printOpenFailure(int portNumber, const OpenFailure &failure);

// Writes one line to standard error when the trace file of the port could not be opened, and
// one when a write of it fails later, ending the trace.
void reportTraceFailures(SerialPort &port);

} // namespace PortReport
