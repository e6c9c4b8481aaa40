/*
 * Connects the panel's window to an emulated controller and checks what follows: the message, the
 * enabled axis buttons, the open port and the bytes sent. The window connects while it is being
 * constructed, so a test sets replies and port mappings before createWindow() and reads the
 * results after it; later connections go through choosePort(). The one failure that ends the whole
 * program is run in a second copy of this executable, which main() hands to runChild() and whose
 * output and exit code are judged.
 */
#include "fakedevice.h"
#include "messagerecorder.h"
#include "panelfixture.h"
#include "panelinput.h"
#include "qt740control.h"
#include "serialport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

class TestWindowConnection : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void wireBytes();
    void missingPortAtStartup();
    void disabledAxisStaysSelected();
    void portSwitchClosesTheOldPortFirst();
    void sameEntryAgainReconnectsAfterTheControllerCameBack();
    void identityNotWrittenEndsTheProgram_data();
    void identityNotWrittenEndsTheProgram();
    void closingClosesThePort();
};

void TestWindowConnection::outcomes_data()
{
    QTest::addColumn<QByteArray>("identity"); // empty: no reply at all
    QTest::addColumn<QByteArray>("count"); // empty: no reply to the count query
    QTest::addColumn<QString>("message"); // empty: none
    // One bit for each axis button, the first axis lowest: 2 axes give 0x03, 4 give 0x0f and all
    // six 0x3f.
    QTest::addColumn<int>("axes");
    QTest::addColumn<bool>("open");

    const QByteArray qt740("KORVEN,QT740,0,1.00\r");
    QTest::newRow("QT740, 2 axes") << qt740 << QByteArray("2\r") << QString() << 0x03 << true;
    // The identity is accepted without the fourth field that the other rows carry.
    QTest::newRow("QT750, 6 axes")
        << QByteArray("KORVEN,QT750,0\r") << QByteArray("6\r") << QString() << 0x3f << true;
    QTest::newRow("8 axes enable all six")
        << qt740 << QByteArray("8\r") << QString() << 0x3f << true;
    QTest::newRow("0 axes") << qt740 << QByteArray("0\r") << QString() << 0 << true;
    QTest::newRow("-1 axes") << qt740 << QByteArray("-1\r") << QString() << 0 << true;
    // A half goes to the even neighbour. Together with the next row this rules out rounding up,
    // which would give 3 here, and cutting off, which would give 3 there.
    QTest::newRow("2.5 rounds to 2") << qt740 << QByteArray("2.5\r") << QString() << 0x03 << true;
    QTest::newRow("3.5 rounds to 4") << qt740 << QByteArray("3.5\r") << QString() << 0x0f << true;
    // A count that cannot be read, like one that never comes, leaves no axis enabled but keeps the
    // port open without a message.
    QTest::newRow("count without a number")
        << qt740 << QByteArray("abc\r") << QString() << 0 << true;
    QTest::newRow("no count reply") << qt740 << QByteArray() << QString() << 0 << true;
    QTest::newRow("1E9 clamps to all six")
        << qt740 << QByteArray("1E9\r") << QString() << 0x3f << true;
    QTest::newRow("-1E9 clamps to none") << qt740 << QByteArray("-1E9\r") << QString() << 0 << true;
    // Too large even for a double, unlike 1E9, and still held to six axes.
    QTest::newRow("1E999 clamps to all six")
        << qt740 << QByteArray("1E999\r") << QString() << 0x3f << true;
    // The maker's name must match in case. The count of 4 on offer has no effect: after a refused
    // identity all six axes stay enabled, not 0x0f, and the port is closed.
    QTest::newRow("lower-case maker")
        << QByteArray("korven,QT740,0\r") << QByteArray("4\r")
        << QStringLiteral("COM1にQT740/QT750コントローラ以外の機器が接続されています") << 0x3f
        << false;
    // The right beginning, but it ends before the digits of the model.
    QTest::newRow("nine characters and CR")
        << QByteArray("KORVEN,QT\r") << QByteArray("4\r")
        << QStringLiteral("COM1にQT740/QT750コントローラ以外の機器が接続されています") << 0x3f
        << false;
    QTest::newRow("another family")
        << QByteArray("KORVEN,QT640\r") << QByteArray("4\r")
        << QStringLiteral("COM1にQT740/QT750コントローラ以外の機器が接続されています") << 0x3f
        << false;
    // Silence has a message of its own, different from the one for a foreign device.
    QTest::newRow("silent device")
        << QByteArray() << QByteArray()
        << QStringLiteral("コントローラがCOM1に接続されていません。") << 0x3f << false;
}

void TestWindowConnection::outcomes()
{
    QFETCH(QByteArray, identity);
    QFETCH(QByteArray, count);
    QFETCH(QString, message);
    QFETCH(int, axes);
    QFETCH(bool, open);

    // Answers the two connection queries from the row. The row's values are captured by copy, so
    // the responder does not depend on this function's locals.
    PanelFixture panel([=](const QByteArray &line) {
        if (line == "*IDN?")
            return PeerReply(identity);
        if (line == "CONTA?")
            return PeerReply(count);
        return PeerReply();
    });
    QVERIFY(panel.peer().isValid());
    MessageRecorder &messages = panel.messages();
    QT740Control &window = panel.createWindow();

    QCOMPARE(messages.texts, message.isEmpty() ? QList<QString>() : QList<QString> { message });
    // The message comes during construction, so the window is not yet visible.
    QCOMPARE(messages.windowShown, message.isEmpty() ? QList<bool>() : QList<bool> { false });
    QCOMPARE(enabledAxes(window), axes);
    QCOMPARE(window.isPortOpen(), open);
    // The port and axis selections stay at 1 even where the connection failed.
    QCOMPARE(window.currentPort(), qint16(1));
    QCOMPARE(window.currentAxis(), qint16(1));
    // Every operator control is usable again after the connection, whatever its outcome.
    QVERIFY(window.findChild<QComboBox *>(QStringLiteral("cmbPort"))->isEnabled());
    QVERIFY(window.findChild<QPushButton *>(QStringLiteral("btnSetPosition"))->isEnabled());
}

void TestWindowConnection::wireBytes()
{
    PanelFixture panel;
    ControllerPeer &peer = panel.peer();
    MessageRecorder &messages = panel.messages();
    QT740Control &window = panel.createWindow();
    QVERIFY(messages.texts.isEmpty());
    // Identity first, then the axis count, each sent once and nothing else.
    QCOMPARE(peer.received(), QByteArray("*IDN?\rCONTA?\r"));
    QCOMPARE(enabledAxes(window), 0x0f);
}

void TestWindowConnection::missingPortAtStartup()
{
    PanelFixture panel;
    // Has to precede createWindow(), which already tries to open COM1.
    panel.mapPort(1, QStringLiteral("/nonexistent/ttyQT740"));
    MessageRecorder &messages = panel.messages();
    QT740Control &window = panel.createWindow();
    QCOMPARE(messages.texts,
        QList<QString> {
            QStringLiteral("COM1がありません\n/nonexistent/ttyQT740 というデバイスはありません") });
    QCOMPARE(messages.windowShown, QList<bool> { false });
    QVERIFY(!window.isPortOpen());
    // No count was received, so no axis has been disabled.
    QCOMPARE(enabledAxes(window), 0x3f);

    // COM16 missing too, chosen from the list.
    panel.mapPort(16, QStringLiteral("/nonexistent/ttyQT740-16"));
    QVERIFY(panel.showWindow());
    messages.clear();
    // The list index is one less than the port number: 15 chooses COM16.
    choosePort(window, 15);
    QCOMPARE(messages.texts,
        QList<QString> { QStringLiteral(
            "COM16がありません\n/nonexistent/ttyQT740-16 というデバイスはありません") });
    QCOMPARE(messages.windowShown, QList<bool> { true });
    QCOMPARE(window.currentPort(), qint16(16));
    QVERIFY(!window.isPortOpen());
}

void TestWindowConnection::disabledAxisStaysSelected()
{
    PanelFixture panel;
    MessageRecorder &messages = panel.messages();
    QT740Control &window = panel.createWindow();
    QVERIFY(panel.showWindow());
    // The button names count from 0 and currentAxis() from 1, so optAxis_3 is axis 4.
    auto *w = window.findChild<QPushButton *>(QStringLiteral("optAxis_3"));
    QTest::mouseClick(w, Qt::LeftButton);
    QCOMPARE(window.currentAxis(), qint16(4));

    // The window learns of the smaller count only when it connects again, so the entry already
    // selected, COM1, is chosen once more.
    panel.controller().setResponder(
        [](const QByteArray &line) { return ControllerPeer::standardReply(line, 2); });
    choosePort(window, 0);
    QVERIFY(messages.texts.isEmpty());
    QCOMPARE(enabledAxes(window), 0x03);
    // The selection is not moved to an enabled axis: the button stays checked though disabled, and
    // axis 4 stays current.
    QVERIFY(w->isChecked());
    QVERIFY(!w->isEnabled());
    QCOMPARE(window.currentAxis(), qint16(4));
}

void TestWindowConnection::portSwitchClosesTheOldPortFirst()
{
    PanelFixture panel;
    panel.mapPort(2, QStringLiteral("/nonexistent/ttyQT740-2"));
    MessageRecorder &messages = panel.messages();
    QT740Control &window = panel.createWindow();
    QVERIFY(window.isPortOpen());
    QVERIFY(panel.showWindow());

    // While the box for COM2 is up, the first port must already be free again.
    std::optional<bool> firstFreeDuringMessage;
    // Runs inside choosePort(), at the moment the message is given, and tries to open COM1 itself.
    // The optional stays empty if no message came, which the comparison below tells from a port
    // still in use.
    messages.onShown = [&](const QString &) {
        SerialPort probe;
        probe.setPortNumber(1);
        firstFreeDuringMessage = probe.open();
    };
    choosePort(window, 1);
    QCOMPARE(messages.texts,
        QList<QString> { QStringLiteral(
            "COM2がありません\n/nonexistent/ttyQT740-2 というデバイスはありません") });
    QCOMPARE(firstFreeDuringMessage, std::optional<bool>(true));
    QVERIFY(!window.isPortOpen());
    QCOMPARE(window.currentPort(), qint16(2));
}

void TestWindowConnection::sameEntryAgainReconnectsAfterTheControllerCameBack()
{
    PanelFixture panel;
    ControllerPeer &peer = panel.peer();
    MessageRecorder &messages = panel.messages();
    QT740Control &window = panel.createWindow();
    QVERIFY(panel.showWindow());
    QVERIFY(window.isPortOpen());

    peer.vanish();
    QVERIFY(peer.restart());
    // Drops the bytes of the first connection, so that the comparison below sees the second one
    // alone.
    peer.clear();
    // The index does not change here, so choosing the same entry has to be enough to connect
    // again.
    choosePort(window, 0);
    QVERIFY(messages.texts.isEmpty());
    QVERIFY(window.isPortOpen());
    QCOMPARE(peer.received(), QByteArray("*IDN?\rCONTA?\r"));
    QCOMPARE(enabledAxes(window), 0x0f);
}

void TestWindowConnection::identityNotWrittenEndsTheProgram_data()
{
    QTest::addColumn<QString>("mode");
    // The mode is handed to the child as its second argument and selects the branch in runChild().
    QTest::newRow("at start-up, before the window") << "startup";
    QTest::newRow("choosing a port later") << "later";
}

// The program must end at once: run it in a child process of this test.
void TestWindowConnection::identityNotWrittenEndsTheProgram()
{
    QFETCH(QString, mode);
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({ QStringLiteral("--child"), mode });
    child.start();
    QVERIFY(child.waitForFinished(20000));
    const QByteArray out = child.readAllStandardOutput();
    // The program must end by itself with code 1; a crash would not count as a normal exit.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 1);
    const QByteArray shown = mode == QLatin1String("startup") ? "hidden" : "shown";
    // The whole output is compared, so a further line such as "the program went on" fails the
    // test.
    QCOMPARE(out, QByteArray("message " + shown + " 送信に失敗しました\n"));
}

void TestWindowConnection::closingClosesThePort()
{
    PanelFixture panel;
    QT740Control &window = panel.createWindow();
    QVERIFY(panel.showWindow());
    QVERIFY(window.isPortOpen());
    QVERIFY(window.close());
    QVERIFY(!window.isPortOpen());
    // Opening COM1 from outside shows that the device itself was released, beyond what the window
    // reports.
    SerialPort probe;
    probe.setPortNumber(1);
    QVERIFY(probe.open());
}

namespace {

// The child side of identityNotWrittenEndsTheProgram: a window whose Identity query cannot be
// written. Anything printed after the message would mean the program went on.
int runChild(int argc, char *argv[])
{
    QApplication app(argc, argv);
    FakeDeviceScheme fake;
    // main() has checked that this argument exists.
    const QString mode = QString::fromLocal8Bit(argv[2]);
    MessageBox::setHook([](QWidget *parent, const QString &text) {
        const bool shown = parent && parent->window()->isVisible();
        std::printf("message %s %s\n", shown ? "shown" : "hidden", text.toUtf8().constData());
        // Standard output is a pipe here and therefore buffered; flushing hands the line over
        // before the program ends.
        std::fflush(stdout);
    });
    if (mode == QLatin1String("startup")) {
        qputenv("QT740_COM1", "fake:nowrite");
        // The constructor is expected to end the process. If it returns, both the extra line and
        // the exit code 0 give it away.
        QT740Control window;
        std::printf("the program went on\n");
        return 0;
    }
    // COM1 is missing, which the window survives with a message, so that the failing write happens
    // later, on COM2.
    qputenv("QT740_COM1", "/nonexistent/ttyQT740");
    qputenv("QT740_COM2", "fake:nowrite");
    // Replaces the first hook to leave out the expected message about COM1; what is printed then
    // belongs to COM2.
    MessageBox::setHook([](QWidget *parent, const QString &text) {
        if (text
            != QStringLiteral(
                "COM1がありません\n/nonexistent/ttyQT740 というデバイスはありません")) {
            const bool shown = parent && parent->window()->isVisible();
            std::printf("message %s %s\n", shown ? "shown" : "hidden", text.toUtf8().constData());
            std::fflush(stdout);
        }
    });
    QT740Control window;
    window.show();
    // A code other than 1, so a window that never appeared is not taken for the expected end.
    if (!QTest::qWaitForWindowExposed(&window))
        return 3;
    choosePort(window, 1);
    std::printf("the program went on\n");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Decided before a QApplication exists, as runChild() creates its own and a process may have
    // just one. This is why main() is written out here.
    if (argc > 2 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QApplication app(argc, argv);
    TestWindowConnection test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowconnection.moc"
