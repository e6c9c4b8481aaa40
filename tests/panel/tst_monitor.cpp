/*
 * Drives refreshes of the status and position fields, by clicking axis buttons or by running
 * Timer1, and checks the queries sent and the texts shown. A refresh pauses for at least 200 ms
 * and asks SB3; SB1 follows if the axis can be selected, and SB2 only if SB1 calls for it. The
 * position comes last, whatever the status part found. Each test builds its own fixture, whose
 * responder answers the window's query lines; what a test changes while its responder is in use is
 * atomic or under a mutex.
 */
#include "panelfixture.h"
#include "panelinput.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// What the fields hold before a refresh in the table, so that every row shows whether the
// refresh wrote them.
const QString kEarlier = QStringLiteral("(earlier)");

// Builds the query lines as the peer records them, without their CR: axisLines(1, { ":SB3?" })
// gives "Axis1:SB3?".
QList<QByteArray> axisLines(int axis, std::initializer_list<const char *> queries)
{
    QList<QByteArray> lines;
    for (const char *query : queries)
        lines.append("Axis" + QByteArray::number(axis) + query);
    return lines;
}

QLineEdit *field(QWidget &window, const char *name)
{
    return window.findChild<QLineEdit *>(QLatin1String(name));
}

// The index counts from 0 and the axis number from 1: button 0 selects axis 1.
QPushButton *axisButton(QWidget &window, int index)
{
    return window.findChild<QPushButton *>(QStringLiteral("optAxis_%1").arg(index));
}

} // namespace

class TestMonitor : public QObject
{
    Q_OBJECT

private slots:
    void refresh_data();
    void refresh();
    void textOfAnEarlierRefreshStays();
    void statusQueryNotWritten_data();
    void statusQueryNotWritten();
    void axisButtons_data();
    void axisButtons();
    void disabledAxisStaysAddressed();
    void ticksDoNotPileUp();
};

// The rows fix an order of precedence. In SB1, 0x40 means moving and wins over 0x10, the origin,
// which wins over 0x02 and 0x04; only these last two lead to an SB2 query, and a value with none
// of the four is stopped. SB3 is read by its lowest bit.
void TestMonitor::refresh_data()
{
    // Replies with their CR; an empty reply is no reply at all.
    QTest::addColumn<QByteArray>("sb3");
    QTest::addColumn<QByteArray>("sb1");
    QTest::addColumn<QByteArray>("sb2");
    QTest::addColumn<QByteArray>("position");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("shown");

    const QList<QByteArray> withoutSb2 = axisLines(1, { ":SB3?", ":SB1?", ":Position?" });
    const QList<QByteArray> withSb2 = axisLines(1, { ":SB3?", ":SB1?", ":SB2?", ":Position?" });
    const QList<QByteArray> sb3Only = axisLines(1, { ":SB3?", ":Position?" });
    const QByteArray none;

    QTest::newRow("stopped") << QByteArray("1\r") << QByteArray("0\r") << none << QByteArray("0\r")
                             << withoutSb2 << QStringLiteral("停止") << QStringLiteral("0");
    QTest::newRow("SB1 0x01 is stopped")
        << QByteArray("1\r") << QByteArray("1\r") << none << QByteArray("7\r") << withoutSb2
        << QStringLiteral("停止") << QStringLiteral("7");
    QTest::newRow("SB1 0x08 is stopped")
        << QByteArray("1\r") << QByteArray("8\r") << none << QByteArray("7\r") << withoutSb2
        << QStringLiteral("停止") << QStringLiteral("7");
    QTest::newRow("moving") << QByteArray("1\r") << QByteArray("64\r") << none
                            << QByteArray("-1500\r") << withoutSb2 << QStringLiteral("動作中")
                            << QStringLiteral("-1500");
    // 80 is 0x40 + 0x10, and 70 in the next row is 0x40 + 0x06: movement hides the lower
    // conditions, and SB2 is not asked.
    QTest::newRow("moving before origin, 0x50")
        << QByteArray("1\r") << QByteArray("80\r") << none << QByteArray("1\r") << withoutSb2
        << QStringLiteral("動作中") << QStringLiteral("1");
    QTest::newRow("moving before a limit, 0x46")
        << QByteArray("1\r") << QByteArray("70\r") << none << QByteArray("1\r") << withoutSb2
        << QStringLiteral("動作中") << QStringLiteral("1");
    QTest::newRow("origin detected")
        << QByteArray("1\r") << QByteArray("16\r") << none << QByteArray("0\r") << withoutSb2
        << QStringLiteral("原点検出") << QStringLiteral("0");
    QTest::newRow("origin before a limit, 0x12")
        << QByteArray("1\r") << QByteArray("18\r") << none << QByteArray("0\r") << withoutSb2
        << QStringLiteral("原点検出") << QStringLiteral("0");
    // 3 is 0x01 + 0x02 and must not be read as the CW limit that 0x01 alone gives.
    QTest::newRow("stage not connected, SB2 0x03")
        << QByteArray("1\r") << QByteArray("2\r") << QByteArray("3\r") << QByteArray("0\r")
        << withSb2 << QStringLiteral("ステージ未接続") << QStringLiteral("0");
    QTest::newRow("CW limit, SB2 0x05")
        << QByteArray("1\r") << QByteArray("2\r") << QByteArray("5\r") << QByteArray("0\r")
        << withSb2 << QStringLiteral("ＣＷリミット検出") << QStringLiteral("0");
    QTest::newRow("CCW limit, SB2 0x06, SB1 bit 2")
        << QByteArray("1\r") << QByteArray("4\r") << QByteArray("6\r") << QByteArray("0\r")
        << withSb2 << QStringLiteral("ＣＣＷリミット検出") << QStringLiteral("0");
    QTest::newRow("CW soft limit, SB2 0x0C")
        << QByteArray("1\r") << QByteArray("6\r") << QByteArray("12\r") << QByteArray("0\r")
        << withSb2 << QStringLiteral("CWソフトリミット検出") << QStringLiteral("0");
    QTest::newRow("CCW soft limit, SB2 0x08")
        << QByteArray("1\r") << QByteArray("2\r") << QByteArray("8\r") << QByteArray("0\r")
        << withSb2 << QStringLiteral("CCWソフトリミット検出") << QStringLiteral("0");
    // SB2 was asked but shows no condition, so the status field is not written, while the position
    // is.
    QTest::newRow("SB2 0x00 leaves the earlier text")
        << QByteArray("1\r") << QByteArray("2\r") << QByteArray("0\r") << QByteArray("5\r")
        << withSb2 << kEarlier << QStringLiteral("5");
    QTest::newRow("SB2 0x10 leaves the earlier text")
        << QByteArray("1\r") << QByteArray("6\r") << QByteArray("16\r") << QByteArray("5\r")
        << withSb2 << kEarlier << QStringLiteral("5");
    // Without a selectable axis SB1 and SB2 are left out, yet the position is still asked and
    // shown.
    QTest::newRow("axis cannot be selected")
        << QByteArray("0\r") << none << none << QByteArray("-1500\r") << sb3Only
        << QStringLiteral("軸選択不可能") << QStringLiteral("-1500");
    // The reply is rounded to a whole number before its bits are read. 2 has bit 0 clear and 3, in
    // the next row, has it set, which is what makes an axis selectable.
    QTest::newRow("SB3 1.5 rounds to 2, cannot be selected")
        << QByteArray("1.5\r") << none << none << QByteArray("0\r") << sb3Only
        << QStringLiteral("軸選択不可能") << QStringLiteral("0");
    QTest::newRow("SB3 3 can be selected")
        << QByteArray("3\r") << QByteArray("0\r") << none << QByteArray("0\r") << withoutSb2
        << QStringLiteral("停止") << QStringLiteral("0");
    // A reply that is no number counts as 0: for SB3 that is an axis that cannot be selected, for
    // SB1 in the next row a stopped one, and for the position a shown 0.
    QTest::newRow("SB3 without a number cannot be selected")
        << QByteArray("ERR\r") << none << none << QByteArray("0\r") << sb3Only
        << QStringLiteral("軸選択不可能") << QStringLiteral("0");
    QTest::newRow("SB1 without a number is stopped")
        << QByteArray("1\r") << QByteArray("ERR\r") << none << QByteArray("0\r") << withoutSb2
        << QStringLiteral("停止") << QStringLiteral("0");
    // Halves go to the even neighbour: 12.5 to 12 and, in the next row, 13.5 to 14. Rounding
    // halves up would show 13 here.
    QTest::newRow("position 12.5 shows 12")
        << QByteArray("1\r") << QByteArray("0\r") << none << QByteArray("12.5\r") << withoutSb2
        << QStringLiteral("停止") << QStringLiteral("12");
    QTest::newRow("position 13.5 shows 14")
        << QByteArray("1\r") << QByteArray("0\r") << none << QByteArray("13.5\r") << withoutSb2
        << QStringLiteral("停止") << QStringLiteral("14");
    QTest::newRow("position without a number shows 0")
        << QByteArray("1\r") << QByteArray("0\r") << none << QByteArray("ERR\r") << withoutSb2
        << QStringLiteral("停止") << QStringLiteral("0");
    // Values beyond the width of their reading take the nearest bound.
    QTest::newRow("SB3 above 32 bits is a selectable axis")
        << QByteArray("4294967296\r") << QByteArray("0\r") << none << QByteArray("0\r")
        << withoutSb2 << QStringLiteral("停止") << QStringLiteral("0");
    // 0x7FFF contains 0x40 and so reads as moving, whereas cutting 65536 to its low 16 bits would
    // give 0, stopped.
    QTest::newRow("SB1 65536 clamps to 0x7FFF, moving")
        << QByteArray("1\r") << QByteArray("65536\r") << none << QByteArray("0\r") << withoutSb2
        << QStringLiteral("動作中") << QStringLiteral("0");
    QTest::newRow("SB2 -40000 clamps to 0x8000, earlier text stays")
        << QByteArray("1\r") << QByteArray("2\r") << QByteArray("-40000\r") << QByteArray("0\r")
        << withSb2 << kEarlier << QStringLiteral("0");
    // Exponents are read as part of the number, and the result is held to the signed 32-bit range,
    // whose ends are the texts of this row and the next.
    QTest::newRow("position 1E10 clamps")
        << QByteArray("1\r") << QByteArray("0\r") << none << QByteArray("1E10\r") << withoutSb2
        << QStringLiteral("停止") << QStringLiteral("2147483647");
    QTest::newRow("position -1E10 clamps")
        << QByteArray("1\r") << QByteArray("0\r") << none << QByteArray("-1E10\r") << withoutSb2
        << QStringLiteral("停止") << QStringLiteral("-2147483648");
    // Silence costs the whole reply wait; a few rows only.
    QTest::newRow("no SB3 reply") << none << none << none << QByteArray("-1500\r") << sb3Only
                                  << QStringLiteral("受信エラー発生") << QStringLiteral("-1500");
    QTest::newRow("no SB2 reply") << QByteArray("1\r") << QByteArray("2\r") << none
                                  << QByteArray("3\r") << withSb2
                                  << QStringLiteral("受信エラー発生") << QStringLiteral("3");
    QTest::newRow("no position reply shows 0")
        << QByteArray("1\r") << QByteArray("64\r") << none << none << withoutSb2
        << QStringLiteral("動作中") << QStringLiteral("0");
}

// One refresh, run by clicking the axis button that is already selected.
void TestMonitor::refresh()
{
    QFETCH(QByteArray, sb3);
    QFETCH(QByteArray, sb1);
    QFETCH(QByteArray, sb2);
    QFETCH(QByteArray, position);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QString, status);
    QFETCH(QString, shown);

    PanelFixture panel;
    ControllerPeer &peer = panel.peer();
    QVERIFY(panel.showWindow());
    QT740Control *window = &panel.window();
    QVERIFY(panel.messages().texts.isEmpty());
    // Installed only once the window is up, so that the connection is made with the standard
    // replies. The row's replies are captured by copy and need no lock.
    panel.controller().setResponder([=](const QByteArray &line) {
        if (line.endsWith(":SB3?"))
            return PeerReply(sb3);
        if (line.endsWith(":SB1?"))
            return PeerReply(sb1);
        if (line.endsWith(":SB2?"))
            return PeerReply(sb2);
        if (line.endsWith(":Position?"))
            return PeerReply(position);
        return ControllerPeer::standardReply(line);
    });
    QLineEdit *txtStatus = field(*window, "txtStatus");
    QLineEdit *txtPosition = field(*window, "txtPosition");
    txtStatus->setText(kEarlier);
    txtPosition->setText(kEarlier);
    // Drops the lines of the connection, so that lines() below holds this refresh alone.
    peer.clear();

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(axisButton(*window, 0), Qt::LeftButton);
    // The click returns only when the refresh has ended, so this covers the pause and every
    // exchange.
    const qint64 took = clock.elapsed();

    QCOMPARE(peer.lines(), lines);
    QCOMPARE(txtStatus->text(), status);
    QCOMPARE(txtPosition->text(), shown);
    QCOMPARE(window->currentAxis(), qint16(1));
    QVERIFY2(took >= 200, qPrintable(QString::number(took)));
    // An empty reply counts as silence only if its query is expected: "axis cannot be selected"
    // has no SB1 reply, but SB1 is not asked there. SB3 and the position are asked in every row.
    // The bound for silent rows, 1200 ms, leaves 1000 ms of waiting on top of the 200 ms pause.
    const bool silent = (sb3.isEmpty() || (lines.contains("Axis1:SB1?") && sb1.isEmpty())
        || (lines.contains("Axis1:SB2?") && sb2.isEmpty()) || position.isEmpty());
    // A silent reply costs its whole wait; how long an answered refresh takes is a figure of
    // bench/run, not a bound a busy machine could break.
    if (silent)
        QVERIFY2(took >= 1200, qPrintable(QString::number(took)));
    QVERIFY(panel.messages().texts.isEmpty());
}

// A refresh whose SB2 shows none of its conditions keeps what an earlier refresh showed, and an
// empty field stays empty.
void TestMonitor::textOfAnEarlierRefreshStays()
{
    // The reply and its mutex are declared ahead of the fixture, as its responder refers to them
    // and must not outlive them. The later tests keep the same order.
    QByteArray sb2("0\r");
    std::mutex mutex;
    PanelFixture panel([&](const QByteArray &line) {
        if (line.endsWith(":SB1?"))
            return PeerReply("2\r");
        if (line.endsWith(":SB2?")) {
            std::lock_guard lock(mutex);
            return PeerReply(sb2);
        }
        return ControllerPeer::standardReply(line);
    });
    ControllerPeer &peer = panel.peer();
    QVERIFY(panel.showWindow());
    QT740Control *window = &panel.window();
    QLineEdit *txtStatus = field(*window, "txtStatus");
    QTest::mouseClick(axisButton(*window, 0), Qt::LeftButton);
    QCOMPARE(txtStatus->text(), QString());
    QCOMPARE(field(*window, "txtPosition")->text(), QStringLiteral("0"));

    {
        // The lock ends before the click: the click waits for the reply, and the responder needs
        // this mutex to give it.
        std::lock_guard lock(mutex);
        sb2 = "1\r";
    }
    QTest::mouseClick(axisButton(*window, 0), Qt::LeftButton);
    QCOMPARE(txtStatus->text(), QStringLiteral("ＣＷリミット検出"));

    {
        std::lock_guard lock(mutex);
        sb2 = "16\r";
    }
    peer.clear();
    QTest::mouseClick(axisButton(*window, 0), Qt::LeftButton);
    // Shows that a full refresh did run, and that the text stayed because SB2 gave nothing to
    // write.
    QCOMPARE(peer.lines(), axisLines(1, { ":SB3?", ":SB1?", ":SB2?", ":Position?" }));
    QCOMPARE(txtStatus->text(), QStringLiteral("ＣＷリミット検出"));
}

void TestMonitor::statusQueryNotWritten_data()
{
    QTest::addColumn<bool>("vanish");
    QTest::newRow("no port at start-up") << false;
    QTest::newRow("the controller vanished") << true;
}

// The status part ends at once with the send error, and the position field is still rewritten,
// with 0 for its failed query.
void TestMonitor::statusQueryNotWritten()
{
    QFETCH(bool, vanish);

    // Answers a position other than 0, so that the 0 expected at the end can only come from the
    // failed query.
    PanelFixture panel([](const QByteArray &line) {
        if (line.endsWith(":Position?"))
            return PeerReply("-1500\r");
        return ControllerPeer::standardReply(line);
    });
    ControllerPeer &peer = panel.peer();
    if (!vanish)
        panel.mapPort(1, QStringLiteral("/nonexistent/ttyQT740"));
    QVERIFY(panel.showWindow());
    QT740Control *window = &panel.window();
    QLineEdit *txtStatus = field(*window, "txtStatus");
    QLineEdit *txtPosition = field(*window, "txtPosition");
    if (vanish) {
        QVERIFY(window->isPortOpen());
        // A refresh that works comes first: it proves that the line was up and fills both fields
        // with texts that the failed one has to replace.
        QTest::mouseClick(axisButton(*window, 0), Qt::LeftButton);
        QCOMPARE(txtStatus->text(), QStringLiteral("停止"));
        QCOMPARE(txtPosition->text(), QStringLiteral("-1500"));
        peer.vanish();
    } else {
        QCOMPARE(panel.messages().texts,
            QList<QString> { QStringLiteral(
                "COM1がありません\n/nonexistent/ttyQT740 というデバイスはありません") });
        txtPosition->setText(kEarlier);
    }
    panel.messages().clear();

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(axisButton(*window, 0), Qt::LeftButton);
    const qint64 took = clock.elapsed();
    QCOMPARE(txtStatus->text(), QStringLiteral("送信エラー発生"));
    QCOMPARE(txtPosition->text(), QStringLiteral("0"));
    // No reply is awaited after a failed write.
    QVERIFY2(took >= 200, qPrintable(QString::number(took)));
    QVERIFY(panel.messages().texts.isEmpty());
    QCOMPARE(window->currentAxis(), qint16(1));
}

void TestMonitor::axisButtons_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("X") << 0;
    QTest::newRow("Y") << 1;
    QTest::newRow("Z") << 2;
    QTest::newRow("U") << 3;
    QTest::newRow("V") << 4;
    QTest::newRow("W") << 5;
}

// Selecting an axis addresses it, and its first query goes out only after the pause.
void TestMonitor::axisButtons()
{
    QFETCH(int, index);
    const int axis = index + 1;

    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> firstQueryAt { -1 };
    PanelFixture panel([&](const QByteArray &line) {
        if (line.endsWith(":SB3?")) {
            // The exchange stores a time only while the value is still -1, so later queries leave
            // the first one's arrival alone. A failed exchange overwrites unset, hence a fresh one
            // for each call.
            qint64 unset = -1;
            firstQueryAt.compare_exchange_strong(unset, clock.elapsed());
        }
        // Each axis has its own position, 3000 for axis 3, so the field shows which axis was
        // really asked.
        if (line == "Axis" + QByteArray::number(axis) + ":Position?")
            return PeerReply(QByteArray::number(axis * 1000) + '\r');
        return ControllerPeer::standardReply(line, 6);
    });
    ControllerPeer &peer = panel.peer();
    QVERIFY(panel.showWindow());
    QT740Control *window = &panel.window();
    if (index != 0) {
        // Start from another axis than the one chosen.
        QTest::mouseClick(axisButton(*window, 0), Qt::LeftButton);
    } else {
        QTest::mouseClick(axisButton(*window, 1), Qt::LeftButton);
    }
    peer.clear();
    // The click on the other axis has already stored a time; without the reset the pause would
    // come out negative.
    firstQueryAt = -1;

    const qint64 clickAt = clock.elapsed();
    QTest::mouseClick(axisButton(*window, index), Qt::LeftButton);
    QCOMPARE(window->currentAxis(), qint16(axis));
    QVERIFY(axisButton(*window, index)->isChecked());
    QCOMPARE(peer.lines(), axisLines(axis, { ":SB3?", ":SB1?", ":Position?" }));
    // Both times come from the same clock. Had no query come, -1 less clickAt would be negative
    // and fail the check.
    const qint64 pause = firstQueryAt - clickAt;
    QVERIFY2(pause >= 200, qPrintable(QString::number(pause)));
    QCOMPARE(field(*window, "txtStatus")->text(), QStringLiteral("停止"));
    QCOMPARE(field(*window, "txtPosition")->text(), QString::number(axis * 1000));
}

// The connection disables axis buttons but leaves the selection alone; the monitor keeps
// addressing the selected axis, and the controller's answer tells the operator about it.
void TestMonitor::disabledAxisStaysAddressed()
{
    std::atomic<int> axes { 6 };
    PanelFixture panel([&](const QByteArray &line) {
        const int count = axes;
        // The character after "Axis" is the axis digit: in "Axis6:SB3?" it is 6, above a count of
        // 2, so that axis is answered as not selectable.
        if (line.startsWith("Axis") && line.size() > 4 && line.at(4) - '0' > count
            && line.endsWith(":SB3?"))
            return PeerReply("0\r");
        return ControllerPeer::standardReply(line, count);
    });
    ControllerPeer &peer = panel.peer();
    QVERIFY(panel.showWindow());
    QT740Control *window = &panel.window();
    QPushButton *w = axisButton(*window, 5);
    QVERIFY(w->isEnabled());
    QTest::mouseClick(w, Qt::LeftButton);
    QCOMPARE(window->currentAxis(), qint16(6));
    QCOMPARE(field(*window, "txtStatus")->text(), QStringLiteral("停止"));

    axes = 2;
    choosePort(*window, 0);
    QVERIFY(panel.messages().texts.isEmpty());
    QVERIFY(!w->isEnabled());
    QVERIFY(w->isChecked());
    QCOMPARE(window->currentAxis(), qint16(6));

    // A disabled button takes no click.
    peer.clear();
    QTest::mouseClick(w, Qt::LeftButton);
    QVERIFY(peer.lines().isEmpty());

    auto *timer = window->findChild<QTimer *>(QStringLiteral("Timer1"));
    QVERIFY(timer);
    // The disabled button can no longer start a refresh, so the timer has to.
    timer->start(100);
    QTRY_VERIFY(peer.lines().contains("Axis6:Position?"));
    timer->stop();
    // More than one refresh may have run by now, so only the first is compared in full and the
    // loop checks the address of the rest.
    QCOMPARE(peer.lines().mid(0, 2), axisLines(6, { ":SB3?", ":Position?" }));
    for (const QByteArray &line : peer.lines())
        QVERIFY2(line.startsWith("Axis6:"), line.constData());
    QCOMPARE(field(*window, "txtStatus")->text(), QStringLiteral("軸選択不可能"));
}

// At 50 ms the timer falls due several times during one refresh; the refreshes then follow one
// another, and nothing is left over to run once the timer stops.
void TestMonitor::ticksDoNotPileUp()
{
    constexpr auto replyDelay = 40ms;
    QElapsedTimer clock;
    clock.start();
    std::mutex mutex;
    QList<qint64> refreshStarts; // arrival of each SB3 query
    PanelFixture panel([&](const QByteArray &line) {
        if (line.endsWith(":SB3?")) {
            std::lock_guard lock(mutex);
            refreshStarts.append(clock.elapsed());
        }
        // The standard content, only later: three exchanges of 40 ms and the pause make a refresh
        // last at least 320 ms, so six ticks of 50 ms fall due within it.
        PeerReply reply = ControllerPeer::standardReply(line);
        reply.delay = replyDelay;
        return reply;
    });
    ControllerPeer &peer = panel.peer();
    QVERIFY(panel.showWindow());
    QT740Control *window = &panel.window();
    auto *timer = window->findChild<QTimer *>(QStringLiteral("Timer1"));
    QVERIFY(timer);
    QVERIFY(!timer->isActive());
    peer.clear();

    const qint64 startedAt = clock.elapsed();
    timer->start(50);
    QTest::qWait(1600);
    timer->stop();
    const qint64 ran = clock.elapsed() - startedAt;
    const qsizetype linesWhileRunning = peer.lines().size();
    QList<qint64> starts;
    {
        std::lock_guard lock(mutex);
        starts = refreshStarts;
    }

    // Each refresh: the pause, then three exchanges of about 40 ms each.
    QVERIFY2(starts.size() >= 3, qPrintable(QString::number(starts.size())));
    // Every refresh includes the 200 ms pause, so a run of 1700 ms allows at most 1700 / 200 + 1 =
    // 9 starts, the 1 being for the refresh under way at the end.
    QVERIFY2(starts.size() <= ran / 200 + 1, qPrintable(QString::number(starts.size())));
    // Three lines for each start: no refresh was cut short when the timer stopped.
    QCOMPARE(linesWhileRunning, starts.size() * 3);
    for (qsizetype i = 1; i < starts.size(); ++i) {
        const qint64 gap = starts.at(i) - starts.at(i - 1);
        // The gap has to be at least 320 ms and less than 720 ms: the lower bound shows that
        // refreshes do not overlap, the upper that the next one follows without a long idle time.
        QVERIFY2(gap >= 200 + 3 * replyDelay.count() && gap < 200 + 3 * replyDelay.count() + 400,
            qPrintable(QString::number(gap)));
    }

    // Longer than two refreshes of 320 ms, so a tick left in the queue would send its queries
    // within this wait.
    QTest::qWait(800);
    QCOMPARE(peer.lines().size(), linesWhileRunning);
    QList<QByteArray> expected;
    for (qsizetype i = 0; i < starts.size(); ++i)
        expected += axisLines(1, { ":SB3?", ":SB1?", ":Position?" });
    QCOMPARE(peer.lines(), expected);
}

QTEST_MAIN(TestMonitor)

#include "tst_monitor.moc"
