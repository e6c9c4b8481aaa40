#include "lockpath.h"
#include "portopening.h"
#include "ptypeer.h"
#include "serialport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

namespace {

// True while the process waits in the open of a FIFO for a writer that never comes.
bool waitsOnFifo(pid_t pid)
{
    QFile wchan(QStringLiteral("/proc/%1/wchan").arg(pid));
    return wchan.open(QIODevice::ReadOnly) && wchan.readAll().trimmed() == "wait_for_partner";
}

// Puts a FIFO (or a link to one) at path and takes it away again, as fast as it can, until it
// is killed: a local user racing the panel's check of the lock name.
pid_t startLockRacer(const QByteArray &path, const QByteArray &fifoTarget)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) {
        const bool placed = fifoTarget.isEmpty()
            ? ::mkfifo(path.constData(), 0644) == 0
            : ::symlink(fifoTarget.constData(), path.constData()) == 0;
        struct stat info
        {
        };
        // Only its own file is taken away: the panel's lock is left where it is.
        if (placed && ::lstat(path.constData(), &info) == 0
            && (S_ISFIFO(info.st_mode) || S_ISLNK(info.st_mode)))
            ::unlink(path.constData());
    }
}

} // namespace

// The port among other serial programs and on the terminal it may be started from.
class TestDeviceLocks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void openPortIsMarkedForOtherPrograms();
    void closeRestoresTheSettingsFound();
    void ownTerminalIsRefused();
    void hugeLockFileIsNotRead_data();
    void hugeLockFileIsNotRead();
    void lockRaceCannotHangTheOpen_data();
    void lockRaceCannotHangTheOpen();

private:
    std::unique_ptr<ControllerPeer> m_peer;
};

void TestDeviceLocks::init()
{
    m_peer = std::make_unique<ControllerPeer>();
    QVERIFY(m_peer->isValid());
}

void TestDeviceLocks::cleanup()
{
    m_peer.reset();
    qunsetenv("QT740_COM1");
}

// While open the port names this process in the lock file and holds an flock(); both go with
// the close, so another program gets the port.
void TestDeviceLocks::openPortIsMarkedForOtherPrograms()
{
    const QString lockFile = lockPathOf(m_peer->slavePath());
    SerialPort port;
    QVERIFY(openMappedPort(port, m_peer->devicePath()));
    QFile lock(lockFile);
    QVERIFY2(lock.open(QIODevice::ReadOnly), qPrintable(lockFile));
    QCOMPARE(lock.readLine().trimmed().toLongLong(), qint64(::getpid()));
    lock.close();
    const QByteArray slave = QFile::encodeName(m_peer->slavePath());
    const int other = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(other >= 0);
    QVERIFY(::flock(other, LOCK_EX | LOCK_NB) != 0);

    port.close();
    QVERIFY(!QFile::exists(lockFile));
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
    SerialPort second;
    QVERIFY(!openMappedPort(second, m_peer->devicePath()));
    QCOMPARE(second.lastOpenFailure().reason, OpenFailure::Reason::InUse);
    QCOMPARE(second.lastOpenFailure().pid, qint64(::getpid()));
    ::close(other);
    QVERIFY(openMappedPort(second, m_peer->devicePath()));
}

// The port takes the line raw; the close gives back the settings it found, so a terminal named
// by mistake is left as it was.
void TestDeviceLocks::closeRestoresTheSettingsFound()
{
    const QByteArray slave = QFile::encodeName(m_peer->slavePath());
    const int probe = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(probe >= 0);
    termios found {};
    QCOMPARE(::tcgetattr(probe, &found), 0);
    found.c_lflag |= ICANON | ECHO | ISIG;
    ::cfsetospeed(&found, B9600);
    ::cfsetispeed(&found, B9600);
    QCOMPARE(::tcsetattr(probe, TCSANOW, &found), 0);
    {
        SerialPort port;
        QVERIFY(openMappedPort(port, m_peer->devicePath()));
        termios raw {};
        QCOMPARE(::tcgetattr(probe, &raw), 0);
        QCOMPARE(raw.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
        QCOMPARE(::cfgetospeed(&raw), speed_t(B38400));
    }
    termios after {};
    QCOMPARE(::tcgetattr(probe, &after), 0);
    QCOMPARE(after.c_lflag, found.c_lflag);
    QCOMPARE(after.c_iflag, found.c_iflag);
    QCOMPARE(after.c_cflag, found.c_cflag);
    QCOMPARE(::cfgetospeed(&after), speed_t(B9600));
    ::close(probe);
}

// In a child whose controlling terminal is the pty, both the pty's own path and /dev/tty are
// refused as no serial device, and the terminal keeps its settings.
void TestDeviceLocks::ownTerminalIsRefused()
{
    const QByteArray slave = QFile::encodeName(m_peer->slavePath());
    int results[2] = { -1, -1 };
    QCOMPARE(::pipe(results), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(results[0]);
        // A new session takes the first terminal it opens as its controlling terminal.
        if (::setsid() < 0)
            ::_exit(10);
        const int terminal = ::open(slave.constData(), O_RDWR);
        if (terminal < 0)
            ::_exit(11);
        termios before {};
        ::tcgetattr(terminal, &before);
        char report[64];
        int length = 0;
        for (const char *value : { slave.constData(), "/dev/tty" }) {
            qputenv("QT740_COM1", value);
            SerialPort port;
            port.setPortNumber(1);
            const bool opened = port.open();
            const OpenFailure &failure = port.lastOpenFailure();
            length += std::snprintf(report + length, sizeof report - size_t(length), "%d%d%d ",
                int(opened), int(failure.reason), int(failure.ownTerminal));
        }
        termios after {};
        ::tcgetattr(terminal, &after);
        length += std::snprintf(report + length, sizeof report - size_t(length), "%d",
            int(before.c_lflag == after.c_lflag));
        [[maybe_unused]] const ssize_t written = ::write(results[1], report, size_t(length));
        ::_exit(0);
    }
    ::close(results[1]);
    QVERIFY(child > 0);
    char buffer[64] = {};
    const ssize_t got = ::read(results[0], buffer, sizeof buffer - 1);
    ::close(results[0]);
    int status = -1;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY(got > 0);
    const QByteArray notSerial = QByteArray::number(int(OpenFailure::Reason::NotSerial));
    QCOMPARE(QByteArray(buffer), "0" + notSerial + "1 0" + notSerial + "1 1");
}

void TestDeviceLocks::hugeLockFileIsNotRead_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("1 GB") << (qint64(1) << 30);
    QTest::newRow("8 GB") << (qint64(8) << 30);
}

// A sparse file of any size at the lock name is refused by its size alone: nothing of it is
// read, so the process does not grow by it.
void TestDeviceLocks::hugeLockFileIsNotRead()
{
    QFETCH(qint64, size);
    const QString lockFile = lockPathOf(m_peer->slavePath());
    const QByteArray path = QFile::encodeName(lockFile);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    const bool sized = ::ftruncate(fd, off_t(size)) == 0;
    ::close(fd);
    QVERIFY(sized);
    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);

    qputenv("QT740_COM1", m_peer->devicePath().toLocal8Bit());
    SerialPort port;
    port.setPortNumber(1);
    const bool opened = port.open();
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    ::unlink(path.constData());
    QVERIFY(!opened);
    const OpenFailure &failure = port.lastOpenFailure();
    QCOMPARE(failure.reason, OpenFailure::Reason::LockFile);
    QCOMPARE(failure.lockProblem, OpenFailure::LockProblem::TooLarge);
    QCOMPARE(failure.lockFile, lockFile);
    QCOMPARE(failure.lockSize, size);
    // The peak resident set, in kB: a read of the file would have raised it by its size.
    QVERIFY2(after.ru_maxrss - before.ru_maxrss < 16 * 1024,
        qPrintable(QString::number(after.ru_maxrss - before.ru_maxrss)));
}

void TestDeviceLocks::lockRaceCannotHangTheOpen_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("a FIFO put at the lock name") << false;
    QTest::newRow("a link to a FIFO put at the lock name") << true;
}

// Whatever another user puts at the lock name while the port opens, and however it times it,
// the open comes back: it opens, or it says the lock file is no lock or the port is in use. No
// part of the open ever opens a file found there in a way that waits on it.
void TestDeviceLocks::lockRaceCannotHangTheOpen()
{
    QFETCH(bool, throughLink);
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    QByteArray fifo;
    if (throughLink) {
        fifo = QFile::encodeName(elsewhere.filePath(QStringLiteral("fifo")));
        QCOMPARE(::mkfifo(fifo.constData(), 0644), 0);
    }
    const QByteArray lockFile = QFile::encodeName(lockPathOf(m_peer->slavePath()));
    qputenv("QT740_COM1", m_peer->devicePath().toLocal8Bit());
    constexpr int opens = 300;
    int results[2] = { -1, -1 };
    QCOMPARE(::pipe(results), 0);
    const pid_t racer = startLockRacer(lockFile, fifo);
    QVERIFY(racer > 0);
    const pid_t opener = ::fork();
    if (opener == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(results[0]);
        int counts[3] = {}; // opened, refused for the lock, refused for anything else
        for (int i = 0; i < opens; ++i) {
            SerialPort port;
            port.setPortNumber(1);
            if (port.open()) {
                ++counts[0];
                continue;
            }
            const OpenFailure::Reason reason = port.lastOpenFailure().reason;
            ++counts[reason == OpenFailure::Reason::LockFile || reason == OpenFailure::Reason::InUse
                    ? 1
                    : 2];
        }
        [[maybe_unused]] const ssize_t written = ::write(results[1], counts, sizeof counts);
        ::_exit(0);
    }
    ::close(results[1]);
    QVERIFY(opener > 0);
    int status = -1;
    bool ended = false;
    const auto settled = [&] {
        ended = ended || ::waitpid(opener, &status, WNOHANG) == opener;
        return ended || waitsOnFifo(opener);
    };
    // A hung open waits in the kernel for a FIFO's writer: that is seen at once, not by a time.
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 240'000);
    const bool hung = !ended;
    if (hung) {
        ::kill(opener, SIGKILL);
        ::waitpid(opener, &status, 0);
    }
    ::kill(racer, SIGKILL);
    ::waitpid(racer, nullptr, 0);
    struct stat info
    {
    };
    if (::lstat(lockFile.constData(), &info) == 0 && !S_ISREG(info.st_mode))
        ::unlink(lockFile.constData());
    int counts[3] = { -1, -1, -1 };
    const ssize_t got = ::read(results[0], counts, sizeof counts);
    ::close(results[0]);
    QVERIFY2(!hung, "the open waits on the FIFO at the lock name");
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QCOMPARE(got, ssize_t(sizeof counts));
    QCOMPARE(counts[0] + counts[1], opens);
    QCOMPARE(counts[2], 0);
}

QTEST_GUILESS_MAIN(TestDeviceLocks)
#include "tst_devicelocks.moc"
