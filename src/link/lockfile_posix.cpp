#include "lockfile.h"

#include <QByteArrayList>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <optional>

namespace {

// A lock holds a process id, perhaps a program and a user name, and in Qt's format a host
// name and two ids: a few hundred bytes at most. Anything bigger is no lock.
constexpr qint64 kLargestLock = 4096;
// What is read of a lock: the process id and the name of the program that wrote it.
constexpr qsizetype kLockPrefix = 128;
// The clock of a process's start counts in ticks; a start later than the lock by more than
// this cannot be the writer's.
constexpr qint64 kStartMarginNanoseconds = 1'000'000'000;
constexpr qint64 kNanosecondsPerSecond = 1'000'000'000;

// At most limit bytes of a small file of /proc.
QByteArray readPrefix(const QByteArray &path, qsizetype limit)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray data(limit, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < limit) {
        const ssize_t part = ::read(fd, data.data() + got, size_t(limit - got));
        if (part < 0 && errno == EINTR)
            continue;
        if (part <= 0)
            break;
        got += part;
    }
    ::close(fd);
    data.truncate(got);
    return data;
}

QByteArray procPath(qint64 pid, const char *entry)
{
    return "/proc/" + QByteArray::number(pid) + '/' + entry;
}

QByteArray baseName(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

std::optional<qint64> nanoseconds(const timespec &time)
{
    // Beyond about 270 years the count would overflow; no lock or process is dated there.
    if (time.tv_sec < 0 || time.tv_sec >= (qint64(1) << 33))
        return std::nullopt;
    return qint64(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

// When the process started, on the wall clock the lock's modification time is written on:
// field 22 of its stat line counts clock ticks since the boot.
std::optional<qint64> processStart(qint64 pid)
{
    const QByteArray stat = readPrefix(procPath(pid, "stat"), 1024);
    // The command name may hold spaces and parentheses; the fields after it start with field 3.
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QByteArrayList fields = stat.mid(nameEnd + 1).simplified().split(' ');
    bool ok = false;
    const qint64 ticks = fields.value(22 - 3).toLongLong(&ok);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!ok || ticks < 0 || ticksPerSecond <= 0 || ticks / ticksPerSecond >= (qint64(1) << 32))
        return std::nullopt;
    timespec now {};
    timespec sinceBoot {};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0
        || ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0)
        return std::nullopt;
    const std::optional<qint64> nowNs = nanoseconds(now);
    const std::optional<qint64> sinceBootNs = nanoseconds(sinceBoot);
    if (!nowNs || !sinceBootNs)
        return std::nullopt;
    const qint64 startSinceBoot = ticks / ticksPerSecond * kNanosecondsPerSecond
        + ticks % ticksPerSecond * kNanosecondsPerSecond / ticksPerSecond;
    return *nowNs - *sinceBootNs + startSinceBoot;
}

// The names the process goes by: its executable's file name, its command name (cut to 15
// bytes by the system) and the file names of its first two arguments (an interpreter and its
// script). Empty when none can be read.
QByteArrayList processNames(qint64 pid)
{
    QByteArrayList names;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(procPath(pid, "exe").constData(), target, sizeof target);
    if (length > 0 && size_t(length) < sizeof target) {
        QByteArray executable(target, length);
        if (executable.endsWith(" (deleted)"))
            executable.chop(int(std::strlen(" (deleted)")));
        names.append(baseName(executable));
    }
    const QByteArray command = readPrefix(procPath(pid, "comm"), 64).trimmed();
    if (!command.isEmpty())
        names.append(command);
    const QByteArrayList arguments = readPrefix(procPath(pid, "cmdline"), 4096).split('\0');
    for (qsizetype i = 0; i < qMin<qsizetype>(arguments.size(), 2); ++i) {
        if (!arguments.at(i).isEmpty())
            names.append(baseName(arguments.at(i)));
    }
    return names;
}

bool goesBy(const QByteArrayList &names, const QByteArray &recorded)
{
    for (const QByteArray &name : names) {
        // The command name is cut to 15 bytes.
        if (name == recorded || (name.size() == 15 && recorded.startsWith(name)))
            return true;
    }
    return false;
}

OpenFailure::LockKind kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return OpenFailure::LockKind::Fifo;
    if (S_ISSOCK(mode))
        return OpenFailure::LockKind::Socket;
    if (S_ISDIR(mode))
        return OpenFailure::LockKind::Directory;
    if (S_ISLNK(mode))
        return OpenFailure::LockKind::Link;
    return OpenFailure::LockKind::Device;
}

} // namespace

LockFile LockFile::read(const QString &path)
{
    LockFile lock;
    lock.path = path;
    const QByteArray name = QFile::encodeName(path);
    // Without blocking (a FIFO with no writer), without following a link and without taking a
    // terminal as the controlling one.
    const int fd
        = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    struct stat info
    {
    };
    const int openError = fd < 0 ? errno : 0;
    if (fd < 0) {
        if (openError == ENOENT || openError == ENOTDIR)
            return lock;
        if (::lstat(name.constData(), &info) != 0) {
            if (errno == ENOENT)
                return lock;
            lock.state = State::Invalid;
            lock.problem = OpenFailure::LockProblem::Unreadable;
            lock.detail = QString::fromLocal8Bit(std::strerror(errno));
            return lock;
        }
    } else if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        lock.state = State::Invalid;
        lock.problem = OpenFailure::LockProblem::Unreadable;
        lock.detail = QString::fromLocal8Bit(std::strerror(error));
        return lock;
    }
    lock.m_deviceId = quint64(info.st_dev);
    lock.m_inode = quint64(info.st_ino);
    lock.m_modifiedSeconds = qint64(info.st_mtim.tv_sec);
    lock.m_modifiedNanoseconds = qint64(info.st_mtim.tv_nsec);
    lock.size = qint64(info.st_size);
    if (fd < 0 && S_ISREG(info.st_mode)) {
        lock.state = State::Invalid;
        lock.problem = OpenFailure::LockProblem::Unreadable;
        lock.detail = QString::fromLocal8Bit(std::strerror(openError));
        return lock;
    }
    if (!S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        struct stat target
        {
        };
        if (S_ISLNK(info.st_mode) && ::stat(name.constData(), &target) != 0 && errno == ENOENT) {
            // A link to nothing: no program writes its lock so, and no lock is behind it.
            lock.state = State::Stale;
            lock.staleCause = OpenFailure::StaleCause::DanglingLink;
            return lock;
        }
        lock.state = State::Invalid;
        lock.problem = OpenFailure::LockProblem::NotRegular;
        lock.kind = kindOf(info.st_mode);
        return lock;
    }
    if (info.st_size > kLargestLock) {
        ::close(fd);
        lock.state = State::Invalid;
        lock.problem = OpenFailure::LockProblem::TooLarge;
        return lock;
    }
    char prefix[kLockPrefix];
    ssize_t got = -1;
    do {
        got = ::pread(fd, prefix, sizeof prefix, 0);
    } while (got < 0 && errno == EINTR);
    const int readError = errno;
    ::close(fd);
    if (got < 0) {
        lock.state = State::Invalid;
        lock.problem = OpenFailure::LockProblem::Unreadable;
        lock.detail = QString::fromLocal8Bit(std::strerror(readError));
        return lock;
    }

    // "      4242\n" (the terminal programs, some with "name user" after the number on the same
    // line) or "4242\nname\nhost\n..." (Qt's lock files).
    const QByteArray text(prefix, qsizetype(got));
    const qsizetype lineEnd = text.indexOf('\n');
    const QByteArrayList words = text.left(lineEnd).simplified().split(' ');
    const QByteArray &number = words.first();
    bool ok = !number.isEmpty();
    for (const char digit : number)
        ok = ok && digit >= '0' && digit <= '9';
    const qint64 pid = ok ? number.toLongLong(&ok) : 0;
    if (!ok || pid <= 0 || pid > INT_MAX) {
        lock.state = State::Invalid;
        lock.problem = OpenFailure::LockProblem::NoProcess;
        return lock;
    }
    lock.pid = pid;
    QByteArray recorded = words.value(1);
    if (recorded.isEmpty() && lineEnd >= 0) {
        // Only a whole second line is a name.
        const qsizetype nameEnd = text.indexOf('\n', lineEnd + 1);
        if (nameEnd >= 0)
            recorded = text.mid(lineEnd + 1, nameEnd - lineEnd - 1).trimmed();
    }

    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
        lock.state = State::Stale;
        lock.staleCause = OpenFailure::StaleCause::Ended;
        return lock;
    }
    // The process behind the number may be another one than the writer: a later one that was
    // given the same number, or one of another program.
    const std::optional<qint64> started = processStart(pid);
    const std::optional<qint64> modified = nanoseconds(info.st_mtim);
    const bool startedLater = started && modified && *started > *modified + kStartMarginNanoseconds;
    const QByteArrayList names = recorded.isEmpty() ? QByteArrayList() : processNames(pid);
    if (startedLater || (!names.isEmpty() && !goesBy(names, recorded))) {
        lock.state = State::Stale;
        lock.staleCause = OpenFailure::StaleCause::Reused;
        return lock;
    }
    lock.state = State::Held;
    return lock;
}

bool LockFile::removeStale(int *error) const
{
    const QByteArray name = QFile::encodeName(path);
    struct stat now
    {
    };
    if (::lstat(name.constData(), &now) != 0) {
        *error = errno;
        return errno == ENOENT; // gone already
    }
    if (quint64(now.st_dev) != m_deviceId || quint64(now.st_ino) != m_inode
        || qint64(now.st_mtim.tv_sec) != m_modifiedSeconds
        || qint64(now.st_mtim.tv_nsec) != m_modifiedNanoseconds) {
        *error = 0; // another program has put a lock of its own there meanwhile
        return false;
    }
    if (::unlink(name.constData()) != 0) {
        *error = errno;
        return errno == ENOENT;
    }
    return true;
}
