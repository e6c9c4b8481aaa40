#pragma once

#include <QString>

struct OpenFailure;

// The lock file this program holds for a device it has open, in the format Qt SerialPort and
// the terminal programs read (process id, program, host, host id, boot id), in the directory
// Qt SerialPort would choose. It is made with O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, so no
// file another user put at the lock name (a FIFO, a link, a device) is ever opened or
// followed: such a file is only read the way LockFile reads one, and reported. The file
// carries an flock() while held, as Qt's own lock files do, so that no Qt program takes it for
// stale by its age.
class OwnLockFile
{
public:
    OwnLockFile() = default;
    ~OwnLockFile();
    OwnLockFile(const OwnLockFile &) = delete;
    OwnLockFile &operator=(const OwnLockFile &) = delete;

    // Takes the lock of device (a path below /dev or any other path); false with *failure
    // filled in when another program holds the device (InUse) or the lock cannot be made
    // (LockFile).
    bool take(const QString &device, OpenFailure *failure);
    // Removes the lock, as long as the name still holds the file this program made.
    void release();

    QString path() const { return m_path; }

    // The directory the lock file called name goes to, as Qt SerialPort chooses it; empty when
    // there is none this user may use.
    static QString directoryFor(const QString &name);
    // The lock file's name for device: LCK.. and the path below /dev with '/' made '_'.
    static QString nameFor(const QString &device);

private:
    QString m_path;
    int m_fd = -1;
    quint64 m_deviceId = 0;
    quint64 m_inode = 0;
};
