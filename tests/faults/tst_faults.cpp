#include "messagerecorder.h"
#include "panelinput.h"
#include "processcpu.h"
#include "ptypeer.h"
#include "qt740control.h"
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
    qputenv("QT740_COM1", device);
    SerialPort port;
    port.setPortNumber(1);
    port.setLineFormat(QStringLiteral("38400,N,8,1"));
    port.setRtsCtsFlowControl();
    if (!port.open())
        return 2;
    std::printf("held\n");
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) { }
    return 0;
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
    template <typename T> T *control(const QString &name) { return m_window->findChild<T *>(name); }
    QString status() { return control<QLineEdit>(QStringLiteral("txtStatus"))->text(); }
    QString position() { return control<QLineEdit>(QStringLiteral("txtPosition"))->text(); }
    QTimer *timer() { return m_window->findChild<QTimer *>(QStringLiteral("Timer1")); }
    QPushButton *moveButton() { return control<QPushButton>(QStringLiteral("btnMove_0")); }
    void chooseStepStyle();
    // Presses and releases the plus button; in step style the release returns after the wait.
    qint64 pressAndRelease();
    int countOf(const QByteArray &line) { return int(m_peer->lines().count(line)); }
    // Clicks the selected axis button, which refreshes the display; gives how long it took.
    qint64 refreshByClick();
    void openWindow();
    void expectIdleCpu();
    void expectReconnect();

    std::unique_ptr<ControllerPeer> m_peer;
    std::unique_ptr<MessageRecorder> m_messages;
    std::unique_ptr<QT740Control> m_window;
};

void TestFaults::init()
{
    m_peer = std::make_unique<ControllerPeer>(restingReply);
    QVERIFY(m_peer->isValid());
    qputenv("QT740_COM1", m_peer->devicePath().toLocal8Bit());
    m_messages = std::make_unique<MessageRecorder>();
    openWindow();
}

// Opens the window on COM1 as mapped now, connected and with no message.
void TestFaults::openWindow()
{
    m_window = std::make_unique<QT740Control>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY(m_window->isPortOpen());
    QCOMPARE(m_messages->texts, QList<QString>());
    m_peer->clear();
}

void TestFaults::cleanup()
{
    m_window.reset();
    m_messages.reset();
    m_peer.reset();
    qunsetenv("QT740_COM1");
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
    QVERIFY(m_peer->restart());
    m_peer->clear();
    choosePort(*m_window, 0);
    QCOMPARE(m_messages->texts, QList<QString>());
    QVERIFY(m_window->isPortOpen());
    QVERIFY(m_peer->received().startsWith("*IDN?\rCONTA?\r"));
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
    m_peer->vanish();
    // The line is let go as soon as the hang-up is seen, before any exchange.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isPortOpen(), 1000);
    expectIdleCpu();
    // The loss shows at the next exchange, in the status field and without a message box.
    const qint64 elapsed = refreshByClick();
    QVERIFY2(elapsed < 700, QByteArray::number(elapsed));
    QCOMPARE(status(), Texts::sendError);
    QCOMPARE(position(), QStringLiteral("0"));
    QVERIFY(!m_window->isPortOpen());
    expectIdleCpu();
    QCOMPARE(m_messages->texts, QList<QString>());
    expectReconnect();
}

void TestFaults::vanishDuringReplyWait()
{
    // SB3 goes unanswered; the controller vanishes while the panel waits for it.
    m_peer->setResponder([](const QByteArray &line) {
        return line.endsWith(":SB3?") ? PeerReply {} : restingReply(line);
    });
    std::thread unplug([this] {
        m_peer->waitForLines(1, 2000ms);
        std::this_thread::sleep_for(300ms);
        m_peer->vanish();
    });
    const qint64 elapsed = refreshByClick();
    unplug.join();
    // The wait ends with the line, well before its second has run out.
    QVERIFY2(elapsed < 200 + 300 + 400, QByteArray::number(elapsed));
    QCOMPARE(status(), Texts::receiveError);
    QCOMPARE(position(), QStringLiteral("0"));
    QVERIFY(!m_window->isPortOpen());
    expectIdleCpu();
    QCOMPARE(m_messages->texts, QList<QString>());
    m_peer->setResponder(restingReply);
    expectReconnect();
}

void TestFaults::vanishDuringStepWait()
{
    // The axis never comes to rest; the controller vanishes while the panel waits for it.
    m_peer->setResponder([](const QByteArray &line) {
        return line == "MotionAll?" ? PeerReply { "1\r" } : restingReply(line);
    });
    chooseStepStyle();
    bool busyAtLoss = false;
    int pollsAtLoss = 0;
    QTimer::singleShot(700, this, [&] {
        busyAtLoss = m_window->isBusy();
        pollsAtLoss = countOf("MotionAll?");
        m_peer->vanish();
    });
    const qint64 elapsed = pressAndRelease();
    QVERIFY(busyAtLoss);
    QVERIFY2(pollsAtLoss >= 1, QByteArray::number(pollsAtLoss));
    // The wait ends at the first exchange after the loss; a tick and the last refresh may
    // come first.
    QVERIFY2(elapsed < 700 + 800, QByteArray::number(elapsed));
    QVERIFY(!m_window->isBusy());
    QVERIFY(!timer()->isActive());
    QVERIFY(moveButton()->isEnabled());
    QVERIFY(control<QPushButton>(QStringLiteral("btnClose"))->isEnabled());
    QCOMPARE(status(), Texts::sendError);
    QVERIFY(!m_window->isPortOpen());
    expectIdleCpu();
    QCOMPARE(m_messages->texts, QList<QString>());
    m_peer->setResponder(restingReply);
    expectReconnect();
}

void TestFaults::vanishDuringJog()
{
    QTest::mousePress(moveButton(), Qt::LeftButton);
    QVERIFY(m_peer->waitForLines(1, 2000ms));
    QVERIFY(m_peer->lines().first().endsWith(":GO CWJ"));
    QVERIFY(timer()->isActive());
    QTRY_VERIFY(countOf("Axis1:Position?") >= 1); // the monitor refreshes during the jog
    m_peer->vanish();
    QTRY_COMPARE(status(), Texts::sendError);
    // The ticks go on against a closed port without spinning.
    expectIdleCpu();
    QElapsedTimer released;
    released.start();
    QTest::mouseRelease(moveButton(), Qt::LeftButton);
    // A tick due at the release runs first; then the stop ends its wait at once.
    QVERIFY2(released.elapsed() < 900, QByteArray::number(released.elapsed()));
    QVERIFY(m_window->isStopSet());
    QVERIFY(!timer()->isActive());
    QCOMPARE(status(), Texts::sendError);
    expectIdleCpu();
    QCOMPARE(m_messages->texts, QList<QString>());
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
    m_peer->setResponder([stopped, motion, restsAfterStop](const QByteArray &line) {
        if (line == "Stop 0")
            *stopped = true;
        if (line == "MotionAll?")
            return PeerReply { *stopped && restsAfterStop ? QByteArray("0\r") : motion };
        return restingReply(line);
    });
    chooseStepStyle();
    int pollsBeforeStop = 0;
    bool busyBeforeStop = false;
    QTimer::singleShot(1500, this, [&] {
        pollsBeforeStop = countOf("MotionAll?");
        busyBeforeStop = m_window->isBusy();
        if (!restsAfterStop)
            QTimer::singleShot(1000, this, [this] { m_peer->vanish(); });
        QTest::mouseClick(control<QPushButton>(QStringLiteral("btnStop")), Qt::LeftButton);
    });
    const qint64 elapsed = pressAndRelease();
    QVERIFY(busyBeforeStop);
    // The wait kept polling until the stop, a second and a half of it.
    QVERIFY2(pollsBeforeStop >= 3, QByteArray::number(pollsBeforeStop));
    QVERIFY2(elapsed < 1500 + (restsAfterStop ? 0 : 1000) + 1500, QByteArray::number(elapsed));
    QVERIFY(!m_window->isBusy());
    QVERIFY(m_window->isStopSet());
    QVERIFY(!timer()->isActive());
    QVERIFY(moveButton()->isEnabled());
    QCOMPARE(countOf("Stop 0"), 1);
    QCOMPARE(m_messages->texts, QList<QString>());
    if (restsAfterStop) {
        // One poll after the stop sees the rest; the interrupted wait polls no more.
        const QList<QByteArray> lines = m_peer->lines();
        const QList<QByteArray> afterStop = lines.mid(lines.indexOf("Stop 0"));
        QCOMPARE(int(afterStop.count("MotionAll?")), 1);
        QCOMPARE(status(), Texts::stopped);
        QVERIFY(m_window->isPortOpen());
        expectIdleCpu();
    } else {
        QCOMPARE(status(), Texts::sendError);
        expectIdleCpu();
        m_peer->setResponder(restingReply);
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
    QTest::addColumn<int>("maxMs");
    const QByteArray resting;
    QByteArray binary;
    for (int i = 0; binary.size() < 65536; ++i) {
        if (char(i * 7) != '\r')
            binary.append(char(i * 7));
    }
    QTest::newRow("binary bytes as SB3")
        << QByteArray("\x80\xff\x1b[2J\x07\r") << resting << resting << Texts::axisNotSelectable
        << QStringLiteral("777") << 200 << 900;
    QTest::newRow("NUL bytes before SB3's number") << QByteArray("\0\0"
                                                                 "1\r",
        4) << resting << resting << Texts::axisNotSelectable
                                                   << QStringLiteral("777") << 200 << 900;
    QTest::newRow("NUL after SB1's number") << resting << QByteArray("64\0\r", 4) << resting
                                            << Texts::moving << QStringLiteral("777") << 200 << 900;
    QTest::newRow("CR alone as SB3")
        << QByteArray("\r") << resting << resting << Texts::axisNotSelectable
        << QStringLiteral("777") << 200 << 900;
    QTest::newRow("CR alone as the position")
        << resting << resting << QByteArray("\r") << Texts::stopped << QStringLiteral("0") << 200
        << 900;
    QTest::newRow("line feed before the CR is ignored")
        << QByteArray("1\n\r") << resting << resting << Texts::stopped << QStringLiteral("777")
        << 200 << 900;
    QTest::newRow("64 KiB of digits without a CR as SB3")
        << QByteArray(65536, '7') << resting << resting << Texts::receiveError
        << QStringLiteral("777") << 1200 << 2100;
    QTest::newRow("64 KiB of binary without a CR as SB1")
        << resting << binary << resting << Texts::receiveError << QStringLiteral("777") << 1200
        << 2100;
    QTest::newRow("64 KiB of digits and a CR as the position")
        << resting << resting << QByteArray(65536, '1') + '\r' << Texts::stopped
        << QStringLiteral("2147483647") << 200 << 1100;
    QTest::newRow("position beyond 64 bits")
        << resting << resting << QByteArray("123456789012345678901234567890\r") << Texts::stopped
        << QStringLiteral("2147483647") << 200 << 900;
    QTest::newRow("negative position beyond 32 bits")
        << resting << resting << QByteArray("-4294967296\r") << Texts::stopped
        << QStringLiteral("-2147483648") << 200 << 900;
    QTest::newRow("position 1E999") << resting << resting << QByteArray("1E999\r") << Texts::stopped
                                    << QStringLiteral("2147483647") << 200 << 900;
}

void TestFaults::hostileReplies()
{
    QFETCH(QByteArray, sb3);
    QFETCH(QByteArray, sb1);
    QFETCH(QByteArray, positionReply);
    QFETCH(QString, status);
    QFETCH(QString, shown);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    m_peer->setResponder([=](const QByteArray &line) {
        if (line.endsWith(":SB3?") && !sb3.isEmpty())
            return PeerReply { sb3 };
        if (line.endsWith(":SB1?") && !sb1.isEmpty())
            return PeerReply { sb1 };
        if (line.endsWith(":Position?") && !positionReply.isEmpty())
            return PeerReply { positionReply };
        return restingReply(line);
    });
    const qint64 elapsed = refreshByClick();
    QVERIFY2(elapsed >= minMs && elapsed <= maxMs, QByteArray::number(elapsed));
    QCOMPARE(this->status(), status);
    QCOMPARE(position(), shown);
    QCOMPARE(m_messages->texts, QList<QString>());
    QVERIFY(m_window->isPortOpen());

    // Whatever the reply left behind, the next refresh pairs each query with its own reply.
    m_peer->setResponder(restingReply);
    refreshByClick();
    QCOMPARE(this->status(), Texts::stopped);
    QCOMPARE(position(), QStringLiteral("777"));
    expectIdleCpu();
}

void TestFaults::portHeldByAnotherProcess()
{
    m_window.reset(); // lets the port go
    QProcess holder;
    holder.setProgram(QCoreApplication::applicationFilePath());
    holder.setArguments({ QStringLiteral("--hold"), m_peer->devicePath() });
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start();
    QVERIFY(holder.waitForStarted());
    QByteArray out;
    while (!out.contains("held\n") && holder.waitForReadyRead(10000))
        out += holder.readAllStandardOutput();
    QCOMPARE(out, QByteArray("held\n"));

    m_peer->clear();
    m_window = std::make_unique<QT740Control>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(m_messages->texts, QList<QString> { QStringLiteral("COM1がありません") });
    QCOMPARE(m_messages->windowShown, QList<bool> { false });
    QVERIFY(!m_window->isPortOpen());
    QCOMPARE(m_peer->received(), QByteArray()); // nothing went out beside the holder's line

    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(holder.exitCode(), 0);
    m_messages->clear();
    choosePort(*m_window, 0);
    QCOMPARE(m_messages->texts, QList<QString>());
    QVERIFY(m_window->isPortOpen());
    QVERIFY(m_peer->received().startsWith("*IDN?\rCONTA?\r"));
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
