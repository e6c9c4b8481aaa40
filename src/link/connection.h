#pragma once

#include "timings.h"

#include <QByteArray>

#include <functional>

class SerialPort;

// How a connection attempt ended.
enum class ConnectOutcome {
    Connected,
    IdentityNotWritten, // the program must end at once
    NoIdentityReply,
    WrongDevice,
    PortMissing, // the port could not be opened
};

struct ConnectResult
{
    ConnectOutcome outcome = ConnectOutcome::PortMissing;
    int axisCount = 0;
    // The controller's identity reply, when it was one of the family.
    QByteArray identity;
};

inline constexpr char kIdentityPrefix[] = "KORVEN,QT7";

// True when the first ten characters of an identity reply (all of it when shorter) are
// exactly those of a controller of the family.
bool isFamilyIdentity(const QByteArray &reply);

// Reopens the port with the fixed line settings, identifies the controller and reads its axis
// count, each reply awaited for at most replyTimeout. A failed attempt calls report() while the
// port is still open, then closes the port.
ConnectResult runConnection(SerialPort &port, int portNumber,
    const std::function<void(ConnectOutcome)> &report,
    std::chrono::milliseconds replyTimeout = Timings().replyTimeout);
