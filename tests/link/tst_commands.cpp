/*
 * Checks the text of the lines sent to the controller and the numbers read out of its replies,
 * with no port or device involved. Two table-driven tests do the work: one compares command lines
 * byte for byte, the other turns a reply into a number and compares it as a double. Static asserts
 * pin the return types before anything runs, because the second test would hide a change of type.
 * The rows are independent and share no state, so a new case is simply a new row.
 */
#include "commands.h"

#include <QTest>

#include <limits>
#include <type_traits>

// The readings keep the widths the status bits and the position counter are taken from.
static_assert(std::is_same_v<decltype(Replies::motion(QByteArray())), double>);
// readings() widens every result to double, so a changed integer type could pass its rows
// unnoticed. Here it stops the build instead; decltype never evaluates the call.
static_assert(std::is_same_v<decltype(Replies::sb3(QByteArray())), qint32>);
static_assert(std::is_same_v<decltype(Replies::sb1(QByteArray())), qint16>);
static_assert(std::is_same_v<decltype(Replies::sb2(QByteArray())), qint16>);
static_assert(std::is_same_v<decltype(Replies::position(QByteArray())), qint32>);

// Qt Test pairs the slots by name: it runs the _data slot first, then the test slot once for each
// row.
class TestCommands : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void readings_data();
    void readings();
};

// The command is built while the table is being filled, so lines() only has to compare. The
// expected bytes carry no CR, so the builders must leave the line's end to whoever sends it.
void TestCommands::lines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected");

    // The window's initial entry texts.
    const SpeedProfile initial { QStringLiteral("100"), QStringLiteral("100"),
        QStringLiteral("1000") };
    const QString step = QStringLiteral("100");

    QTest::newRow("jog, axis 1, plus button")
        << Commands::jog(1, initial, Direction::Cw)
        << QByteArray("Axis1:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:GO CWJ");
    QTest::newRow("jog, axis 2, minus button")
        << Commands::jog(2, initial, Direction::Ccw)
        << QByteArray("Axis2:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:GO CCWJ");
    // Passes the index through buttonDirection() rather than giving a Direction: 2 has to come out
    // as Ccw, hence CCWJ. The step row below does the same with -1, so a test for 1 alone or for
    // positive values would fail.
    QTest::newRow("jog, any index but 0 is minus")
        << Commands::jog(6, initial, Commands::buttonDirection(2))
        << QByteArray("Axis6:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:GO CCWJ");
    QTest::newRow("step, axis 1, plus button")
        << Commands::step(1, initial, step, Direction::Cw)
        << QByteArray("Axis1:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:Pulse 100:Go CW");
    QTest::newRow("step, axis 3, minus button, 2500")
        << Commands::step(3, initial, QStringLiteral("2500"), Direction::Ccw)
        << QByteArray("Axis3:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:Pulse 2500:Go "
                      "CCW");
    QTest::newRow("step, any index but 0 is minus")
        << Commands::step(1, initial, step, Commands::buttonDirection(-1))
        << QByteArray("Axis1:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:Pulse 100:Go CCW");
    // The speed " 10 " keeps both its blanks: the first follows the separator, giving two blanks
    // after LSpeed0, and the second stands before the colon. Converting the entries to numbers
    // would turn 007 into 7 and lose the plus sign and the -0.
    QTest::newRow("entries go out as typed, blanks and zeros kept")
        << Commands::step(4,
               { QStringLiteral(" 10 "), QStringLiteral("007"), QStringLiteral("+999999") },
               QStringLiteral("-0"), Direction::Cw)
        << QByteArray("Axis4:Unit 0:Selsp 0:LSpeed0  10 :Rate0 007:FSpeed0 +999999:Pulse "
                      "-0:Go CW");
    QTest::newRow("origin method, axis 1, ORG 4")
        << Commands::originMethod(1, 4) << QByteArray("Axis1:Memsw0 4");
    QTest::newRow("origin method, axis 1, ORG 12")
        << Commands::originMethod(1, 12) << QByteArray("Axis1:Memsw0 12");
    QTest::newRow("origin return, axis 1") << Commands::originReturn(
        1, initial) << QByteArray("Axis1:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:GO ORG");
    QTest::newRow("origin return, axis 5, other speeds")
        << Commands::originReturn(
               5, { QStringLiteral("1"), QStringLiteral("9999"), QStringLiteral("999999") })
        << QByteArray("Axis5:Unit 0:Selsp 0:LSpeed0 1:Rate0 9999:FSpeed0 999999:GO ORG");
    QTest::newRow("stop") << Commands::stop() << QByteArray("Stop 0");
    QTest::newRow("identity query") << Commands::identityQuery() << QByteArray("*IDN?");
    QTest::newRow("axis count query") << Commands::axisCountQuery() << QByteArray("CONTA?");
    QTest::newRow("motion query") << Commands::motionQuery() << QByteArray("MotionAll?");
    QTest::newRow("status SB3, axis 6") << Commands::statusQuery(6, 3) << QByteArray("Axis6:SB3?");
    QTest::newRow("status SB1, axis 6") << Commands::statusQuery(6, 1) << QByteArray("Axis6:SB1?");
    QTest::newRow("status SB2, axis 6") << Commands::statusQuery(6, 2) << QByteArray("Axis6:SB2?");
    QTest::newRow("position query, axis 1")
        << Commands::positionQuery(1) << QByteArray("Axis1:Position?");
    QTest::newRow("position preset, axis 2, -2500")
        << Commands::positionPreset(2, -2500) << QByteArray("Axis2:Position -2500");
    QTest::newRow("position preset, axis 1, 0")
        << Commands::positionPreset(1, 0) << QByteArray("Axis1:Position 0");
    QTest::newRow("position preset, positive without sign")
        << Commands::positionPreset(3, 99999999) << QByteArray("Axis3:Position 99999999");
    // This value has no positive counterpart in 32 bits, so code that wrote a sign and then the
    // negated number would overflow here.
    QTest::newRow("position preset, 32-bit minimum") << Commands::positionPreset(
        1, std::numeric_limits<qint32>::min()) << QByteArray("Axis1:Position -2147483648");
}

void TestCommands::lines()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expected);
    QCOMPARE(line, expected);
}

// One double column serves all the readings, since a double holds every qint16 and qint32 value
// exactly.
void TestCommands::readings_data()
{
    QTest::addColumn<QString>("reading");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<double>("expected");

    const double int16Max = std::numeric_limits<qint16>::max();
    const double int16Min = std::numeric_limits<qint16>::min();
    const double int32Max = std::numeric_limits<qint32>::max();
    const double int32Min = std::numeric_limits<qint32>::min();

    QTest::newRow("motion 0 is at rest") << "motion" << QByteArray("0\r") << 0.0;
    // Rounding would give 0, the same value as the at-rest row above, and a motion in progress
    // would look finished.
    QTest::newRow("motion 0.4 is not rounded") << "motion" << QByteArray("0.4\r") << 0.4;
    QTest::newRow("motion 3 axes") << "motion" << QByteArray("3\r") << 3.0;
    QTest::newRow("motion without a number") << "motion" << QByteArray("ERR\r") << 0.0;

    QTest::newRow("SB3 1") << "sb3" << QByteArray("1\r") << 1.0;
    QTest::newRow("SB3 1.5 to even") << "sb3" << QByteArray("1.5\r") << 2.0;
    // Together with the 1.5 row this tells the rounding rule: both ties go to the even 2, where
    // rounding halves up would give 3 here.
    QTest::newRow("SB3 2.5 to even") << "sb3" << QByteArray("2.5\r") << 2.0;
    QTest::newRow("SB3 0.5 to even") << "sb3" << QByteArray("0.5\r") << 0.0;
    // Cut to 16 bits, 65537 would become 1, so this row shows that SB3 keeps the wider range.
    QTest::newRow("SB3 beyond 16 bits") << "sb3" << QByteArray("65537\r") << 65537.0;
    // The number is 2 to the power 32; wrapping would give 0, clamping gives 2147483647.
    QTest::newRow("SB3 above 32 bits clamps") << "sb3" << QByteArray("4294967296\r") << int32Max;
    QTest::newRow("SB3 without a number") << "sb3" << QByteArray("?\r") << 0.0;

    QTest::newRow("SB1 0x40") << "sb1" << QByteArray("64\r") << 64.0;
    QTest::newRow("SB1 3.5 to even") << "sb1" << QByteArray("3.5\r") << 4.0;
    QTest::newRow("SB1 -2.5 to even") << "sb1" << QByteArray("-2.5\r") << -2.0;
    // Wrapping to 16 bits would give -1, with every bit set; the reading stops at 32767 instead.
    QTest::newRow("SB1 65535 clamps") << "sb1" << QByteArray("65535\r") << int16Max;
    QTest::newRow("SB1 -40000 clamps") << "sb1" << QByteArray("-40000\r") << int16Min;
    // 1E999 is beyond the range of a double, yet it has to end at the upper limit like other large
    // numbers and not count as text without a number.
    QTest::newRow("SB1 1E999 clamps") << "sb1" << QByteArray("1E999\r") << int16Max;

    QTest::newRow("SB2 0x0C") << "sb2" << QByteArray("12\r") << 12.0;
    // The tie goes to the even 32768, one past the 16-bit maximum, so the limit must still hold
    // after rounding.
    QTest::newRow("SB2 32767.5 clamps") << "sb2" << QByteArray("32767.5\r") << int16Max;
    // Here the tie goes to -32768, which just fits, so no clamping is needed.
    QTest::newRow("SB2 -32768.5 to even") << "sb2" << QByteArray("-32768.5\r") << int16Min;
    QTest::newRow("SB2 leading blank") << "sb2" << QByteArray(" 5\r") << 5.0;

    QTest::newRow("position -1500") << "position" << QByteArray("-1500\r") << -1500.0;
    QTest::newRow("position 12.5 to even") << "position" << QByteArray("12.5\r") << 12.0;
    QTest::newRow("position 13.5 to even") << "position" << QByteArray("13.5\r") << 14.0;
    QTest::newRow("position 99999999") << "position" << QByteArray("99999999\r") << 99999999.0;
    QTest::newRow("position 2147483647.5 clamps")
        << "position" << QByteArray("2147483647.5\r") << int32Max;
    QTest::newRow("position -1E10 clamps") << "position" << QByteArray("-1E10\r") << int32Min;
    QTest::newRow("position without a number") << "position" << QByteArray("abc\r") << 0.0;
}

// Picks the reading by the name in the row. A misspelt name reaches QFAIL, so it cannot pass by
// comparing the initial 0.0.
void TestCommands::readings()
{
    QFETCH(QString, reading);
    QFETCH(QByteArray, reply);
    QFETCH(double, expected);

    double value = 0.0;
    if (reading == QLatin1String("motion"))
        value = Replies::motion(reply);
    else if (reading == QLatin1String("sb3"))
        value = Replies::sb3(reply);
    else if (reading == QLatin1String("sb1"))
        value = Replies::sb1(reply);
    else if (reading == QLatin1String("sb2"))
        value = Replies::sb2(reply);
    else if (reading == QLatin1String("position"))
        value = Replies::position(reply);
    else
        QFAIL("unknown reading");
    // QCOMPARE allows doubles a relative difference of about 1E-12. Even at 2147483647 that is
    // only about 0.002, so neighbouring whole numbers are still told apart.
    QCOMPARE(value, expected);
}

// Neither test needs an event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestCommands)

#include "tst_commands.moc"
