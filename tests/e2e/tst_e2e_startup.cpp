// Start-up of the real panel program: the connection to COM1 before the window is shown.

#include "endtoend.h"
#include "paneldriver.h"

#include <QTest>

// Starts the real panel program against a controller with chosen options, a missing device or an
// in-process virtual controller, and checks what the connection has done by the time the window
// can be used. Each case starts the panel through the shared driver m_panel, waits for the window
// or a message box, then clicks or types and compares what the panel shows with the lines the
// controller received. Qt Test calls cleanup() after each case and data row, so a started panel is
// handed to EndToEnd::endCase() even when a check failed.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { EndToEnd::endCase(m_panel); }

    void startUpConnects();
    void noTaskbarButton();
    void reportedAxesEnabled_data();
    void reportedAxesEnabled();
    void connectionMessageBeforeWindow_data();
    void connectionMessageBeforeWindow();
    void portSwitchFindsControllerAgain();
    void inProcessVirtualController();

private:
    PanelDriver m_panel { EndToEnd::display(), EndToEnd::accessibility() };
};

void TestStartup::startUpConnects()
{
    QVERIFY(m_panel.startWithController({}));
    QVERIFY(m_panel.waitForWindow());
    // The client area at 3060, 6570 twips, 6750 x 3840 twips large, at 15 twips a pixel.
    QCOMPARE(m_panel.windowGeometry(), QRect(204, 438, 450, 256));
    // The whole list is compared, so an extra query or another order at start-up fails here too.
    QCOMPARE(m_panel.transcript().received(), (QList<QByteArray> { "*IDN?", "CONTA?" }));
    QVERIFY(!m_panel.messageBoxText());
    QVERIFY(m_panel.isChecked(QStringLiteral("optAxis_0")));
    // Both fields are still empty because connecting queries no axis.
    QCOMPARE(m_panel.text(QStringLiteral("txtStatus")), QString());
    QCOMPARE(m_panel.text(QStringLiteral("txtPosition")), QString());

    // The first refresh is the operator's: nothing else was sent between the connection and
    // this click.
    m_panel.click(QStringLiteral("optAxis_0"));
    // Retried, because the panel is a separate process that handles the click in its own time.
    QTRY_COMPARE(m_panel.transcript().received(),
        (QList<QByteArray> { "*IDN?", "CONTA?", "Axis1:SB3?", "Axis1:SB1?", "Axis1:Position?" }));
    QTRY_COMPARE(m_panel.text(QStringLiteral("txtStatus")), QStringLiteral("停止"));
    // Compared once, without a retry: the position has to be filled in by the time the status
    // shows.
    QCOMPARE(m_panel.text(QStringLiteral("txtPosition")), QStringLiteral("0"));
}

void TestStartup::noTaskbarButton()
{
    QVERIFY(m_panel.startWithController({}));
    QVERIFY(m_panel.waitForWindow());
    // A window manager that follows this state leaves the window out of its taskbar; on failure
    // the states found are printed.
    QVERIFY2(m_panel.windowStates().contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")),
        qPrintable(m_panel.windowStates().join(QLatin1String(", "))));
}

void TestStartup::reportedAxesEnabled_data()
{
    QTest::addColumn<int>("axes");
    QTest::newRow("one axis") << 1;
    QTest::newRow("two axes") << 2;
    QTest::newRow("four axes") << 4;
    QTest::newRow("six axes") << 6;
}

// Checks the axis count twice: by the enabled state of the buttons, and by which axes are
// addressed when all six are clicked.
void TestStartup::reportedAxesEnabled()
{
    QFETCH(int, axes);
    QVERIFY(m_panel.startWithController({ QStringLiteral("--axes"), QString::number(axes) }));
    QVERIFY(m_panel.waitForWindow());
    // Comparing with (i < axes) tests both directions: with 2 axes, buttons 0 and 1 must be
    // enabled and 2 to 5 disabled.
    for (int i = 0; i < 6; ++i)
        QVERIFY2(m_panel.isEnabled(QStringLiteral("optAxis_%1").arg(i)) == (i < axes),
            qPrintable(QStringLiteral("optAxis_%1").arg(i)));

    // Clicked from W down to X, only the enabled buttons address their axis. The window
    // handles the clicks in order, so once axis 1 has been queried every earlier click has
    // been handled.
    for (int i = 5; i >= 0; --i)
        m_panel.click(QStringLiteral("optAxis_%1").arg(i));
    // The position query is the last of a refresh, so the SB3? lines counted below have all
    // arrived by then.
    QTRY_VERIFY(m_panel.transcript().received().contains("Axis1:Position?"));
    // One SB3? query stands for one refresh. In "Axis2:SB3?" the colon is at index 5, so mid(4, 1)
    // gives 2.
    QList<int> addressed;
    for (const QByteArray &line : m_panel.transcript().received()) {
        if (line.startsWith("Axis") && line.endsWith(":SB3?"))
            addressed.append(line.mid(4, line.indexOf(':') - 4).toInt());
    }
    // Highest axis first, as clicked: with 4 axes the list is 4, 3, 2, 1, and the clicks on
    // buttons 5 and 4 leave no trace.
    QList<int> expected;
    for (int axis = axes; axis >= 1; --axis)
        expected.append(axis);
    QCOMPARE(addressed, expected);
    QVERIFY(m_panel.isChecked(QStringLiteral("optAxis_0")));
}

void TestStartup::connectionMessageBeforeWindow_data()
{
    QTest::addColumn<QStringList>("controllerOptions"); // none: no controller at all
    QTest::addColumn<QString>("message");
    QTest::addColumn<QList<QByteArray>>("received");

    QTest::newRow("missing controller")
        << QStringList()
        << QStringLiteral("COM1がありません\n/nonexistent/ttyQT740 というデバイスはありません")
        << QList<QByteArray>();
    // Without a usable answer to *IDN? the panel must not go on to CONTA?, here and in the next
    // row.
    QTest::newRow("silent controller") << QStringList { QStringLiteral("--silent") }
                                       << QStringLiteral("コントローラがCOM1に接続されていません。")
                                       << QList<QByteArray> { "*IDN?" };
    QTest::newRow("another device")
        << QStringList { QStringLiteral("--idn"), QStringLiteral("ACME,SCOPE,0,2.1") }
        << QStringLiteral("COM1にQT740/QT750コントローラ以外の機器が接続されています")
        << QList<QByteArray> { "*IDN?" };
}

void TestStartup::connectionMessageBeforeWindow()
{
    QFETCH(QStringList, controllerOptions);
    QFETCH(QString, message);
    QFETCH(QList<QByteArray>, received);

    if (controllerOptions.isEmpty())
        QVERIFY(m_panel.startWithPort(QStringLiteral("/nonexistent/ttyQT740")));
    else
        QVERIFY(m_panel.startWithController(controllerOptions));

    QTRY_VERIFY_WITH_TIMEOUT(m_panel.messageBoxText().has_value(), 10000);
    QCOMPARE(*m_panel.messageBoxText(), message);
    // Has to be checked while the message is still open, since answering it lets the window
    // appear.
    QVERIFY2(!m_panel.isWindowMapped(), "the main window is on the screen before the message");
    m_panel.screenshot(QStringLiteral("message"));
    // Skipped for the row without a controller, whose received column is therefore not looked at.
    if (!controllerOptions.isEmpty())
        QCOMPARE(m_panel.transcript().received(), received);

    QVERIFY(m_panel.answerMessageBox());
    QVERIFY(m_panel.waitForWindow());
    QVERIFY(!m_panel.messageBoxText());
    // A failed connection leaves every axis button as it was: enabled, X selected.
    for (int i = 0; i < 6; ++i)
        QVERIFY2(m_panel.isEnabled(QStringLiteral("optAxis_%1").arg(i)),
            qPrintable(QStringLiteral("optAxis_%1").arg(i)));
    QVERIFY(m_panel.isChecked(QStringLiteral("optAxis_0")));
}

// A failed switch to COM2 must not disturb what COM1 reported, and switching back must run the
// whole identification again.
void TestStartup::portSwitchFindsControllerAgain()
{
    // COM2 is mapped to a path that does not exist, so choosing it fails with the message for a
    // missing device.
    m_panel.mapPort(2, QStringLiteral("/nonexistent/ttyQT740-2"));
    QVERIFY(m_panel.startWithController({ QStringLiteral("--axes"), QStringLiteral("2") }));
    QVERIFY(m_panel.waitForWindow());

    // COM2, the next entry of the opened list: nothing there.
    m_panel.click(QStringLiteral("cmbPort"));
    m_panel.key(QStringLiteral("Down"));
    m_panel.key(QStringLiteral("Return"));
    QTRY_VERIFY(m_panel.messageBoxText().has_value());
    QCOMPARE(*m_panel.messageBoxText(),
        QStringLiteral("COM2がありません\n/nonexistent/ttyQT740-2 というデバイスはありません"));
    QVERIFY(m_panel.answerMessageBox());
    QTRY_VERIFY(!m_panel.messageBoxText());
    // The box stays on the port that failed instead of falling back to COM1, which is why Up is
    // the way back below.
    QCOMPARE(m_panel.name(QStringLiteral("cmbPort")), QStringLiteral("COM2"));
    // The failed connection left the axis buttons as the first one set them.
    QVERIFY(m_panel.isEnabled(QStringLiteral("optAxis_1")));
    QVERIFY(!m_panel.isEnabled(QStringLiteral("optAxis_2")));

    // Back on COM1 the controller is found again and identified anew.
    m_panel.click(QStringLiteral("cmbPort"));
    m_panel.key(QStringLiteral("Up"));
    m_panel.key(QStringLiteral("Return"));
    // The transcript runs on across both connections: the second pair comes from the return to
    // COM1, and nothing reached the controller in between.
    QTRY_COMPARE(m_panel.transcript().received(),
        (QList<QByteArray> { "*IDN?", "CONTA?", "*IDN?", "CONTA?" }));
    QTRY_COMPARE(m_panel.name(QStringLiteral("cmbPort")), QStringLiteral("COM1"));
    QVERIFY(!m_panel.messageBoxText());
    m_panel.click(QStringLiteral("optAxis_1"));
    QTRY_COMPARE(m_panel.text(QStringLiteral("txtStatus")), QStringLiteral("停止"));
    // Skips the four identification lines, leaving the refresh of the clicked axis.
    QCOMPARE(m_panel.transcript().receivedAfter(4),
        (QList<QByteArray> { "Axis2:SB3?", "Axis2:SB1?", "Axis2:Position?" }));
}

void TestStartup::inProcessVirtualController()
{
    // What the run command starts when no device is given for COM1.
    QVERIFY(m_panel.startWithVirtualPort(QStringLiteral("axes=3")));
    QVERIFY(m_panel.waitForWindow());
    QVERIFY(!m_panel.messageBoxText());
    QCOMPARE(m_panel.transcript().received(), (QList<QByteArray> { "*IDN?", "CONTA?" }));
    for (int i = 0; i < 6; ++i)
        QVERIFY2(m_panel.isEnabled(QStringLiteral("optAxis_%1").arg(i)) == (i < 3),
            qPrintable(QStringLiteral("optAxis_%1").arg(i)));

    m_panel.click(QStringLiteral("optAxis_2"));
    QTRY_COMPARE(m_panel.text(QStringLiteral("txtStatus")), QStringLiteral("停止"));
    QCOMPARE(m_panel.text(QStringLiteral("txtPosition")), QStringLiteral("0"));
    // Buttons count from 0 and axes from 1, so optAxis_2 addresses Axis3; the two lines skipped
    // are the identification.
    QCOMPARE(m_panel.transcript().receivedAfter(2),
        (QList<QByteArray> { "Axis3:SB3?", "Axis3:SB1?", "Axis3:Position?" }));
}

QT740_E2E_MAIN(TestStartup)

#include "tst_e2e_startup.moc"
