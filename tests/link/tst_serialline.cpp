#include "portopening.h"
#include "processcpu.h"
#include "ptypeer.h"
#include "serialline.h"
#include "serialport.h"

#include <QElapsedTimer>
#include <QTest>

#include <QFile>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>

using namespace std::chrono_literals;

class TestSerialLine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void replies_data();
    void replies();
    void lineIsOnTheWireWhenSendReturns();
    void lineWrittenJustBeforeCloseGoesOut();
    void lateReplyIsDroppedBeforeTheNextQuery();
    void closedPortFailsAtOnce();
    void missingDeviceFailsToOpen();
    void portInUseFailsToOpen();
    void closingLiftsTheExclusiveMode();
    void vanishingPeerFailsTheWaitAtOnce();
    void qtPrefixedPathOpensTheDevice();
    void lineFormatOtherThanThePanelsIsRefused_data();
    void lineFormatOtherThanThePanelsIsRefused();
    void handleObserverFollowsTheLine();

private:
    std::unique_ptr<ControllerPeer> m_peer;
    std::unique_ptr<SerialPort> m_port;
};

void TestSerialLine::init()
{
    m_peer = std::make_unique<ControllerPeer>();
    QVERIFY(m_peer->isValid());
    m_port = std::make_unique<SerialPort>();
    QVERIFY(openMappedPort(*m_port, m_peer->devicePath()));
}

void TestSerialLine::cleanup()
{
    m_port.reset();
    m_peer.reset();
    qunsetenv("QT740_COM1");
}

void TestSerialLine::replies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<qsizetype>>("pieces");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QByteArray>("collected");
    QTest::addColumn<int>("minMs");
    QTest::newRow("0 and CR") << QByteArray("0\r") << QList<qsizetype>() << true
                              << QByteArray("0\r") << 0;
    QTest::newRow("in pieces") << QByteArray("123\r") << QList<qsizetype> { 2 } << true
                               << QByteArray("123\r") << 0;
    QTest::newRow("CR LF waits out the second")
        << QByteArray("0\r\n") << QList<qsizetype>() << false << QByteArray("0\r\n") << 990;
    QTest::newRow("silence") << QByteArray() << QList<qsizetype>() << false << QByteArray() << 990;
    QTest::newRow("no CR") << QByteArray("12") << QList<qsizetype>() << false << QByteArray("12")
                           << 990;
}

void TestSerialLine::replies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QList<qsizetype>, pieces);
    QFETCH(bool, complete);
    QFETCH(QByteArray, collected);
    QFETCH(int, minMs);
    m_peer->setResponder([=](const QByteArray &) {
        return PeerReply { reply, 0ms, pieces, 150ms };
    });
    QElapsedTimer timer;
    timer.start();
    QVERIFY(sendLine(*m_port, "Axis1:Position?"));
    QByteArray text;
    QCOMPARE(receiveReply(*m_port, &text), complete);
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(text, collected);
    // Only a lower bound: a busy machine may take longer, never less.
    QVERIFY2(elapsed >= minMs, QByteArray::number(elapsed));
    QCOMPARE(m_peer->received(), QByteArray("Axis1:Position?\r"));
}

void TestSerialLine::lineIsOnTheWireWhenSendReturns()
{
    m_peer->setResponder([](const QByteArray &) { return PeerReply {}; });
    QVERIFY(sendLine(*m_port, "Stop 0"));
    QVERIFY(m_peer->waitForLines(1, 200ms));
    QCOMPARE(m_peer->received(), QByteArray("Stop 0\r"));
}

// A stop written right before the port is closed (a port switch during a jog) must not be lost.
void TestSerialLine::lineWrittenJustBeforeCloseGoesOut()
{
    m_peer->setResponder([](const QByteArray &) { return PeerReply {}; });
    QVERIFY(sendLine(*m_port, "Stop 0"));
    m_port->close();
    QVERIFY(m_peer->waitForLines(1, 500ms));
    QCOMPARE(m_peer->received(), QByteArray("Stop 0\r"));
}

void TestSerialLine::lateReplyIsDroppedBeforeTheNextQuery()
{
    int asked = 0;
    m_peer->setResponder([&asked](const QByteArray &) {
        ++asked;
        if (asked == 1)
            return PeerReply { "111\r", 1200ms };
        return PeerReply { "222\r" };
    });
    QVERIFY(sendLine(*m_port, "Axis1:SB1?"));
    QByteArray text;
    QVERIFY(!receiveReply(*m_port, &text));
    // The first reply arrives now, after its wait ran out.
    QVERIFY(m_port->waitForInput(QDeadlineTimer(10s)));
    QVERIFY(sendLine(*m_port, "Axis1:SB2?"));
    QVERIFY(receiveReply(*m_port, &text));
    QCOMPARE(text, QByteArray("222\r"));
}

void TestSerialLine::closedPortFailsAtOnce()
{
    m_port->close();
    QVERIFY(!m_port->isOpen());
    QVERIFY(!sendLine(*m_port, "*IDN?"));
    // How long the failure takes is a figure of bench/run; here, that nothing is waited for.
    QVERIFY(!m_port->waitForInput(QDeadlineTimer::Forever));
    QByteArray text = "old";
    QVERIFY(!receiveReply(*m_port, &text));
    QVERIFY(text.isEmpty());
}

void TestSerialLine::missingDeviceFailsToOpen()
{
    m_port->close();
    QVERIFY(!openMappedPort(*m_port, QStringLiteral("/nonexistent/ttyQT740")));
    QVERIFY(!m_port->isOpen());
    QVERIFY(!openMappedPort(*m_port, QStringLiteral("/dev/null"))); // not a serial device
}

void TestSerialLine::portInUseFailsToOpen()
{
    SerialPort second;
    QVERIFY(!openMappedPort(second, m_peer->devicePath()));
    m_port->close();
    QVERIFY(second.open());
}

// The line stays open on the controller's side; a mode left on it would keep any later
// opening by an ordinary user out.
void TestSerialLine::closingLiftsTheExclusiveMode()
{
    const QByteArray slave = QFile::encodeName(m_peer->slavePath());
    const int probe = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(probe >= 0);
    int exclusive = 0;
    QCOMPARE(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 1);
    m_port->close();
    QCOMPARE(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 0);
    ::close(probe);
}

void TestSerialLine::vanishingPeerFailsTheWaitAtOnce()
{
    m_peer->setResponder([](const QByteArray &) { return PeerReply {}; });
    QVERIFY(sendLine(*m_port, "MotionAll?"));
    std::thread unplug([this] {
        std::this_thread::sleep_for(200ms);
        m_peer->vanish();
    });
    QByteArray text;
    QVERIFY(!receiveReply(*m_port, &text));
    unplug.join();
    // The wait ended with the line, not with its second: a wait run out leaves the port open.
    QVERIFY(!m_port->isOpen());
    // From now on every exchange fails at once and nothing keeps the CPU busy.
    const double cpuBefore = processCpuSeconds();
    for (int i = 0; i < 50; ++i) {
        QVERIFY(!sendLine(*m_port, "MotionAll?"));
        QVERIFY(!receiveReply(*m_port, &text));
    }
    QThread::msleep(200);
    QVERIFY(processCpuSeconds() - cpuBefore < 0.1);
    QVERIFY(m_peer->restart());
    QVERIFY(openMappedPort(*m_port, m_peer->devicePath()));
    m_peer->setResponder(
        [](const QByteArray &line) { return ControllerPeer::standardReply(line); });
    QVERIFY(sendLine(*m_port, "*IDN?"));
    QVERIFY(receiveReply(*m_port, &text));
    QVERIFY(text.startsWith("KORVEN,QT7"));
}

// "qt:DEVICE", the older spelling of a device path, still opens the device.
void TestSerialLine::qtPrefixedPathOpensTheDevice()
{
    m_port->close();
    QVERIFY(openMappedPort(*m_port, QStringLiteral("qt:") + m_peer->slavePath()));
    m_peer->setResponder([](const QByteArray &) {
        return PeerReply { "123\r", 0ms, { 2 }, 100ms };
    });
    QVERIFY(sendLine(*m_port, "Axis1:Position?"));
    QByteArray text;
    QVERIFY(receiveReply(*m_port, &text));
    QCOMPARE(text, QByteArray("123\r"));
    QCOMPARE(m_peer->received(), QByteArray("Axis1:Position?\r"));
}

// Whoever keeps the line's descriptor and its lock file is told when they change: at the
// opening, at a close (before the close gives them up, so that a last stop written meanwhile
// finds the line and its lock still there), and when the line hangs up while nothing is read,
// before any exchange.
void TestSerialLine::handleObserverFollowsTheLine()
{
    struct Told
    {
        int descriptor = -1;
        QStringList lockFiles;
        bool locksPresent = false; // the lock files last told, at the moment of telling
    };
    // Shared with the observer, which the port keeps until the fixture's cleanup.
    const auto told = std::make_shared<QList<Told>>();
    m_port->close();
    m_port->setHandleObserver([told](int descriptor, const QStringList &lockFiles) {
        const QStringList last = told->isEmpty() ? QStringList() : told->last().lockFiles;
        const QStringList looked = lockFiles.isEmpty() ? last : lockFiles;
        bool present = !looked.isEmpty();
        for (const QString &file : looked)
            present = present && QFile::exists(file);
        told->append({ descriptor, lockFiles, present });
    });
    QVERIFY(m_port->open());
    QCOMPARE(told->size(), 1);
    QVERIFY(told->last().descriptor >= 0);
    QCOMPARE(told->last().descriptor, m_port->nativeHandle());
    const QStringList lockFiles = told->last().lockFiles;
    QCOMPARE(lockFiles, m_port->lockFiles());
    // The panel's own lock, which other programs look for, and Qt SerialPort's.
    QCOMPARE(lockFiles.size(), 2);
    QVERIFY(told->last().locksPresent);
    for (const QString &file : lockFiles) {
        QFile lock(file);
        QVERIFY(lock.open(QIODevice::ReadOnly));
        QCOMPARE(lock.readLine().trimmed().toLongLong(), QCoreApplication::applicationPid());
    }
    m_port->close();
    QCOMPARE(told->size(), 3);
    QCOMPARE(told->at(1).descriptor, -1);
    QVERIFY(told->at(1).lockFiles.isEmpty());
    QVERIFY(told->at(1).locksPresent); // told before the close
    QCOMPARE(told->last().descriptor, -1);
    for (const QString &file : lockFiles)
        QVERIFY2(!QFile::exists(file), qPrintable(file));

    QVERIFY(m_port->open());
    QVERIFY(told->last().descriptor >= 0);
    m_peer->vanish();
    QTRY_COMPARE(told->last().descriptor, -1);
    QVERIFY(told->last().lockFiles.isEmpty());
    QCOMPARE(m_port->nativeHandle(), -1);
}

// The line is only ever set to the panel's format: any other text is refused, and the port then
// does not open, so a format that was never applied cannot pass unnoticed.
void TestSerialLine::lineFormatOtherThanThePanelsIsRefused_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("another baud rate") << QStringLiteral("9600,N,8,1");
    QTest::newRow("even parity") << QStringLiteral("38400,E,8,1");
    QTest::newRow("seven data bits") << QStringLiteral("38400,N,7,1");
    QTest::newRow("two stop bits") << QStringLiteral("38400,N,8,2");
    QTest::newRow("blanks around the fields") << QStringLiteral(" 38400, N, 8, 1");
    QTest::newRow("parity in lower case") << QStringLiteral("38400,n,8,1");
    QTest::newRow("empty") << QString();
}

void TestSerialLine::lineFormatOtherThanThePanelsIsRefused()
{
    QFETCH(QString, format);
    m_port->close();
    QVERIFY(!m_port->setLineFormat(format));
    QVERIFY(!m_port->open());
    QCOMPARE(m_port->lastOpenFailure().reason, OpenFailure::Reason::Refused);
    QVERIFY2(m_port->lastOpenFailure().detail.contains(format),
        qPrintable(m_port->lastOpenFailure().detail));
    QVERIFY(m_port->setLineFormat(QString::fromLatin1(kLineFormat)));
    QVERIFY(m_port->open());
}

QTEST_GUILESS_MAIN(TestSerialLine)
#include "tst_serialline.moc"
