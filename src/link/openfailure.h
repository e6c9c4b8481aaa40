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
        LockFile, // a file at a lock name of the device is no lock that can be honoured
    };
    // LockFile: what is wrong with lockFile.
    enum class LockProblem {
        None,
        NotRegular, // a FIFO, a device, a socket, a directory or a link: lockKind
        TooLarge, // far bigger than any lock: lockSize
        NoProcess, // its first line names no process (empty, or any other text)
        Unreadable, // it cannot be opened or read: detail
        StaleKept, // left by a program that has ended (staleCause), but this user may not
                   // remove it: detail
        NotTaken, // no lock of our own could be made (no lock directory this user may write)
    };
    enum class LockKind { Fifo, Device, Socket, Directory, Link };
    enum class StaleCause {
        Ended, // its process has ended
        Reused, // its process id belongs to another program now
        DanglingLink, // a link to nothing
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
    // LockFile: the file at the lock name and what is wrong with it; InUse and StaleKept give
    // the process id it names in pid.
    QString lockFile;
    LockProblem lockProblem = LockProblem::None;
    LockKind lockKind = LockKind::Fifo;
    qint64 lockSize = 0;
    StaleCause staleCause = StaleCause::Ended;
    // The system's text, where there is one (Refused, and the error behind Missing and the like).
    QString detail;

    // One line in plain ASCII, as the line trace writes it.
    QString describe() const;
};
