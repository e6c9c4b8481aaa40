// The status and position monitor of the real panel program: an axis button shows what the
// controller reports for that axis.

#include "endtoend.h"
#include "paneldriver.h"

#include <QTest>

// Each data row starts a panel against a controller with its own options, clicks one axis button
// and checks three things in turn: the exact queries the controller received, the status and
// position shown, and which button is checked. The driver is shared by the rows, so cleanup has to
// end one row's panel before the next row starts another. Queries are counted from after the
// window is up, which keeps the start-up traffic out of the comparison.
class TestMonitor : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { EndToEnd::endCase(m_panel); }

    void axisButtonShowsStatusAndPosition_data();
    void axisButtonShowsStatusAndPosition();

private:
    PanelDriver m_panel { EndToEnd::display(), EndToEnd::accessibility() };
};

void TestMonitor::axisButtonShowsStatusAndPosition_data()
{
    QTest::addColumn<QStringList>("controllerOptions");
    // Counts from 0 while the controller's axes count from 1, so button 1 goes with "2:1500" in
    // the options and "Axis2:" in the queries.
    QTest::addColumn<int>("button"); // index of optAxis
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("position");
    QTest::addColumn<QList<QByteArray>>("queries");

    // A stage at rest must not cause an SB2? query; the rows with a limit or no stage expect it
    // between SB1? and Position?.
    const QList<QByteArray> atRest { "Axis2:SB3?", "Axis2:SB1?", "Axis2:Position?" };
    const QList<QByteArray> withLimits { "Axis2:SB3?", "Axis2:SB1?", "Axis2:SB2?",
        "Axis2:Position?" };
    QTest::newRow("Y at rest at 1500")
        << QStringList { QStringLiteral("--start"), QStringLiteral("2:1500") } << 1
        << QStringLiteral("停止") << QStringLiteral("1500") << atRest;
    QTest::newRow("Y at rest below zero")
        << QStringList { QStringLiteral("--start"), QStringLiteral("2:-2500") } << 1
        << QStringLiteral("停止") << QStringLiteral("-2500") << atRest;
    // Start and limit are both 300, so the stage is on the limit from the outset and no move is
    // needed.
    QTest::newRow("Y on its CW limit")
        << QStringList { QStringLiteral("--start"), QStringLiteral("2:300"),
               QStringLiteral("--cw-limit"), QStringLiteral("2:300") }
        << 1 << QStringLiteral("ＣＷリミット検出") << QStringLiteral("300") << withLimits;
    QTest::newRow("Y on its CCW limit")
        << QStringList { QStringLiteral("--start"), QStringLiteral("2:-40"),
               QStringLiteral("--ccw-limit"), QStringLiteral("2:-40") }
        << 1 << QStringLiteral("ＣＣＷリミット検出") << QStringLiteral("-40") << withLimits;
    QTest::newRow("Y without a stage")
        << QStringList { QStringLiteral("--no-stage"), QStringLiteral("2") } << 1
        << QStringLiteral("ステージ未接続") << QStringLiteral("0") << withLimits;
    QTest::newRow("Y beyond its CW soft limit")
        << QStringList { QStringLiteral("--start"), QStringLiteral("2:5000"),
               QStringLiteral("--soft-cw"), QStringLiteral("2:4000") }
        << 1 << QStringLiteral("CWソフトリミット検出") << QStringLiteral("5000") << withLimits;
    QTest::newRow("Y beyond its CCW soft limit")
        << QStringList { QStringLiteral("--start"), QStringLiteral("2:-5000"),
               QStringLiteral("--soft-ccw"), QStringLiteral("2:-4000") }
        << 1 << QStringLiteral("CCWソフトリミット検出") << QStringLiteral("-5000") << withLimits;
}

void TestMonitor::axisButtonShowsStatusAndPosition()
{
    QFETCH(QStringList, controllerOptions);
    QFETCH(int, button);
    QFETCH(QString, status);
    QFETCH(QString, position);
    QFETCH(QList<QByteArray>, queries);

    QVERIFY(m_panel.startWithController(controllerOptions));
    QVERIFY(m_panel.waitForWindow());
    const qsizetype connection = m_panel.transcript().received().size();

    const QString axisButton = QStringLiteral("optAxis_%1").arg(button);
    m_panel.click(axisButton);
    // The click is handled in another process, hence the retry. The whole list is compared, so one
    // query too many fails as well.
    QTRY_COMPARE(m_panel.transcript().receivedAfter(connection), queries);
    QTRY_COMPARE(m_panel.text(QStringLiteral("txtStatus")), status);
    // Compared without a retry: the position has to be on display by the time the status is.
    QCOMPARE(m_panel.text(QStringLiteral("txtPosition")), position);
    QVERIFY(m_panel.isChecked(axisButton));
    // Holds only for rows whose button is not 0.
    QVERIFY(!m_panel.isChecked(QStringLiteral("optAxis_0")));
}

QT740_E2E_MAIN(TestMonitor)

#include "tst_e2e_monitor.moc"
