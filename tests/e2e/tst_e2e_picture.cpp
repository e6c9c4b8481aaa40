// The README's picture of the panel: the real program on its in-process virtual controller,
// as the run command starts it, with the plus button held in continuous style so that the
// axis is moving when the picture is taken. docs/make-screenshot runs this case and copies its
// picture to docs/qt740control.png.

#include "endtoend.h"
#include "paneldriver.h"

#include <QImage>
#include <QTest>

class TestPicture : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { EndToEnd::endCase(m_panel); }

    void jogInProgress();

private:
    PanelDriver m_panel { EndToEnd::display(), EndToEnd::accessibility() };
};

void TestPicture::jogInProgress()
{
    QVERIFY(m_panel.startWithVirtualPort(QString()));
    QVERIFY(m_panel.waitForWindow());
    m_panel.press(QStringLiteral("btnMove_0"));
    QTRY_COMPARE(m_panel.text(QStringLiteral("txtStatus")), QStringLiteral("動作中"));
    // Far enough that the position shown is plainly a move under way.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel.text(QStringLiteral("txtPosition")).toInt() >= 1000, 10000);

    const QImage picture(m_panel.screenshot(QStringLiteral("moving")));
    QCOMPARE(picture.size(), m_panel.windowGeometry().size());
    QCOMPARE(m_panel.text(QStringLiteral("txtStatus")), QStringLiteral("動作中"));

    m_panel.release();
    QTRY_COMPARE(m_panel.text(QStringLiteral("txtStatus")), QStringLiteral("停止"));
    QTRY_VERIFY(m_panel.transcript().received().contains("Stop 0"));
}

QT740_E2E_MAIN(TestPicture)
#include "tst_e2e_picture.moc"
