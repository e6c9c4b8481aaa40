/*
 * Puts one kind of file at a lock name and checks how LockFile::read judges it. A row pairs a
 * maker function with the expected state and, where the state has one, the problem, kind or cause;
 * read() gives the maker a path in a fresh temporary folder, has LockFile::read look at it and
 * compares the fields that matter for that state. Locks meant to be live carry the test's own
 * process id, since that process is sure to be running when the lock is read. A maker that returns
 * false fails the row before the lock is read.
 */
#include "lockfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each puts one kind of file at path, as a program or another local user could; false when it
// could not.
using MakeFile = bool (*)(const QByteArray &path);

bool writeFile(const QByteArray &path, const QByteArray &data)
{
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

bool makeNothing(const QByteArray &)
{
    return true;
}

// Nobody opens the other end, so a plain blocking open for reading would hang here; the row
// finishes only if the reader avoids that.
bool makeFifo(const QByteArray &path)
{
    return ::mkfifo(path.constData(), 0644) == 0;
}

bool makeDirectory(const QByteArray &path)
{
    return ::mkdir(path.constData(), 0755) == 0;
}

bool makeSocket(const QByteArray &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path has to leave one byte of sun_path free for the closing NUL, which the zeroed
    // address supplies. A longer path makes the row fail instead of being cut to another name.
    if (fd < 0 || size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const bool bound
        = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

bool makeDevice(const QByteArray &path)
{
    return ::symlink("/dev/null", path.constData()) == 0;
}

bool makeLinkToLiveLock(const QByteArray &path)
{
    const QByteArray target = path + ".target";
    return writeFile(target, QByteArray::number(qint64(::getpid())) + '\n')
        && ::symlink(target.constData(), path.constData()) == 0;
}

bool makeDanglingLink(const QByteArray &path)
{
    return ::symlink((path + ".nothing").constData(), path.constData()) == 0;
}

bool makeTooLarge(const QByteArray &path)
{
    return writeFile(path, QByteArray::number(qint64(::getpid())) + '\n' + QByteArray(5000, ' '));
}

bool makeEmpty(const QByteArray &path)
{
    return writeFile(path, QByteArray());
}

bool makeGarbage(const QByteArray &path)
{
    return writeFile(path, "not a lock\n");
}

bool makeZeroPid(const QByteArray &path)
{
    return writeFile(path, "0\n");
}

// Widens before adding, as INT_MAX + 1 overflows an int. With a 32-bit int the text is 2147483648,
// which would turn negative if it were stored in an int unchecked.
bool makePidBeyondInt(const QByteArray &path)
{
    return writeFile(path, QByteArray::number(qint64(INT_MAX) + 1) + '\n');
}

bool makeTerminalStyleLock(const QByteArray &path)
{
    return writeFile(path, QByteArray::number(qint64(::getpid())).rightJustified(10) + '\n');
}

// Process id, program name and host, a line for each. The name has to be that of the running test
// for the row to come out held; makeLockOfAnotherProgram differs in name alone and is expected to
// be stale.
bool makeQtStyleLock(const QByteArray &path)
{
    return writeFile(path, QByteArray::number(qint64(::getpid())) + "\ntst_lockfile\nhost\n");
}

bool makeLockOfAnotherProgram(const QByteArray &path)
{
    return writeFile(path, QByteArray::number(qint64(::getpid())) + "\nsome-other-program\nhost\n");
}

bool makeLockOlderThanItsProcess(const QByteArray &path)
{
    if (!makeTerminalStyleLock(path))
        return false;
    // The first entry is the access time, the second the modification time. The content stays that
    // of a held lock, so age is all that makes this one stale: a process that started after the
    // lock was written cannot have written it.
    const timespec times[2] = { { 946684800, 0 }, { 946684800, 0 } }; // 2000-01-01
    return ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
}

bool makeLockOfEndedProcess(const QByteArray &path)
{
    const pid_t child = ::fork();
    // The child leaves by _exit, which runs no exit handlers and flushes no stdio buffers
    // inherited from the parent, so pending test output is not printed twice.
    if (child == 0)
        ::_exit(0);
    int status = 0;
    // The child is reaped before its id is written. Until then it would be a zombie, whose id
    // still answers kill(id, 0) as a running process does. A failed fork gives -1 and so fails the
    // row.
    return child > 0 && ::waitpid(child, &status, 0) == child
        && writeFile(path, QByteArray::number(qint64(child)) + '\n');
}

} // namespace

Q_DECLARE_METATYPE(MakeFile)

// What LockFile::read makes of every kind of file at a lock name, in a folder of the test's
// own: the folder is the caller's, so the rule is tested apart from the system's lock folders.
class TestLockFile : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
};

void TestLockFile::read_data()
{
    using State = LockFile::State;
    using Problem = OpenFailure::LockProblem;
    using Kind = OpenFailure::LockKind;
    using Cause = OpenFailure::StaleCause;
    QTest::addColumn<MakeFile>("make");
    QTest::addColumn<LockFile::State>("state");
    QTest::addColumn<OpenFailure::LockProblem>("problem"); // Invalid
    QTest::addColumn<OpenFailure::LockKind>("kind"); // NotRegular
    QTest::addColumn<OpenFailure::StaleCause>("cause"); // Stale

    // The defaults fill columns that read() does not compare for the row's state. The FIFO row is
    // the exception: it leaves out the kind and is checked against the default, Kind::Fifo.
    const auto row
        = [](const char *name, MakeFile make, State state, Problem problem = Problem::None,
              Kind kind = Kind::Fifo, Cause cause = Cause::Ended) {
              QTest::newRow(name) << make << state << problem << kind << cause;
          };
    row("nothing at the name: absent", &makeNothing, State::Absent);
    row("a FIFO: no lock, not waited on", &makeFifo, State::Invalid, Problem::NotRegular);
    row("a directory: no lock", &makeDirectory, State::Invalid, Problem::NotRegular,
        Kind::Directory);
    row("a socket: no lock", &makeSocket, State::Invalid, Problem::NotRegular, Kind::Socket);
    row("a link to a device: not followed", &makeDevice, State::Invalid, Problem::NotRegular,
        Kind::Link);
    row("a link to a live lock: not followed", &makeLinkToLiveLock, State::Invalid,
        Problem::NotRegular, Kind::Link);
    row("a dangling link: stale", &makeDanglingLink, State::Stale, Problem::None, Kind::Fifo,
        Cause::DanglingLink);
    row("bigger than any lock: not read", &makeTooLarge, State::Invalid, Problem::TooLarge);
    row("an empty file: names no process", &makeEmpty, State::Invalid, Problem::NoProcess);
    row("text that is no number: names no process", &makeGarbage, State::Invalid,
        Problem::NoProcess);
    row("process id 0: names no process", &makeZeroPid, State::Invalid, Problem::NoProcess);
    row("a process id beyond an int: names no process", &makePidBeyondInt, State::Invalid,
        Problem::NoProcess);
    row("a terminal program's lock of a live process: held", &makeTerminalStyleLock, State::Held,
        Problem::None);
    row("a Qt lock of a live process of its name: held", &makeQtStyleLock, State::Held,
        Problem::None);
    row("a Qt lock whose process is another program now: stale", &makeLockOfAnotherProgram,
        State::Stale, Problem::None, Kind::Fifo, Cause::Reused);
    row("a lock older than its process: stale", &makeLockOlderThanItsProcess, State::Stale,
        Problem::None, Kind::Fifo, Cause::Reused);
    row("a lock of a process that has ended: stale", &makeLockOfEndedProcess, State::Stale,
        Problem::None, Kind::Fifo, Cause::Ended);
}

void TestLockFile::read()
{
    QFETCH(MakeFile, make);
    QFETCH(LockFile::State, state);
    QFETCH(OpenFailure::LockProblem, problem);
    QFETCH(OpenFailure::LockKind, kind);
    QFETCH(OpenFailure::StaleCause, cause);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("LCK..ttyQT740"));
    QVERIFY(make(QFile::encodeName(path)));

    const LockFile lock = LockFile::read(path);
    QCOMPARE(lock.path, path);
    QCOMPARE(lock.state, state);
    if (state == LockFile::State::Invalid) {
        QCOMPARE(lock.problem, problem);
        if (problem == OpenFailure::LockProblem::NotRegular)
            QCOMPARE(lock.kind, kind);
    }
    if (state == LockFile::State::Stale)
        QCOMPARE(lock.staleCause, cause);
    if (state == LockFile::State::Held)
        QCOMPARE(lock.pid, qint64(::getpid())); // every live lock of the table is this process's
}

QTEST_GUILESS_MAIN(TestLockFile)
#include "tst_lockfile.moc"
