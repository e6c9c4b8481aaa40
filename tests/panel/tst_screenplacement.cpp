// The main window on a screen too small for its stored place: a 1024 x 768 screen at twice the
// scale, which leaves 512 x 384 for a window stored at 204, 438 with a client area of 450 x 256.

#include "layout.h"
#include "panelfixture.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

// keptInside checks the calculation on plain rectangles and needs no particular screen. The window
// test depends on the small, scaled screen that main sets up.
class TestScreenPlacement : public QObject
{
    Q_OBJECT

private slots:
    void keptInside_data();
    void keptInside();
    void mainWindowMovedOntoTheScreen();
};

void TestScreenPlacement::keptInside_data()
{
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QPoint>("kept");
    const QRect screen(0, 0, 1024, 768);
    // On the 1024 x 768 screen this size puts the last place that fits at 1024 - 450 = 574 across
    // and 768 - 256 = 512 down.
    const QSize window(450, 256);
    QTest::newRow("inside stays") << QRect(QPoint(204, 438), window) << screen << QPoint(204, 438);
    QTest::newRow("touching the corner stays")
        << QRect(QPoint(574, 512), window) << screen << QPoint(574, 512);
    QTest::newRow("past the bottom")
        << QRect(QPoint(204, 600), window) << screen << QPoint(204, 512);
    QTest::newRow("past the right") << QRect(QPoint(900, 10), window) << screen << QPoint(574, 10);
    // Both directions are corrected at once: 512 - 450 = 62 and 384 - 256 = 128.
    QTest::newRow("beyond both, half scale")
        << QRect(QPoint(204, 438), window) << QRect(0, 0, 512, 384) << QPoint(62, 128);
    QTest::newRow("above and left") << QRect(QPoint(-30, -5), window) << screen << QPoint(0, 0);
    // The area need not begin at zero: the top edge is 32 here, so 10 is moved down to 32.
    QTest::newRow("below a top panel")
        << QRect(QPoint(100, 10), window) << QRect(0, 32, 1024, 736) << QPoint(100, 32);
    // The area's own offset counts: 1024 + 1280 - 450 = 1854 across and 1024 - 256 = 768 down.
    QTest::newRow("on a second screen")
        << QRect(QPoint(1900, 900), window) << QRect(1024, 0, 1280, 1024) << QPoint(1854, 768);
    // Fitting the right edge would put the window at 400 - 450 = -50, so the left and top edges
    // take precedence and the window sticks out on the far sides.
    QTest::newRow("wider and taller than the area")
        << QRect(QPoint(204, 438), window) << QRect(0, 0, 400, 200) << QPoint(0, 0);
}

void TestScreenPlacement::keptInside()
{
    QFETCH(QRect, place);
    QFETCH(QRect, area);
    const QRect kept = Layout::keptInside(place, area);
    // The window is moved and never shrunk, even when it is larger than the area.
    QCOMPARE(kept.size(), place.size());
    QTEST(kept.topLeft(), "kept");
}

// The window comes up as near its stored place as the screen lets it, whole on the screen.
void TestScreenPlacement::mainWindowMovedOntoTheScreen()
{
    PanelFixture panel;
    QVERIFY(panel.showWindow());
    const QT740Control &window = panel.window();
    // Confirms that the settings made in main took effect; on another screen the checks below
    // would mean nothing.
    QCOMPARE(window.devicePixelRatio(), 2.0);
    const QRect area = window.screen()->availableGeometry();
    QCOMPARE(area.size(), QSize(512, 384));
    const QString shown = QStringLiteral("window %1,%2 %3x%4, frame %5,%6 %7x%8")
                              .arg(window.geometry().x())
                              .arg(window.geometry().y())
                              .arg(window.width())
                              .arg(window.height())
                              .arg(window.frameGeometry().x())
                              .arg(window.frameGeometry().y())
                              .arg(window.frameGeometry().width())
                              .arg(window.frameGeometry().height());
    QCOMPARE(window.size(), QSize(450, 256));
    QVERIFY2(area.contains(window.frameGeometry()), qPrintable(shown));
    // Moved no further than it takes: against the right and bottom edges.
    QVERIFY2(window.frameGeometry().right() == area.right(), qPrintable(shown));
    // From its stored place the client area would reach 204 + 450 = 654 and 438 + 256 = 694, past
    // 512 and 384, so both edges have to be touched.
    QVERIFY2(window.frameGeometry().bottom() == area.bottom(), qPrintable(shown));
    QVERIFY(panel.messages().texts.isEmpty());
    QVERIFY(window.isPortOpen());
}

int main(int argc, char *argv[])
{
    // The screen is the platform's, set before the application starts.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(R"({ "screens": [ { "name": "small", "x": 0, "y": 0, "width": 1024,
        "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] })");
    // Closing writes the buffered text out, so the platform plugin finds the whole file when the
    // application is constructed.
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    // The file gives the screen a ratio of 1, and this factor doubles it.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestScreenPlacement test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screenplacement.moc"
