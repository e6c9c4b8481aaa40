/*
 * Finds out who holds a serial device and why it cannot be opened, from lock files, the kernel's
 * lock table, terminal numbers and file permissions. The lock file checks share one path list and
 * one scan, whose findings reportLock() turns into an OpenFailure. checkLockFiles() is meant to
 * run before the port is opened, and explainLockRefusal() repeats the scan after a refusal, this
 * time counting stale locks that could not be removed. Devices are compared by their numbers
 * rather than their paths, so links to the same device match.
 */
#include "devicelocks.h"

#include "lockfile.h"
#include "openfailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <optional>

namespace {

// The directories Qt SerialPort chooses its lock file from, and those of the older programs.
const QStringList &lockDirectories()
{
    static const QStringList directories = {
        QStringLiteral("/var/lock"),
        QStringLiteral("/run/lock"),
        QStringLiteral("/etc/locks"),
        QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"),
        QStringLiteral("/var/lock/lockdev"),
        QStringLiteral("/tmp"),
        QStringLiteral("/var/tmp"),
        QDir::tempPath(),
    };
    return directories;
}

// Every file a lock of the device may have: Qt SerialPort names it after the path below /dev
// with its slashes made '_' (LCK..ttyUSB0, LCK..pts_3); older programs after the file name
// alone.
QStringList lockFilesOf(const QString &device)
{
    // For /dev/serial/by-id/x the names are LCK..serial_by-id_x and LCK..x; for /dev/ttyUSB0 both
    // come out as LCK..ttyUSB0, which removeDuplicates() reduces to one.
    QString relative = device;
    if (relative.startsWith(QLatin1String("/dev/")))
        relative = relative.mid(5);
    relative.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QStringList names = { QStringLiteral("LCK..") + relative,
        QStringLiteral("LCK..") + QFileInfo(device).fileName() };
    QStringList files;
    for (const QString &directory : lockDirectories()) {
        // /var/lock is a link to /run/lock on most systems: each directory once.
        const QString canonical = QFileInfo(directory).canonicalFilePath();
        // The canonical path is empty for a directory that does not exist.
        if (canonical.isEmpty())
            continue;
        for (const QString &name : names)
            files.append(canonical + QLatin1Char('/') + name);
    }
    files.removeDuplicates();
    return files;
}

// Reads the lock files, removing the stale ones it may; a live lock comes first, then a file
// that is no lock, then (when asked for) a stale lock that could not be removed.
bool checkLocks(const QString &device, OpenFailure *failure, bool reportKept)
{
    std::optional<LockFile> invalid;
    std::optional<LockFile> kept;
    int keptError = 0;
    for (const QString &path : lockFilesOf(device)) {
        LockFile lock = LockFile::read(path);
        int error = 0;
        // A stale lock replaced by a fresh one while it was removed is read once more.
        for (int round = 0; round < 2 && lock.state == LockFile::State::Stale; ++round) {
            if (lock.removeStale(&error))
                lock.state = LockFile::State::Absent;
            else if (error == 0)
                lock = LockFile::read(path);
            else
                break;
        }
        switch (lock.state) {
        case LockFile::State::Absent:
            break;
        // A live lock settles the matter at once, whereas invalid and stale ones are only
        // remembered, since a later path may still show a live lock.
        case LockFile::State::Held:
            DeviceLocks::reportLock(lock, error, failure);
            return false;
        case LockFile::State::Stale:
            // The first one found is reported, together with the error of its own removal.
            if (!kept) {
                kept = lock;
                keptError = error;
            }
            break;
        case LockFile::State::Invalid:
            if (!invalid)
                invalid = lock;
            break;
        }
    }
    if (invalid) {
        DeviceLocks::reportLock(*invalid, 0, failure);
        return false;
    }
    // checkLockFiles() passes false here and lets the device count as free despite a stale lock
    // that stays behind.
    if (reportKept && kept) {
        DeviceLocks::reportLock(*kept, keptError, failure);
        return false;
    }
    return true;
}

} // namespace

namespace DeviceLocks {

void reportLock(const LockFile &lock, int error, OpenFailure *failure)
{
    // Set for every state, so the message can name the file; for an absent lock nothing else is
    // filled in.
    failure->lockFile = lock.path;
    switch (lock.state) {
    case LockFile::State::Absent:
        break;
    case LockFile::State::Held:
        failure->reason = OpenFailure::Reason::InUse;
        failure->pid = lock.pid;
        break;
    case LockFile::State::Stale:
        failure->reason = OpenFailure::Reason::LockFile;
        failure->lockProblem = OpenFailure::LockProblem::StaleKept;
        failure->staleCause = lock.staleCause;
        failure->pid = lock.pid;
        failure->detail = QString::fromLocal8Bit(std::strerror(error));
        break;
    case LockFile::State::Invalid:
        failure->reason = OpenFailure::Reason::LockFile;
        failure->lockProblem = lock.problem;
        failure->lockKind = lock.kind;
        failure->lockSize = lock.size;
        failure->detail = lock.detail;
        break;
    }
}

bool checkLockFiles(const QString &device, OpenFailure *failure)
{
    return checkLocks(device, failure, false);
}

void explainLockRefusal(const QString &device, OpenFailure *failure)
{
    // True means that the scan found no lock to blame and left *failure untouched, so the reason
    // is set here.
    if (checkLocks(device, failure, true)) {
        failure->reason = OpenFailure::Reason::LockFile;
        failure->lockProblem = OpenFailure::LockProblem::NotTaken;
    }
}

QString ownLockFile(const QString &device)
{
    for (const QString &path : lockFilesOf(device)) {
        const LockFile lock = LockFile::read(path);
        // A held lock with another process id is passed over, so the caller never gets a foreign
        // lock's path as its own.
        if (lock.state == LockFile::State::Held && lock.pid == qint64(::getpid()))
            return path;
    }
    return {};
}

qint64 flockHolder(const QString &device)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(device).constData(), &info) != 0)
        return 0;
    // Builds the id as /proc/locks prints it: major and minor in hex, the inode in decimal. These
    // are the numbers of the file system holding the device node, not of the device itself, so
    // major 0, minor 25 and inode 5 give "00:19:5".
    const QByteArray id = QString::asprintf("%02x:%02x:%llu", unsigned(major(info.st_dev)),
        unsigned(minor(info.st_dev)), static_cast<unsigned long long>(info.st_ino))
                              .toLatin1();
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    // "1: FLOCK  ADVISORY  WRITE 1234 00:19:5 0 EOF"; a waiter's entry has "->" after its number.
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // In a waiter's entry the "->" moves into field 1, so the comparison with FLOCK skips it
        // and only a holder's process id is returned.
        if (fields.size() >= 6 && fields.at(1) == "FLOCK" && fields.at(5) == id)
            return fields.at(4).toLongLong();
    }
    return 0;
}

bool isOwnTerminal(const QString &device)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(device).constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    // Device 5:0 is /dev/tty on Linux. It needs its own test because its number differs from that
    // of the terminal it stands for.
    if (info.st_rdev == makedev(5, 0))
        return true;
    for (const int standard : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO }) {
        struct stat terminal
        {
        };
        if (::isatty(standard) && ::fstat(standard, &terminal) == 0 && S_ISCHR(terminal.st_mode)
            && terminal.st_rdev == info.st_rdev)
            return true;
    }
    QFile statFile(QStringLiteral("/proc/self/stat"));
    if (!statFile.open(QIODevice::ReadOnly))
        return false;
    // The fields after the command name: state, ppid, pgrp, session, tty_nr.
    const QByteArray text = statFile.readAll();
    // The command name is in parentheses and may itself hold spaces or a ')', so the split starts
    // after the last one; tty_nr is then field 4.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 1).simplified().split(' ');
    if (fields.size() < 5)
        return false;
    const unsigned long long tty = fields.at(4).toULongLong();
    // Zero means that the process has no controlling terminal.
    if (tty == 0)
        return false;
    // The major number is in bits 8 to 19, the minor in bits 0 to 7 and 20 to 31. For example
    // 34819 is 0x8803, which gives major 136 and minor 3, the terminal /dev/pts/3.
    const unsigned ttyMajor = unsigned((tty >> 8) & 0xfff);
    const unsigned ttyMinor = unsigned((tty & 0xff) | ((tty >> 12) & 0xfff00));
    return major(info.st_rdev) == ttyMajor && minor(info.st_rdev) == ttyMinor;
}

void describePermission(const QString &device, OpenFailure *failure)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(device).constData(), &info) == 0) {
        // Both bits are needed, as a serial port is read and written: mode 0660 passes, 0640 does
        // not.
        failure->groupMayOpen = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
        if (const group *entry = ::getgrgid(info.st_gid)) {
            failure->group = QString::fromLocal8Bit(entry->gr_name);
            const passwd *user = ::getpwuid(::geteuid());
            if (user) {
                // The primary group comes from the user's own entry, as the group's member list
                // often leaves such users out. Both tell what the account database says, not which
                // groups this process runs with.
                failure->userListedInGroup = user->pw_gid == info.st_gid;
                for (char **member = entry->gr_mem; member && *member; ++member) {
                    if (qstrcmp(*member, user->pw_name) == 0)
                        failure->userListedInGroup = true;
                }
            }
        } else {
            // A group id without a name is shown as its number, as is the user's below.
            failure->group = QString::number(info.st_gid);
        }
    }
    if (const passwd *user = ::getpwuid(::geteuid()))
        failure->user = QString::fromLocal8Bit(user->pw_name);
    else
        failure->user = QString::number(::geteuid());
}

} // namespace DeviceLocks
