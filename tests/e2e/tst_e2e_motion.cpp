// Motion operations of the real panel program: jog, step, origin return, stop, the refusal of
// an entry and the close button, against the virtual controller.

#include "endtoend.h"
#include "paneldriver.h"

#include <QTest>

namespace {

const QByteArray kDefaultProfile = ":Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000";

// The reply to the last position query of an axis in the transcript.
QByteArray lastPositionReply(const SimTranscript &transcript, int axis)
{
    const QByteArray query = "Axis" + QByteArray::number(axis) + ":Position?";
    QByteArray reply;
    const QList<TranscriptEntry> entries = transcript.entries();
    for (qsizetype i = 0; i + 1 < entries.size(); ++i) {
        if (entries[i].marker == '<' && entries[i].text == query && entries[i + 1].marker == '>')
            reply = entries[i + 1].text;
    }
    return reply;
}

qsizetype indexOf(const QList<QByteArray> &lines, const QByteArray &line, qsizetype from = 0)
{
    return lines.indexOf(line, from);
}

} // namespace

class TestMotion : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { EndToEnd::endCase(m_panel); }

    void jogWhileHeld_data();
    void jogWhileHeld();
    void stepEndsAtItsDistance_data();
    void stepEndsAtItsDistance();
    void stopDuringStep();
    void originReturn();
    void refusedEntry_data();
    void refusedEntry();
    void closeButtonStopsAndEnds();
    void inputDuringARefreshKeepsItsOrder();

private:
    bool start(const QStringList &controllerOptions = {});

    PanelDriver m_panel { EndToEnd::display(), EndToEnd::accessibility() };
};

bool TestMotion::start(const QStringList &controllerOptions)
{
    return m_panel.startWithController(controllerOptions) && m_panel.waitForWindow();
}

void TestMotion::jogWhileHeld_data()
{
    QTest::addColumn<QString>("moveButton");
    QTest::addColumn<int>("mouseButton");
    QTest::addColumn<bool>("releaseOutside");
    QTest::addColumn<QByteArray>("jog");
    QTest::addColumn<int>("direction");

    QTest::newRow("plus with the left button")
        << QStringLiteral("btnMove_0") << 1 << false
        << QByteArray("Axis1" + kDefaultProfile + ":GO CWJ") << 1;
    QTest::newRow("minus with the right button")
        << QStringLiteral("btnMove_1") << 3 << false
        << QByteArray("Axis1" + kDefaultProfile + ":GO CCWJ") << -1;
    QTest::newRow("plus released outside the window")
        << QStringLiteral("btnMove_0") << 1 << true
        << QByteArray("Axis1" + kDefaultProfile + ":GO CWJ") << 1;
}

void TestMotion::jogWhileHeld()
{
    QFETCH(QString, moveButton);
    QFETCH(int, mouseButton);
    QFETCH(bool, releaseOutside);
    QFETCH(QByteArray, jog);
    QFETCH(int, direction);

    QVERIFY(start());
    m_panel.press(moveButton, mouseButton);
    QTRY_VERIFY(m_panel.transcript().received().contains(jog));
    // The monitor follows the move while the button is held.
    QTRY_COMPARE(m_panel.text(QStringLiteral("txtStatus")), QStringLiteral("動作中"));
    QVERIFY(!m_panel.transcript().received().contains("Stop 0"));

    if (releaseOutside)
        m_panel.moveTo(QPoint(20, 20));
    m_panel.release(mouseButton);
    QTRY_COMPARE(m_panel.text(QStringLiteral("txtStatus")), QStringLiteral("停止"));
    const QList<QByteArray> lines = m_panel.transcript().received();
    QCOMPARE(lines.count(jog), 1);
    const qsizetype stop = indexOf(lines, "Stop 0", indexOf(lines, jog));
    QVERIFY(stop > 0);
    QVERIFY(indexOf(lines, "MotionAll?", stop) > stop);

    const QByteArray shown = m_panel.text(QStringLiteral("txtPosition")).toLatin1();
    QCOMPARE(shown, lastPositionReply(m_panel.transcript(), 1));
    QVERIFY2(shown.toInt() * direction > 0, shown.constData());
}

void TestMotion::stepEndsAtItsDistance_data()
{
    QTest::addColumn<int>("axisButton");
    QTest::addColumn<QString>("pulses"); // typed when not the default entry
    QTest::addColumn<QString>("driveSpeed");
    QTest::addColumn<QString>("moveButton");
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<QString>("position");

    QTest::newRow("default entries, plus on X")
        << 0 << QString() << QString() << QStringLiteral("btnMove_0")
        << QByteArray("Axis1" + kDefaultProfile + ":Pulse 100:Go CW") << QStringLiteral("100");
    QTest::newRow("2500 pulses minus on Z")
        << 2 << QStringLiteral("2500") << QStringLiteral("5000") << QStringLiteral("btnMove_1")
        << QByteArray("Axis3:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 5000:Pulse 2500:Go "
                      "CCW")
        << QStringLiteral("-2500");
}

void TestMotion::stepEndsAtItsDistance()
{
    QFETCH(int, axisButton);
    QFETCH(QString, pulses);
    QFETCH(QString, driveSpeed);
    QFETCH(QString, moveButton);
    QFETCH(QByteArray, step);
    QFETCH(QString, position);

    QVERIFY(start());
    m_panel.click(QStringLiteral("optAxis_%1").arg(axisButton));
    m_panel.click(QStringLiteral("optMoveStyle_1"));
    QTRY_COMPARE(m_panel.name(QStringLiteral("btnMove_0")), QStringLiteral("移動（＋）＞"));
    QCOMPARE(m_panel.name(QStringLiteral("btnMove_1")), QStringLiteral("＜（－）移動"));
    if (!pulses.isEmpty())
        m_panel.typeInto(QStringLiteral("txtStep"), pulses);
    if (!driveSpeed.isEmpty())
        m_panel.typeInto(QStringLiteral("txtSpeed"), driveSpeed);

    m_panel.click(moveButton);
    QTRY_VERIFY(m_panel.transcript().received().contains(step));
    QTRY_COMPARE_WITH_TIMEOUT(m_panel.text(QStringLiteral("txtPosition")), position, 10000);
    QTRY_COMPARE(m_panel.text(QStringLiteral("txtStatus")), QStringLiteral("停止"));
    const QList<QByteArray> lines = m_panel.transcript().received();
    QCOMPARE(lines.count(step), 1);
    QVERIFY(indexOf(lines, "MotionAll?", indexOf(lines, step)) > 0);
    QVERIFY(!lines.contains("Stop 0"));
    // The wait has ended: the controls are usable again.
    QTRY_VERIFY(m_panel.isEnabled(moveButton));
    QVERIFY(m_panel.isEnabled(QStringLiteral("btnClose")));
}

void TestMotion::stopDuringStep()
{
    QVERIFY(start());
    m_panel.click(QStringLiteral("optMoveStyle_1"));
    m_panel.typeInto(QStringLiteral("txtStep"), QStringLiteral("100000"));
    m_panel.click(QStringLiteral("btnMove_0"));
    QTRY_COMPARE(m_panel.text(QStringLiteral("txtStatus")), QStringLiteral("動作中"));
    // Locked for the wait, the stop button alone still usable.
    QVERIFY(!m_panel.isEnabled(QStringLiteral("btnMove_0")));
    QVERIFY(!m_panel.isEnabled(QStringLiteral("btnClose")));
    QVERIFY(m_panel.isEnabled(QStringLiteral("btnStop")));

    m_panel.click(QStringLiteral("btnStop"));
    QTRY_VERIFY(m_panel.transcript().received().contains("Stop 0"));
    QTRY_COMPARE(m_panel.text(QStringLiteral("txtStatus")), QStringLiteral("停止"));
    QTRY_VERIFY(m_panel.isEnabled(QStringLiteral("btnMove_0")));
    QVERIFY(m_panel.isEnabled(QStringLiteral("btnClose")));
    const int stoppedAt = m_panel.text(QStringLiteral("txtPosition")).toInt();
    QVERIFY2(stoppedAt > 0 && stoppedAt < 100000, qPrintable(QString::number(stoppedAt)));
    QCOMPARE(QByteArray::number(stoppedAt), lastPositionReply(m_panel.transcript(), 1));
}

void TestMotion::originReturn()
{
    QVERIFY(start({ QStringLiteral("--start"), QStringLiteral("1:700") }));
    m_panel.click(QStringLiteral("optMoveStyle_2"));
    QTRY_COMPARE(m_panel.name(QStringLiteral("btnMove_0")), QStringLiteral("原点復帰開始"));
    QCOMPARE(m_panel.name(QStringLiteral("btnMove_1")), QStringLiteral("原点復帰開始"));
    // The last origin-return method, chosen in the opened list with the keyboard.
    m_panel.click(QStringLiteral("cmbOrg"));
    m_panel.key(QStringLiteral("End"));
    m_panel.key(QStringLiteral("Return"));
    QTRY_COMPARE(m_panel.name(QStringLiteral("cmbOrg")), QStringLiteral("ORG 12"));

    m_panel.click(QStringLiteral("btnMove_0"));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_panel.text(QStringLiteral("txtStatus")), QStringLiteral("原点検出"), 10000);
    QCOMPARE(m_panel.text(QStringLiteral("txtPosition")), QStringLiteral("0"));
    const QList<QByteArray> lines = m_panel.transcript().received();
    const qsizetype method = indexOf(lines, "Axis1:Memsw0 12");
    QVERIFY(method > 0);
    QCOMPARE(lines.value(method + 1), QByteArray("Axis1" + kDefaultProfile + ":GO ORG"));
    QVERIFY(indexOf(lines, "MotionAll?", method) > method);
}

void TestMotion::refusedEntry_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");

    QTest::newRow("start speed 0")
        << QStringLiteral("txtLSpeed") << QStringLiteral("0") << QStringLiteral("初速度が不正です");
    QTest::newRow("rate with a point") << QStringLiteral("txtRate") << QStringLiteral("1.5")
                                       << QStringLiteral("加減速レートが不正です");
    QTest::newRow("drive speed beyond its range") << QStringLiteral(
        "txtSpeed") << QStringLiteral("1000000") << QStringLiteral("駆動速度が不正です");
    QTest::newRow("step that is no number") << QStringLiteral("txtStep") << QStringLiteral("12abc")
                                            << QStringLiteral("移動量が不正です");
}

void TestMotion::refusedEntry()
{
    QFETCH(QString, entry);
    QFETCH(QString, typed);
    QFETCH(QString, message);

    QVERIFY(start());
    m_panel.click(QStringLiteral("optMoveStyle_1"));
    m_panel.typeInto(entry, typed);
    QTRY_COMPARE(m_panel.text(entry), typed);
    const qsizetype before = m_panel.transcript().received().size();

    m_panel.click(QStringLiteral("btnMove_0"));
    QTRY_VERIFY(m_panel.messageBoxText().has_value());
    QCOMPARE(*m_panel.messageBoxText(), message);
    QCOMPARE(m_panel.transcript().received().size(), before);
    m_panel.screenshot(QStringLiteral("message"));

    QVERIFY(m_panel.answerMessageBox());
    QTRY_VERIFY(!m_panel.messageBoxText());
    // The refused entry has the focus with its whole text selected. With no window manager
    // on the display nothing activates the window again when the box goes; a click on a
    // label does, and moves no focus.
    m_panel.click(QStringLiteral("Label12"));
    QTRY_VERIFY(m_panel.isFocused(entry));
    QCOMPARE(m_panel.selection(entry), std::make_pair(0, int(typed.size())));

    // Nothing was sent for the refused move: the next lines are those of an axis click.
    m_panel.click(QStringLiteral("optAxis_0"));
    QTRY_COMPARE(m_panel.transcript().receivedAfter(before),
        (QList<QByteArray> { "Axis1:SB3?", "Axis1:SB1?", "Axis1:Position?" }));
}

void TestMotion::closeButtonStopsAndEnds()
{
    QVERIFY(start());
    const qsizetype before = m_panel.transcript().received().size();
    m_panel.screenshot(); // the window is gone once the case ends
    m_panel.click(QStringLiteral("btnClose"));
    const std::optional<int> status = m_panel.waitForExit(10000);
    QVERIFY(status.has_value());
    QCOMPARE(*status, 0);
    const QList<QByteArray> lines = m_panel.transcript().receivedAfter(before);
    QVERIFY(lines.size() >= 2);
    QCOMPARE(lines.first(), QByteArray("Stop 0"));
    QCOMPARE(lines.at(1), QByteArray("MotionAll?"));
}

// Real pointer events during a refresh that holds the line half a second (replies after 80 ms):
// a double click in step style and a style click after it take effect in their order, each
// meeting the window as it then is. The step locks the panel at the first release, so the
// second click and the style click meet locked buttons: one step, and the style stays.
void TestMotion::inputDuringARefreshKeepsItsOrder()
{
    QVERIFY(start({ QStringLiteral("--delay"), QStringLiteral("80") }));
    m_panel.click(QStringLiteral("optMoveStyle_1"));
    m_panel.click(QStringLiteral("optAxis_0")); // the refresh
    m_panel.click(QStringLiteral("btnMove_0"));
    m_panel.click(QStringLiteral("btnMove_0"));
    m_panel.click(QStringLiteral("optMoveStyle_2"));
    const QByteArray step = "Axis1" + kDefaultProfile + ":Pulse 100:Go CW";
    QTRY_VERIFY_WITH_TIMEOUT(m_panel.transcript().received().contains(step), 10000);
    // The wait has ended and its last refresh shows the stage at rest.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel.isEnabled(QStringLiteral("btnMove_0")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_panel.text(QStringLiteral("txtStatus")), QStringLiteral("停止"), 10000);
    const QList<QByteArray> lines = m_panel.transcript().received();
    QCOMPARE(lines.count(step), 1);
    QVERIFY(!lines.contains("Axis1:Memsw0 1"));
    // Still step style: the move buttons read as they do in it.
    QCOMPARE(m_panel.name(QStringLiteral("btnMove_0")), QStringLiteral("移動（＋）＞"));
}

QT740_E2E_MAIN(TestMotion)

#include "tst_e2e_motion.moc"
