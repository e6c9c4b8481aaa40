/*
 * Checks how the serial ports present and the QT740_COM variables together decide what a COM
 * number opens. The first two tests feed invented ports to PortMap::assign, which keeps them
 * independent of the hardware; the later ones use the machine's real port list and environment,
 * and the last goes through openMappedPort. The environment belongs to the whole process, so the
 * variables are cleared around each test. COM numbers start at 1 and lists at 0: COM n is entry n
 * - 1.
 */
#include "portmap.h"
#include "portopening.h"
#include "serialport.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QTest>

namespace {

// "DEVICE" or "DEVICE=STABLE NAME".
QList<PortMap::SystemPort> portsFrom(const QStringList &texts)
{
    QList<PortMap::SystemPort> ports;
    for (const QString &text : texts) {
        PortMap::SystemPort port;
        const QStringList parts = text.split(QLatin1Char('='));
        // split() gives at least one part, so at(0) exists. value(1) gives an empty string where
        // the text has no '=', which stands for a port without a stable name.
        port.device = parts.at(0);
        port.stableName = parts.value(1);
        ports.append(port);
    }
    return ports;
}

// "N=VALUE" sets QT740_COM<N>.
QList<QString> overridesFrom(const QStringList &texts)
{
    QList<QString> overrides(PortMap::kPortCount);
    for (const QString &text : texts) {
        // Splits at the first '=', as the value may hold more: "16=sim:axes=2,delay=50" puts
        // "sim:axes=2,delay=50" at index 15. N has to lie between 1 and kPortCount; text that is
        // no number converts to 0 and would give index -1.
        const qsizetype equals = text.indexOf(QLatin1Char('='));
        overrides[text.left(equals).toInt() - 1] = text.mid(equals + 1);
    }
    return overrides;
}

QStringList valuesOf(const QList<PortMap::Entry> &entries)
{
    QStringList values;
    for (const PortMap::Entry &entry : entries)
        values.append(entry.value);
    return values;
}

void clearOverrides()
{
    for (int n = 1; n <= PortMap::kPortCount; ++n)
        qunsetenv(QByteArray("QT740_COM" + QByteArray::number(n)).constData());
}

} // namespace

// Which COM number opens which port of the machine.
class TestPortList : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls init() and cleanup() around each test function and each data row, also when one
    // fails. Clearing first keeps variables of the calling shell out of the results; clearing
    // afterwards removes what emptyOverrideCountsAsUnset() sets.
    void init() { clearOverrides(); }
    void cleanup() { clearOverrides(); }
    void order_data();
    void order();
    void entriesCarryWhatTheSystemReports();
    void machinesOwnList();
    void emptyOverrideCountsAsUnset();
    void numberPastThePortsOpensNothing();
};

void TestPortList::order_data()
{
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QStringList>("overrides");
    // COM1, COM2, ...; every later entry must be empty.
    QTest::addColumn<QStringList>("expected");
    const QString byId = QStringLiteral("/dev/serial/by-id/");
    QTest::newRow("no ports: nothing anywhere") << QStringList() << QStringList() << QStringList();
    // Sorted as text, ttyS10 would come before ttyS2; the number at the end decides.
    QTest::newRow("built-in UARTs by number, not by name")
        << QStringList { "/dev/ttyS10", "/dev/ttyS2", "/dev/ttyS0" } << QStringList()
        << QStringList { "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10" };
    QTest::newRow("ttyS before the other built-in families")
        << QStringList { "/dev/ttyAMA0", "/dev/ttyS1", "/dev/ttyAMA1", "/dev/ttyS0" }
        << QStringList()
        << QStringList { "/dev/ttyS0", "/dev/ttyS1", "/dev/ttyAMA0", "/dev/ttyAMA1" };
    // ttyUSB1 becomes COM2 and ttyUSB0 COM3, because the stable name with _A sorts before the one
    // with _B. The kernel's numbers can change with the order of plugging in.
    QTest::newRow("adapters after the built-in ones, by stable name, opened through it")
        << QStringList { "/dev/ttyUSB0=" + byId + "usb-FTDI_B-if00-port0", "/dev/ttyS0",
               "/dev/ttyUSB1=" + byId + "usb-FTDI_A-if00-port0" }
        << QStringList()
        << QStringList { "/dev/ttyS0", byId + "usb-FTDI_A-if00-port0",
               byId + "usb-FTDI_B-if00-port0" };
    QTest::newRow("ACM and USB mixed: named ones first, then the rest by device")
        << QStringList { "/dev/ttyACM1", "/dev/ttyUSB3", "/dev/ttyACM0=" + byId + "usb-Board-if00",
               "/dev/ttyUSB10", "/dev/ttyUSB2" }
        << QStringList()
        << QStringList { byId + "usb-Board-if00", "/dev/ttyACM1", "/dev/ttyUSB2", "/dev/ttyUSB3",
               "/dev/ttyUSB10" };
    QTest::newRow("gaps in the numbers leave no gaps in the COM numbers")
        << QStringList { "/dev/ttyS4", "/dev/ttyS1" } << QStringList()
        << QStringList { "/dev/ttyS1", "/dev/ttyS4" };
    // ttyS1 loses its COM number instead of moving on to COM3, so setting one variable does not
    // renumber the other ports.
    QTest::newRow("an override replaces its entry only")
        << QStringList { "/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2" } << QStringList { "2=sim" }
        << QStringList { "/dev/ttyS0", "sim", "/dev/ttyS2" };
    QTest::newRow("overrides past the ports present, with a gap between")
        << QStringList { "/dev/ttyUSB0" }
        << QStringList { "3=qt:/dev/ttyS9", "16=sim:axes=2,delay=50" }
        << QStringList { "/dev/ttyUSB0", "", "qt:/dev/ttyS9", "", "", "", "", "", "", "", "", "",
               "", "", "", "sim:axes=2,delay=50" };
    // The ports come in falling order, 19 to 0, so cutting the list to sixteen before sorting
    // would keep ttyS4 to ttyS19. Expected are ttyS0 to ttyS15.
    QTest::newRow("more ports than COM numbers: the first sixteen") <<
        [] {
            QStringList many;
            for (int i = 19; i >= 0; --i)
                many.append(QStringLiteral("/dev/ttyS%1").arg(i));
            return many;
        }() << QStringList() <<
        [] {
            QStringList first;
            for (int i = 0; i < 16; ++i)
                first.append(QStringLiteral("/dev/ttyS%1").arg(i));
            return first;
        }();
}

void TestPortList::order()
{
    QFETCH(QStringList, ports);
    QFETCH(QStringList, overrides);
    QFETCH(QStringList, expected);
    const QList<PortMap::Entry> entries
        = PortMap::assign(portsFrom(ports), overridesFrom(overrides));
    QCOMPARE(entries.size(), PortMap::kPortCount);
    // A row lists its entries up to the last one with a value; filling up the remainder lets one
    // comparison also prove that nothing follows.
    while (expected.size() < PortMap::kPortCount)
        expected.append(QString());
    QCOMPARE(valuesOf(entries), expected);
    for (int i = 0; i < PortMap::kPortCount; ++i)
        QCOMPARE(entries.at(i).fromEnvironment, !overridesFrom(overrides).at(i).isEmpty());
}

void TestPortList::entriesCarryWhatTheSystemReports()
{
    PortMap::SystemPort adapter;
    adapter.device = QStringLiteral("/dev/ttyUSB0");
    adapter.stableName = QStringLiteral("/dev/serial/by-id/usb-Maker_Cable_123-if00-port0");
    adapter.description = QStringLiteral("USB-Serial Controller");
    adapter.manufacturer = QStringLiteral("Maker");
    const QList<PortMap::Entry> entries
        = PortMap::assign({ adapter }, QList<QString>(PortMap::kPortCount));
    const PortMap::Entry &first = entries.at(0);
    QCOMPARE(first.value, adapter.stableName);
    QCOMPARE(first.device, adapter.device);
    QCOMPARE(first.description, adapter.description);
    QCOMPARE(first.manufacturer, adapter.manufacturer);
    QVERIFY(entries.at(1).device.isEmpty());
}

// The list of this machine as Qt SerialPort has it: every port once, in the documented order,
// and nothing beyond.
void TestPortList::machinesOwnList()
{
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    const QList<PortMap::SystemPort> ports = PortMap::systemPorts();
    QCOMPARE(ports.size(), infos.size());
    QStringList listed;
    for (const QSerialPortInfo &info : infos)
        listed.append(info.systemLocation());
    QStringList devices;
    for (const PortMap::SystemPort &port : ports) {
        devices.append(port.device);
        // canonicalFilePath() follows the link to the device; for a link that leads nowhere it is
        // empty, and the comparison fails.
        if (!port.stableName.isEmpty())
            QCOMPARE(QFileInfo(port.stableName).canonicalFilePath(), port.device);
    }
    listed.sort();
    devices.sort();
    QCOMPARE(devices, listed);

    const QList<PortMap::Entry> entries = PortMap::entries();
    // init() has cleared the variables, so entries() has to equal an assignment without overrides.
    // QList<QString>(16) is a list of sixteen empty strings.
    QCOMPARE(valuesOf(entries), valuesOf(PortMap::assign(ports, QList<QString>(16))));
    for (int n = 1; n <= PortMap::kPortCount; ++n)
        QCOMPARE(PortMap::deviceFor(n), entries.at(n - 1).value);
    for (qsizetype i = qMin<qsizetype>(ports.size(), 16); i < 16; ++i)
        QVERIFY(entries.at(i).value.isEmpty());
}

void TestPortList::emptyOverrideCountsAsUnset()
{
    const QString own = PortMap::deviceFor(1);
    qputenv("QT740_COM1", "");
    QCOMPARE(PortMap::deviceFor(1), own);
    QVERIFY(!PortMap::entries().at(0).fromEnvironment);
    // A map that ignored the variable altogether would pass the checks above; this step shows that
    // a new value counts at the next call.
    qputenv("QT740_COM1", "sim");
    QCOMPARE(PortMap::deviceFor(1), QStringLiteral("sim"));
}

void TestPortList::numberPastThePortsOpensNothing()
{
    // COM16 names a port only on a machine with sixteen of them.
    if (PortMap::systemPorts().size() >= 16)
        QSKIP("this machine has sixteen serial ports or more");
    SerialPort port;
    // The port itself keeps the reason for the failed opening, so it is read back from there after
    // the call.
    QVERIFY(!openMappedPort(port, QString(), 16));
    QVERIFY(!port.isOpen());
    QCOMPARE(port.lastOpenFailure().reason, OpenFailure::Reason::NoPort);
}

QTEST_GUILESS_MAIN(TestPortList)
#include "tst_portlist.moc"
