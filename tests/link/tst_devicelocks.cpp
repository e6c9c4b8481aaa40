#include "portopening.h"
#include "ptypeer.h"
#include "serialport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

namespace {

// The lock file Qt SerialPort and the terminal programs look for: LCK.. and the path below /dev.
QString lockFileOf(const QString &device)
{
    QString name = device.mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("/run/lock/LCK..") + name;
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
    const QString lockFile = lockFileOf(m_peer->slavePath());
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
    const QString lockFile = lockFileOf(m_peer->slavePath());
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

QTEST_GUILESS_MAIN(TestDeviceLocks)
#include "tst_devicelocks.moc"
