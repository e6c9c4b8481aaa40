/*
 * Runs the connection sequence through a real SerialPort and checks its result, the bytes the peer
 * received and the state the port is left in. Each run first points QT740_COM1 at a device, a
 * missing path or a fake, then calls runConnection() for port 1 with a callback that collects the
 * reported failures. That variable belongs to the whole process, so init() and cleanup() save and
 * restore it around every test. The identity check is also tested alone, without a port.
 */
#include "connection.h"
#include "fakedevice.h"
#include "portopening.h"
#include "ptypeer.h"
#include "serialport.h"

#include <QTest>

#include <optional>

// Makes the enum known to Qt's meta-type system, through which addColumn and QFETCH carry it.
Q_DECLARE_METATYPE(ConnectOutcome)

// The connection sequence on its own, against a controller peer on a pseudo-terminal: what each
// pair of replies makes of it, what goes on the wire, and that a failure is reported while the
// port is still open and then closes it. The window's side is tests/panel/tst_windowconnection.
class TestConnection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void outcomes_data();
    void outcomes();
    void missingPort();
    void identityNotWritten();
    void familyIdentity_data();
    void familyIdentity();

private:
    // Holds no value when the variable was not set, which differs from a variable set to an empty
    // text.
    std::optional<QByteArray> m_savedMap;
};

void TestConnection::init()
{
    if (qEnvironmentVariableIsSet("QT740_COM1"))
        m_savedMap = qgetenv("QT740_COM1");
}

// Runs after each row, also after a failed one, so a mapping to a peer that is gone never reaches
// the next test.
void TestConnection::cleanup()
{
    if (m_savedMap)
        qputenv("QT740_COM1", *m_savedMap);
    else
        qunsetenv("QT740_COM1");
    m_savedMap.reset();
}

// The wire column shows how far the sequence got: both queries after an accepted identity, the
// first alone otherwise. A missing or unreadable count still connects, with 0 axes.
void TestConnection::outcomes_data()
{
    QTest::addColumn<QByteArray>("identity"); // empty: no reply at all
    QTest::addColumn<QByteArray>("count"); // empty: no reply to the count query
    QTest::addColumn<ConnectOutcome>("outcome");
    QTest::addColumn<int>("axisCount");
    QTest::addColumn<QByteArray>("wire");

    const QByteArray qt740("KORVEN,QT740,0,1.00\r");
    const QByteArray both("*IDN?\rCONTA?\r");
    const QByteArray identityOnly("*IDN?\r");
    const auto connected = ConnectOutcome::Connected;
    QTest::newRow("QT740, 2 axes") << qt740 << QByteArray("2\r") << connected << 2 << both;
    QTest::newRow("QT750, 6 axes")
        << QByteArray("KORVEN,QT750,0\r") << QByteArray("6\r") << connected << 6 << both;
    QTest::newRow("8 axes as read") << qt740 << QByteArray("8\r") << connected << 8 << both;
    QTest::newRow("0 axes") << qt740 << QByteArray("0\r") << connected << 0 << both;
    QTest::newRow("-1 axes") << qt740 << QByteArray("-1\r") << connected << -1 << both;
    // Ties go to the even number: 2.5 becomes 2, while 3.5 in the next row becomes 4.
    QTest::newRow("2.5 rounds to 2") << qt740 << QByteArray("2.5\r") << connected << 2 << both;
    QTest::newRow("3.5 rounds to 4") << qt740 << QByteArray("3.5\r") << connected << 4 << both;
    QTest::newRow("count without a number")
        << qt740 << QByteArray("abc\r") << connected << 0 << both;
    QTest::newRow("no count reply") << qt740 << QByteArray() << connected << 0 << both;
    // 1E9 would fit in 32 bits, so the result 32767 shows that the count is held to the 16-bit
    // range.
    QTest::newRow("1E9 clamps to the largest count")
        << qt740 << QByteArray("1E9\r") << connected << 32767 << both;
    QTest::newRow("-1E9 clamps to the smallest count")
        << qt740 << QByteArray("-1E9\r") << connected << -32768 << both;
    QTest::newRow("lower-case maker") << QByteArray("korven,QT740,0\r") << QByteArray("4\r")
                                      << ConnectOutcome::WrongDevice << 0 << identityOnly;
    // With its CR this reply is ten bytes long, as many as the shortest accepted identity, so the
    // CR must not stand in for the missing character.
    QTest::newRow("nine characters and CR") << QByteArray("KORVEN,QT\r") << QByteArray("4\r")
                                            << ConnectOutcome::WrongDevice << 0 << identityOnly;
    QTest::newRow("another family") << QByteArray("KORVEN,QT640\r") << QByteArray("4\r")
                                    << ConnectOutcome::WrongDevice << 0 << identityOnly;
    QTest::newRow("silent device")
        << QByteArray() << QByteArray() << ConnectOutcome::NoIdentityReply << 0 << identityOnly;
}

// The peer answers by the line it gets, so the order of the queries is proved only by comparing
// the received bytes with the wire column.
void TestConnection::outcomes()
{
    QFETCH(QByteArray, identity);
    QFETCH(QByteArray, count);
    QFETCH(ConnectOutcome, outcome);
    QFETCH(int, axisCount);
    QFETCH(QByteArray, wire);

    ControllerPeer peer([=](const QByteArray &line) {
        if (line == "*IDN?")
            return PeerReply(identity);
        if (line == "CONTA?")
            return PeerReply(count);
        return PeerReply();
    });
    QVERIFY(peer.isValid());
    // The mapping has to be in place before runConnection() opens port 1.
    qputenv("QT740_COM1", peer.devicePath().toLocal8Bit());

    SerialPort port;
    QList<ConnectOutcome> reported;
    QList<bool> openWhenReported;
    // Notes the port's state inside the callback, because after the return a failed connection is
    // already closed and the two moments could not be told apart.
    const ConnectResult result = runConnection(port, 1, [&](ConnectOutcome reportedOutcome) {
        reported.append(reportedOutcome);
        openWhenReported.append(port.isOpen());
    });

    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.axisCount, axisCount);
    QCOMPARE(peer.received(), wire);
    const bool connected = outcome == ConnectOutcome::Connected;
    // The port stays open for the caller only after a successful connection.
    QCOMPARE(port.isOpen(), connected);
    // A failure is reported once, while the port is still open, so that its box can name it.
    QCOMPARE(reported, connected ? QList<ConnectOutcome>() : QList<ConnectOutcome> { outcome });
    // An empty list on success also proves that the callback was not called at all.
    QCOMPARE(openWhenReported, connected ? QList<bool>() : QList<bool> { true });
}

// Nothing can be opened at this path, yet the failure must still be reported exactly once through
// the callback.
void TestConnection::missingPort()
{
    qputenv("QT740_COM1", "/nonexistent/ttyQT740");
    SerialPort port;
    QList<ConnectOutcome> reported;
    const ConnectResult result
        = runConnection(port, 1, [&](ConnectOutcome outcome) { reported.append(outcome); });
    QCOMPARE(result.outcome, ConnectOutcome::PortMissing);
    QCOMPARE(reported, QList<ConnectOutcome> { ConnectOutcome::PortMissing });
    QVERIFY(!port.isOpen());
}

// An Identity query that cannot be written ends the program; the sequence stops there and
// reads no reply.
void TestConnection::identityNotWritten()
{
    FakeDeviceScheme fake;
    qputenv("QT740_COM1", "fake:nowrite");
    SerialPort port;
    QList<ConnectOutcome> reported;
    // The fake stands in for the pseudo-terminal here, since this case needs a port that opens but
    // refuses the write.
    const ConnectResult result
        = runConnection(port, 1, [&](ConnectOutcome outcome) { reported.append(outcome); });
    QCOMPARE(result.outcome, ConnectOutcome::IdentityNotWritten);
    QCOMPARE(reported, QList<ConnectOutcome> { ConnectOutcome::IdentityNotWritten });
    QVERIFY(!port.isOpen());
}

// The replies come without a CR, unlike those on the wire. The first ten characters decide:
// KORVEN,QT7 is enough, whatever follows it, and case counts.
void TestConnection::familyIdentity_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("family");
    QTest::newRow("QT740 with its firmware") << QByteArray("KORVEN,QT740,0,1.00") << true;
    QTest::newRow("QT750") << QByteArray("KORVEN,QT750,0") << true;
    QTest::newRow("the ten characters alone") << QByteArray("KORVEN,QT7") << true;
    QTest::newRow("nine characters") << QByteArray("KORVEN,QT") << false;
    QTest::newRow("lower-case maker") << QByteArray("korven,QT740") << false;
    QTest::newRow("another family") << QByteArray("KORVEN,QT640") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestConnection::familyIdentity()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, family);
    QCOMPARE(isFamilyIdentity(reply), family);
}

// Creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestConnection)

#include "tst_connection.moc"
