// The real panel on a 1024 x 768 X server at twice the scale, set by QT_SCALE_FACTOR or by a
// 192 dpi server: the stored place (204, 438 for 450 x 256, doubled) would put the window half
// off the screen, so it comes up moved onto it, and works there.

#include "displaytools.h"
#include "endtoend.h"
#include "paneldriver.h"

#include <QTest>

#include <memory>

namespace {

// A second display for the high-resolution case, with its own buses.
struct HighResolutionDisplay
{
    VirtualDisplay display;
    AccessibilityBus accessibility;
};

} // namespace

class TestScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void onTheScreenAtTwiceTheScale_data();
    void onTheScreenAtTwiceTheScale();

private:
    HighResolutionDisplay m_highResolution;
    std::unique_ptr<PanelDriver> m_panel;
};

void TestScreen::initTestCase()
{
    m_highResolution.display.setDotsPerInch(192);
    QString error;
    QVERIFY2(m_highResolution.display.start(&error), qPrintable(error));
    QVERIFY2(m_highResolution.accessibility.connectTo(
                 m_highResolution.display.sessionBusAddress(), &error),
        qPrintable(error));
}

void TestScreen::cleanup()
{
    if (m_panel)
        EndToEnd::endCase(*m_panel);
    m_panel.reset();
}

void TestScreen::onTheScreenAtTwiceTheScale_data()
{
    QTest::addColumn<bool>("highResolution"); // the 192 dpi server, else QT_SCALE_FACTOR=2
    QTest::newRow("QT_SCALE_FACTOR=2") << false;
    QTest::newRow("192 dpi X server") << true;
}

void TestScreen::onTheScreenAtTwiceTheScale()
{
    QFETCH(bool, highResolution);
    if (highResolution) {
        m_panel = std::make_unique<PanelDriver>(
            m_highResolution.display, m_highResolution.accessibility);
    } else {
        m_panel = std::make_unique<PanelDriver>(EndToEnd::display(), EndToEnd::accessibility());
        m_panel->setEnvironment(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    }
    QVERIFY(m_panel->startWithController({}));
    QVERIFY(m_panel->waitForWindow());

    // Twice the size, moved no further than the screen needs: against its right and bottom
    // edges, whole on the screen.
    const QRect window = m_panel->windowGeometry();
    QCOMPARE(window.size(), QSize(900, 512));
    QCOMPARE(window.topLeft(), QPoint(1024 - 900, 768 - 512));
    // The whole screen besides the case's picture of the window, taken as the case ends.
    const VirtualDisplay &display = highResolution ? m_highResolution.display : EndToEnd::display();
    QVERIFY(DisplayTools(display).capture({},
        QStringLiteral(QT740_E2E_ARTIFACT_DIR "/onTheScreenAtTwiceTheScale-%1-screen.png")
            .arg(highResolution ? QStringLiteral("192dpi") : QStringLiteral("QT_SCALE_FACTOR_2"))));

    // Connected and usable at that scale.
    QCOMPARE(m_panel->transcript().received(), (QList<QByteArray> { "*IDN?", "CONTA?" }));
    QVERIFY(!m_panel->messageBoxText());
    m_panel->click(QStringLiteral("optAxis_1"));
    QTRY_COMPARE(m_panel->text(QStringLiteral("txtStatus")), QStringLiteral("停止"));
    QCOMPARE(m_panel->text(QStringLiteral("txtPosition")), QStringLiteral("0"));
    QCOMPARE(m_panel->transcript().receivedAfter(2),
        (QList<QByteArray> { "Axis2:SB3?", "Axis2:SB1?", "Axis2:Position?" }));
}

QT740_E2E_MAIN(TestScreen)

#include "tst_e2e_screen.moc"
