#include "holdingprocess.h"
#include "panelfixture.h"
#include "panelinput.h"
#include "portopening.h"
#include "processcpu.h"
#include "serialport.h"
#include "texts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The replies of a four-axis controller at rest, with the position 777 so that a reply taken
// for the wrong query shows.
PeerReply restingReply(const QByteArray &line)
{
    if (line.endsWith(":Position?"))
        return { "777\r" };
    return ControllerPeer::standardReply(line);
}

// The child process of portHeldByAnotherProcess: holds COM1 open until its input closes.
int holdPort(const char *device)
{
    SerialPort port;
    if (!openMappedPort(port, QString::fromLocal8Bit(device)))
        return 2;
    return holdUntilInputCloses();
}

} // namespace

// The panel when the line misbehaves: the controller vanishes, answers garbage or never
// comes to rest, or another program holds the port.
class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void vanishWhileIdle();
    void vanishDuringReplyWait();
    void vanishDuringStepWait();
    void vanishDuringJog();
    void endlessMotionThenStop_data();
    void endlessMotionThenStop();
    void hostileReplies_data();
    void hostileReplies();
    void portHeldByAnotherProcess();

private:
    template <typename T> T *control(const QString &name) { return m_panel->control<T>(name); }
    QString status() { return control<QLineEdit>(QStringLiteral("txtStatus"))->text(); }
    QString position() { return control<QLineEdit>(QStringLiteral("txtPosition"))->text(); }
    QTimer *timer() { return window().findChild<QTimer *>(QStringLiteral("Timer1")); }
    QPushButton *moveButton() { return control<QPushButton>(QStringLiteral("btnMove_0")); }
    void chooseStepStyle();
    // Presses and releases the plus button; in step style the release returns after the wait.
    qint64 pressAndRelease();
    int countOf(const QByteArray &line) { return int(m_panel->peer().lines().count(line)); }
    // Clicks the selected axis button, which refreshes the display; gives how long it took.
    qint64 refreshByClick();
    void expectIdleCpu();
    void expectReconnect();

    ControllerPeer &peer() { return m_panel->peer(); }
    MessageRecorder &messages() { return m_panel->messages(); }
    QT740Control &window() { return m_panel->window(); }

    std::unique_ptr<PanelFixture> m_panel;
};

void TestFaults::init()
{
    m_panel = std::make_unique<PanelFixture>(restingReply);
    QVERIFY(peer().isValid());
    QVERIFY(m_panel->openConnected());
}

void TestFaults::cleanup()
{
    m_panel.reset();
}

qint64 TestFaults::refreshByClick()
{
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(control<QPushButton>(QStringLiteral("optAxis_0")), Qt::LeftButton);
    return timer.elapsed();
}

// Nothing keeps the thread busy once the line is gone: the process stays near idle.
void TestFaults::expectIdleCpu()
{
    const double before = processCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    QTest::qWait(1000);
    const double share = (processCpuSeconds() - before) / (double(timer.elapsed()) / 1000.0);
    QVERIFY2(share < 0.1, qPrintable(QStringLiteral("CPU %1%").arg(100.0 * share)));
}

// Choosing the same port entry again connects once the controller is back.
void TestFaults::expectReconnect()
{
    QVERIFY(peer().restart());
    peer().clear();
    choosePort(window(), 0);
    QCOMPARE(messages().texts, QList<QString>());
    QVERIFY(window().isPortOpen());
    QVERIFY(peer().received().startsWith("*IDN?\rCONTA?\r"));
    refreshByClick();
    QCOMPARE(status(), Texts::stopped);
    QCOMPARE(position(), QStringLiteral("777"));
}

void TestFaults::chooseStepStyle()
{
    auto *button = control<QRadioButton>(QStringLiteral("optMoveStyle_1"));
    QStyleOptionButton option;
    option.initFrom(button);
    const QRect indicator
        = button->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button);
    QTest::mouseClick(button, Qt::LeftButton, {}, indicator.center());
    QVERIFY(button->isChecked());
}

qint64 TestFaults::pressAndRelease()
{
    QTest::mousePress(moveButton(), Qt::LeftButton);
    QElapsedTimer timer;
    timer.start();
    QTest::mouseRelease(moveButton(), Qt::LeftButton);
    return timer.elapsed();
}

void TestFaults::vanishWhileIdle()
{
    peer().vanish();
    // The line is let go as soon as the hang-up is seen, before any exchange.
    QTRY_VERIFY_WITH_TIMEOUT(!window().isPortOpen(), 1000);
    expectIdleCpu();
    // The loss shows at the next exchange, in the status field and without a message box.
    // A send error, not a receive error: no reply was waited for (bench/run gives the time).
    refreshByClick();
    QCOMPARE(status(), Texts::sendError);
    QCOMPARE(position(), QStringLiteral("0"));
    QVERIFY(!window().isPortOpen());
    expectIdleCpu();
    QCOMPARE(messages().texts, QList<QString>());
    expectReconnect();
}

void TestFaults::vanishDuringReplyWait()
{
    // SB3 goes unanswered; the controller vanishes once the query has come, while the panel
    // waits for its reply (the wait runs no events, so the loss comes from another thread).
    m_panel->controller().setResponder([](const QByteArray &line) {
        return line.endsWith(":SB3?") ? PeerReply {} : restingReply(line);
    });
    std::thread unplug([this] {
        if (peer().waitForLines(1, 5000ms))
            peer().vanish();
    });
    refreshByClick();
    unplug.join();
    // The wait ends with the line: the port is let go, which a wait run out would not do.
    QCOMPARE(status(), Texts::receiveError);
    QCOMPARE(position(), QStringLiteral("0"));
    QVERIFY(!window().isPortOpen());
    expectIdleCpu();
    QCOMPARE(messages().texts, QList<QString>());
    m_panel->controller().setResponder(restingReply);
    expectReconnect();
}

void TestFaults::vanishDuringStepWait()
{
    // The axis never comes to rest; the controller vanishes between the third and the fourth
    // poll of the wait.
    m_panel->controller().setResponder([](const QByteArray &line) {
        return line == "MotionAll?" ? PeerReply { "1\r" } : restingReply(line);
    });
    chooseStepStyle();
    bool busyAtLoss = false;
    int pollsAtLoss = 0;
    m_panel->controller().setHook([&](const QByteArray &line, int polls) {
        if (line != "MotionAll?" || polls != 3)
            return;
        onPanelThread([&] {
            busyAtLoss = window().isBusy();
            pollsAtLoss = countOf("MotionAll?");
            peer().vanish();
        });
    });
    pressAndRelease();
    m_panel->controller().setHook({});
    QVERIFY(busyAtLoss);
    QCOMPARE(pollsAtLoss, 3);
    // The wait ends at the first exchange after the loss: no poll follows it.
    QCOMPARE(countOf("MotionAll?"), pollsAtLoss);
    QVERIFY(!window().isBusy());
    QVERIFY(!timer()->isActive());
    QVERIFY(moveButton()->isEnabled());
    QVERIFY(control<QPushButton>(QStringLiteral("btnClose"))->isEnabled());
    QCOMPARE(status(), Texts::sendError);
    QVERIFY(!window().isPortOpen());
    expectIdleCpu();
    QCOMPARE(messages().texts, QList<QString>());
    m_panel->controller().setResponder(restingReply);
    expectReconnect();
}

void TestFaults::vanishDuringJog()
{
    QTest::mousePress(moveButton(), Qt::LeftButton);
    QVERIFY(peer().waitForLines(1, 2000ms));
    QVERIFY(peer().lines().first().endsWith(":GO CWJ"));
    QVERIFY(timer()->isActive());
    QTRY_VERIFY(countOf("Axis1:Position?") >= 1); // the monitor refreshes during the jog
    peer().vanish();
    QTRY_COMPARE(status(), Texts::sendError);
    // The ticks go on against a closed port without spinning.
    expectIdleCpu();
    QTest::mouseRelease(moveButton(), Qt::LeftButton);
    // A tick due at the release runs first; then the stop ends its wait at once.
    QVERIFY(window().isStopSet());
    QVERIFY(!timer()->isActive());
    QCOMPARE(status(), Texts::sendError);
    expectIdleCpu();
    QCOMPARE(messages().texts, QList<QString>());
    expectReconnect();
}

void TestFaults::endlessMotionThenStop_data()
{
    QTest::addColumn<QByteArray>("motion");
    QTest::addColumn<bool>("restsAfterStop");
    QTest::newRow("reports 1, rests after the stop") << QByteArray("1\r") << true;
    QTest::newRow("reports 0.4, rests after the stop") << QByteArray("0.4\r") << true;
    QTest::newRow("reports beyond 64 bits, rests after the stop")
        << QByteArray("123456789012345678901234567890\r") << true;
    QTest::newRow("reports 1E999, rests after the stop") << QByteArray("1E999\r") << true;
    QTest::newRow("ignores the stop, then vanishes") << QByteArray("1\r") << false;
}

void TestFaults::endlessMotionThenStop()
{
    QFETCH(QByteArray, motion);
    QFETCH(bool, restsAfterStop);
    // The peer's thread answers; the flag lives as long as the responder holding it.
    const auto stopped = std::make_shared<std::atomic<bool>>(false);
    m_panel->controller().setResponder([stopped, motion, restsAfterStop](const QByteArray &line) {
        if (line == "Stop 0")
            *stopped = true;
        if (line == "MotionAll?")
            return PeerReply { *stopped && restsAfterStop ? QByteArray("0\r") : motion };
        return restingReply(line);
    });
    chooseStepStyle();
    // The stop comes after the fourth poll of the step wait; a controller that ignores it
    // vanishes after the second poll of the stop's own wait, the sixth in all.
    constexpr int kPollsBeforeStop = 4;
    int pollsBeforeStop = 0;
    bool busyBeforeStop = false;
    bool stopClicked = false;
    m_panel->controller().setHook([&](const QByteArray &line, int polls) {
        if (line != "MotionAll?")
            return;
        if (polls == kPollsBeforeStop) {
            onPanelThread([&] {
                pollsBeforeStop = countOf("MotionAll?");
                busyBeforeStop = window().isBusy();
                stopClicked = true;
                QTest::mouseClick(control<QPushButton>(QStringLiteral("btnStop")), Qt::LeftButton);
            });
        }
        if (!restsAfterStop && polls == kPollsBeforeStop + 2)
            onPanelThread([this] { peer().vanish(); });
    });
    pressAndRelease();
    m_panel->controller().setHook({});
    QVERIFY(busyBeforeStop);
    // The wait kept polling until the stop.
    QCOMPARE(pollsBeforeStop, kPollsBeforeStop);
    QVERIFY(stopClicked);
    QVERIFY(!window().isBusy());
    QVERIFY(window().isStopSet());
    QVERIFY(!timer()->isActive());
    QVERIFY(moveButton()->isEnabled());
    QCOMPARE(countOf("Stop 0"), 1);
    QCOMPARE(messages().texts, QList<QString>());
    if (restsAfterStop) {
        // One poll after the stop sees the rest; the interrupted wait polls no more.
        const QList<QByteArray> lines = peer().lines();
        const QList<QByteArray> afterStop = lines.mid(lines.indexOf("Stop 0"));
        QCOMPARE(int(afterStop.count("MotionAll?")), 1);
        QCOMPARE(status(), Texts::stopped);
        QVERIFY(window().isPortOpen());
        expectIdleCpu();
    } else {
        QCOMPARE(status(), Texts::sendError);
        expectIdleCpu();
        m_panel->controller().setResponder(restingReply);
        expectReconnect();
    }
}

void TestFaults::hostileReplies_data()
{
    // The reply each query gets; an empty one keeps the resting reply.
    QTest::addColumn<QByteArray>("sb3");
    QTest::addColumn<QByteArray>("sb1");
    QTest::addColumn<QByteArray>("positionReply");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("minMs");
    const QByteArray resting;
    QByteArray binary;
    for (int i = 0; binary.size() < 65536; ++i) {
        if (char(i * 7) != '\r')
            binary.append(char(i * 7));
    }
    QTest::newRow("binary bytes as SB3")
        << QByteArray("\x80\xff\x1b[2J\x07\r") << resting << resting << Texts::axisNotSelectable
        << QStringLiteral("777") << 200;
    QTest::newRow("NUL bytes before SB3's number") << QByteArray("\0\0"
                                                                 "1\r",
        4) << resting << resting << Texts::axisNotSelectable
                                                   << QStringLiteral("777") << 200;
    QTest::newRow("NUL after SB1's number") << resting << QByteArray("64\0\r", 4) << resting
                                            << Texts::moving << QStringLiteral("777") << 200;
    QTest::newRow("CR alone as SB3") << QByteArray("\r") << resting << resting
                                     << Texts::axisNotSelectable << QStringLiteral("777") << 200;
    QTest::newRow("CR alone as the position")
        << resting << resting << QByteArray("\r") << Texts::stopped << QStringLiteral("0") << 200;
    QTest::newRow("line feed before the CR is ignored")
        << QByteArray("1\n\r") << resting << resting << Texts::stopped << QStringLiteral("777")
        << 200;
    QTest::newRow("64 KiB of digits without a CR as SB3")
        << QByteArray(65536, '7') << resting << resting << Texts::receiveError
        << QStringLiteral("777") << 1200;
    QTest::newRow("64 KiB of binary without a CR as SB1")
        << resting << binary << resting << Texts::receiveError << QStringLiteral("777") << 1200;
    QTest::newRow("64 KiB of digits and a CR as the position")
        << resting << resting << QByteArray(65536, '1') + '\r' << Texts::stopped
        << QStringLiteral("2147483647") << 200;
    QTest::newRow("position beyond 64 bits")
        << resting << resting << QByteArray("123456789012345678901234567890\r") << Texts::stopped
        << QStringLiteral("2147483647") << 200;
    QTest::newRow("negative position beyond 32 bits")
        << resting << resting << QByteArray("-4294967296\r") << Texts::stopped
        << QStringLiteral("-2147483648") << 200;
    QTest::newRow("position 1E999") << resting << resting << QByteArray("1E999\r") << Texts::stopped
                                    << QStringLiteral("2147483647") << 200;
}

void TestFaults::hostileReplies()
{
    QFETCH(QByteArray, sb3);
    QFETCH(QByteArray, sb1);
    QFETCH(QByteArray, positionReply);
    QFETCH(QString, status);
    QFETCH(QString, shown);
    QFETCH(int, minMs);
    m_panel->controller().setResponder([=](const QByteArray &line) {
        if (line.endsWith(":SB3?") && !sb3.isEmpty())
            return PeerReply { sb3 };
        if (line.endsWith(":SB1?") && !sb1.isEmpty())
            return PeerReply { sb1 };
        if (line.endsWith(":Position?") && !positionReply.isEmpty())
            return PeerReply { positionReply };
        return restingReply(line);
    });
    const qint64 elapsed = refreshByClick();
    // Only a lower bound: a busy machine may take longer, never less.
    QVERIFY2(elapsed >= minMs, QByteArray::number(elapsed));
    QCOMPARE(this->status(), status);
    QCOMPARE(position(), shown);
    QCOMPARE(messages().texts, QList<QString>());
    QVERIFY(window().isPortOpen());

    // Whatever the reply left behind, the next refresh pairs each query with its own reply.
    m_panel->controller().setResponder(restingReply);
    refreshByClick();
    QCOMPARE(this->status(), Texts::stopped);
    QCOMPARE(position(), QStringLiteral("777"));
    expectIdleCpu();
}

void TestFaults::portHeldByAnotherProcess()
{
    m_panel->destroyWindow(); // lets the port go
    HoldingProcess holder;
    QVERIFY(holder.start({ QStringLiteral("--hold"), peer().devicePath() }));

    peer().clear();
    QVERIFY(m_panel->showWindow());
    // The box says who holds the port, not only that it did not open.
    QCOMPARE(messages().texts,
        QList<QString> {
            QStringLiteral("COM1がありません\n%1 は他のプログラム（PID %2）が使用中です")
                .arg(peer().devicePath())
                .arg(holder.pid()) });
    QCOMPARE(messages().windowShown, QList<bool> { false });
    QVERIFY(!window().isPortOpen());
    QCOMPARE(peer().received(), QByteArray()); // nothing went out beside the holder's line

    QCOMPARE(holder.release(), 0);
    messages().clear();
    choosePort(window(), 0);
    QCOMPARE(messages().texts, QList<QString>());
    QVERIFY(window().isPortOpen());
    QVERIFY(peer().received().startsWith("*IDN?\rCONTA?\r"));
}

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--hold") == 0)
        return holdPort(argv[2]);
    QApplication app(argc, argv);
    TestFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults.moc"
