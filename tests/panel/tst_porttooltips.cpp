/*
 * Runs the panel against a peer's device and reads the tooltips of the port list, first with the
 * list open, then around a mapping added while the window runs. A fresh fixture for each test
 * function or data row keeps one row's port mappings out of the next. COM2 is mapped to the
 * simulated controller before the window is created, while COM3 is mapped later to a second peer,
 * which then has to receive the identification query.
 */
#include "panelfixture.h"
#include "panelinput.h"
#include "portmap.h"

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
    QComboBox *portList() { return m_panel->control<QComboBox>(QStringLiteral("cmbPort")); }
    QString toolTipOf(int port)
    {
        // Rows count from zero, so COM16 is row 15. An entry without a tooltip gives an empty
        // string.
        return portList()->itemData(port - 1, Qt::ToolTipRole).toString();
    }

    std::unique_ptr<PanelFixture> m_panel;
};

void TestPortToolTips::init()
{
    m_panel = std::make_unique<PanelFixture>();
    QVERIFY(m_panel->peer().isValid());
    m_panel->mapPort(2, QStringLiteral("sim:axes=2"));
    QVERIFY(m_panel->createWindow().isPortOpen());
    QVERIFY(m_panel->showWindow());
}

void TestPortToolTips::cleanup()
{
    m_panel.reset();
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
    // The device path is known only at run time, so the data row carries %1 and it is filled in
    // here. Texts without a marker come through unchanged.
    QCOMPARE(toolTipOf(port), expected.arg(m_panel->peer().devicePath()));
    portList()->hidePopup();
}

// The list is read when it opens and when a port is chosen: a port that appeared after the
// start is found without a restart.
void TestPortToolTips::portAddedAfterStartIsFound()
{
    ControllerPeer second;
    QVERIFY(second.isValid());
    m_panel->mapPort(3, second.devicePath());
    // Mapping alone must not change the tooltip; otherwise the check after the choice would prove
    // nothing.
    QVERIFY(toolTipOf(3)
        != QStringLiteral("開くもの: %1（環境変数 QT740_COM3）").arg(second.devicePath()));
    // Index 2 is COM3.
    choosePort(m_panel->window(), 2);
    QCOMPARE(toolTipOf(3),
        QStringLiteral("開くもの: %1（環境変数 QT740_COM3）").arg(second.devicePath()));
    QCOMPARE(m_panel->messages().texts, QList<QString>());
    QVERIFY(m_panel->window().isPortOpen());
    QCOMPARE(m_panel->window().currentPort(), qint16(3));
    QVERIFY(second.lines().startsWith(QByteArray("*IDN?")));
    for (int i = 0; i < 16; ++i)
        QCOMPARE(portList()->itemText(i), QStringLiteral("COM%1").arg(i + 1));
}

QTEST_MAIN(TestPortToolTips)
#include "tst_porttooltips.moc"
