#include "messagerecorder.h"
#include "panelinput.h"
#include "portmap.h"
#include "ptypeer.h"
#include "qt740control.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>

#include <memory>

// Each entry of the port list says what it opens right now; captions stay COM1 to COM16.
class TestPortToolTips : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void toolTips_data();
    void toolTips();
    void portAddedAfterStartIsFound();

private:
    QComboBox *portList() { return m_window->findChild<QComboBox *>(QStringLiteral("cmbPort")); }
    QString toolTipOf(int port)
    {
        return portList()->itemData(port - 1, Qt::ToolTipRole).toString();
    }

    std::unique_ptr<ControllerPeer> m_peer;
    std::unique_ptr<MessageRecorder> m_messages;
    std::unique_ptr<QT740Control> m_window;
};

void TestPortToolTips::init()
{
    m_peer = std::make_unique<ControllerPeer>();
    QVERIFY(m_peer->isValid());
    qputenv("QT740_COM1", m_peer->devicePath().toLocal8Bit());
    qputenv("QT740_COM2", "sim:axes=2");
    m_messages = std::make_unique<MessageRecorder>();
    m_window = std::make_unique<QT740Control>();
    QVERIFY(m_window->isPortOpen());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestPortToolTips::cleanup()
{
    m_window.reset();
    m_messages.reset();
    m_peer.reset();
    for (const char *name : { "QT740_COM1", "QT740_COM2", "QT740_COM3" })
        qunsetenv(name);
}

void TestPortToolTips::toolTips_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a device named in the environment")
        << 1 << QStringLiteral("開くもの: %1（環境変数 QT740_COM1）");
    QTest::newRow("the virtual controller")
        << 2 << QStringLiteral("仮想コントローラ（環境変数 QT740_COM2=sim:axes=2）");
    QTest::newRow("past the ports of the machine")
        << 16 << QStringLiteral("このCOM番号にはポートがありません");
}

void TestPortToolTips::toolTips()
{
    QFETCH(int, port);
    QFETCH(QString, expected);
    if (port == 16 && PortMap::systemPorts().size() >= 16)
        QSKIP("this machine has sixteen serial ports or more");
    // The tooltips are what the open list shows.
    portList()->showPopup();
    QTRY_VERIFY(portList()->view()->isVisible());
    QCOMPARE(portList()->itemText(port - 1), QStringLiteral("COM%1").arg(port));
    QCOMPARE(toolTipOf(port), expected.arg(m_peer->devicePath()));
    portList()->hidePopup();
}

// The list is read when it opens and when a port is chosen: a port that appeared after the
// start is found without a restart.
void TestPortToolTips::portAddedAfterStartIsFound()
{
    ControllerPeer second;
    QVERIFY(second.isValid());
    qputenv("QT740_COM3", second.devicePath().toLocal8Bit());
    QVERIFY(toolTipOf(3)
        != QStringLiteral("開くもの: %1（環境変数 QT740_COM3）").arg(second.devicePath()));
    choosePort(*m_window, 2);
    QCOMPARE(toolTipOf(3),
        QStringLiteral("開くもの: %1（環境変数 QT740_COM3）").arg(second.devicePath()));
    QCOMPARE(m_messages->texts, QList<QString>());
    QVERIFY(m_window->isPortOpen());
    QCOMPARE(m_window->currentPort(), qint16(3));
    QVERIFY(second.lines().startsWith(QByteArray("*IDN?")));
    for (int i = 0; i < 16; ++i)
        QCOMPARE(portList()->itemText(i), QStringLiteral("COM%1").arg(i + 1));
}

QTEST_MAIN(TestPortToolTips)
#include "tst_porttooltips.moc"
