/*
 * Opens the panel window on an in-process controller, chosen by the value mapped to port 1, and
 * checks what a user would see. connection() compares the messages shown while the window is
 * created and the axes left enabled. statusTexts() selects one axis with a click and reads its
 * status and position fields. The scheme is registered once, and the controllers are reset before
 * each row so that none carries its state into the next.
 */
#include "panelfixture.h"
#include "panelinput.h"
#include "simport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// The panel on the in-process virtual controller: every connection outcome and every status
// text that its options are there to produce.
class TestSimPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void connection_data();
    void connection();
    void statusTexts_data();
    void statusTexts();
};

void TestSimPanel::initTestCase()
{
    registerSimScheme();
}

void TestSimPanel::init()
{
    resetSimControllers();
}

void TestSimPanel::connection_data()
{
    QTest::addColumn<QByteArray>("value");
    // A bit mask with the first axis in bit 0: two axes give 0x03, four 0x0F and six 0x3F.
    QTest::addColumn<int>("axes");
    QTest::addColumn<QString>("message");
    QTest::newRow("default four axes") << QByteArray("sim") << 0x0F << QString();
    QTest::newRow("two axes") << QByteArray("sim:axes=2") << 0x03 << QString();
    QTest::newRow("six axes") << QByteArray("sim:axes=6") << 0x3F << QString();
    QTest::newRow("no axes") << QByteArray("sim:axes=0") << 0x00 << QString();
    QTest::newRow("a QT750") << QByteArray("sim:idn=KORVEN,QT750,1") << 0x0F << QString();
    QTest::newRow("a slow controller") << QByteArray("sim:delay=400,pieces") << 0x0F << QString();
    // In this and the other failing rows all six axes stay enabled, so the mask alone does not
    // tell a failure from a six-axis controller.
    QTest::newRow("silent") << QByteArray("sim:silent") << 0x3F
                            << QStringLiteral("コントローラがCOM1に接続されていません。");
    QTest::newRow("replies ended by CR LF") << QByteArray(
        "sim:crlf") << 0x3F << QStringLiteral("コントローラがCOM1に接続されていません。");
    QTest::newRow("maker in lower case")
        << QByteArray("sim:idn=korven,QT740") << 0x3F
        << QStringLiteral("COM1にQT740/QT750コントローラ以外の機器が接続されています");
    QTest::newRow("nine characters of identity")
        << QByteArray("sim:idn=KORVEN,QT") << 0x3F
        << QStringLiteral("COM1にQT740/QT750コントローラ以外の機器が接続されています");
    QTest::newRow("options that do not parse")
        << QByteArray("sim:axes=many") << 0x3F
        << QStringLiteral("COM1がありません\nsim:axes=many を開けませんでした");
}

void TestSimPanel::connection()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, message);
    PanelFixture panel;
    panel.mapPort(1, QString::fromLatin1(value));
    // Only this row warns. Expecting the warning in the others would fail them, and it must be
    // announced before createWindow() opens the port.
    if (value == "sim:axes=many")
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^sim:")));
    const QT740Control &window = panel.createWindow();
    // Compares the whole list, so a second message fails the row as well.
    QCOMPARE(
        panel.messages().texts, message.isEmpty() ? QList<QString>() : QList<QString> { message });
    QTEST(enabledAxes(window), "axes");
}

void TestSimPanel::statusTexts_data()
{
    QTest::addColumn<QByteArray>("value");
    // Counts from 0 while the options count axes from 1: "no-stage=3" goes with button 2.
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("position");
    QTest::newRow("stopped") << QByteArray("sim") << 0 << QStringLiteral("停止") << "0";
    QTest::newRow("start position")
        << QByteArray("sim:start=2:-1500") << 1 << QStringLiteral("停止") << "-1500";
    QTest::newRow("no stage") << QByteArray("sim:no-stage=3") << 2
                              << QStringLiteral("ステージ未接続") << "0";
    QTest::newRow("CW limit") << QByteArray("sim:cw-limit=1:0") << 0
                              << QStringLiteral("ＣＷリミット検出") << "0";
    // The axis starts exactly on its limit of -20, so the limit is detected without any move. The
    // CW row needs no start option because its limit is at 0, where an axis starts anyway.
    QTest::newRow("CCW limit") << QByteArray("sim:ccw-limit=4:-20,start=4:-20") << 3
                               << QStringLiteral("ＣＣＷリミット検出") << "-20";
    QTest::newRow("CW soft limit")
        << QByteArray("sim:soft-cw=1:0") << 0 << QStringLiteral("CWソフトリミット検出") << "0";
    QTest::newRow("CCW soft limit") << QByteArray("sim:soft-ccw=2:5,start=2:5") << 1
                                    << QStringLiteral("CCWソフトリミット検出") << "5";
}

void TestSimPanel::statusTexts()
{
    QFETCH(QByteArray, value);
    QFETCH(int, button);
    PanelFixture panel;
    panel.mapPort(1, QString::fromLatin1(value));
    panel.createWindow();
    // Enabled buttons prove nothing here, as a failed connection enables them too; the absence of
    // messages does.
    QVERIFY(panel.messages().texts.isEmpty());
    auto *axis = panel.control<QPushButton>(QStringLiteral("optAxis_%1").arg(button));
    QVERIFY(axis && axis->isEnabled());
    QTest::mouseClick(axis, Qt::LeftButton);
    // Read right after the click with no wait, so the panel has to finish its queries within the
    // click.
    QTEST(panel.control<QLineEdit>(QStringLiteral("txtStatus"))->text(), "status");
    QTEST(panel.control<QLineEdit>(QStringLiteral("txtPosition"))->text(), "position");
}

QTEST_MAIN(TestSimPanel)
#include "tst_simpanel.moc"
