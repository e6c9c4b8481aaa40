#pragma once

#include <QString>

// Why a port did not open, for the one line the panel writes to standard error and for the
// line trace. The link shows nothing; it only says why.
struct OpenFailure
{
    enum class Reason {
        None, // the last opening succeeded (or none was tried)
        NoPort, // the COM number names no port of this machine
        Missing, // no such device
        PermissionDenied, // the user may not open the device
        InUse, // another program holds the device
        NotSerial, // the path is no serial device (or is the program's own terminal)
        Refused, // a value of a scheme ("sim:...") that did not open, or another failure
    };

    Reason reason = Reason::None;
    QString device; // what was opened: a device path or a port map value
    // InUse: the holder's process id when a lock names it, otherwise 0.
    qint64 pid = 0;
    // PermissionDenied: the device's group and the user; whether the group may read and write
    // the device, and whether the user is a member of the group already (then only a new login
    // is missing).
    QString group;
    QString user;
    bool groupMayOpen = false;
    bool userListedInGroup = false;
    // NotSerial: the path is the program's own controlling terminal.
    bool ownTerminal = false;
    // The system's text, where there is one (Refused, and the error behind Missing and the like).
    QString detail;

    // One line in plain ASCII, as the line trace writes it.
    QString describe() const;
};
