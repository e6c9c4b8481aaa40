#pragma once

#include "openfailure.h"

#include <QString>

// What one file at a lock name of a device says, read without trusting it: the lock
// directories are writable by every local user, so whatever lies there (a FIFO, a device, a
// huge file, a link, text that names no process) is told apart from a lock, and nothing there
// can make the reading block, follow a link or take more than a small prefix of memory.
struct LockFile
{
    enum class State {
        Absent, // nothing at the name
        Held, // a lock of a process that still runs and may have written it: pid
        Stale, // a lock its writer left behind: staleCause (pid, where it names one)
        Invalid, // no lock that can be honoured: problem (kind, size or detail)
    };

    // Reads the file at path: opened without blocking and without following a link, taken
    // only when it is a regular file of lock size, and only its first bytes.
    static LockFile read(const QString &path);

    // Removes a stale lock, as long as the name still holds the very file that was read; false
    // with the system's error otherwise (0 when the name holds another file by now).
    bool removeStale(int *error) const;

    QString path;
    State state = State::Absent;
    qint64 pid = 0;
    OpenFailure::StaleCause staleCause = OpenFailure::StaleCause::Ended;
    OpenFailure::LockProblem problem = OpenFailure::LockProblem::None;
    OpenFailure::LockKind kind = OpenFailure::LockKind::Fifo;
    qint64 size = 0;
    QString detail;

private:
    // The file that was read, to remove no other one.
    quint64 m_deviceId = 0;
    quint64 m_inode = 0;
    qint64 m_modifiedSeconds = 0;
    qint64 m_modifiedNanoseconds = 0;
};
