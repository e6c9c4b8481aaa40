/*
 * Tests how a controller line is parsed and what the virtual controller then does with it. Tables
 * give lines that must be understood field by field, near misses that must be refused, and queries
 * with their exact replies; two seeded random runs then look for crashes and readings out of
 * range. ControllerCommand::parse takes a single line without its CR, as does the model's
 * handleLine, while receive takes raw bytes and splits them itself. Each test builds its own
 * model, and where motion matters a ManualClock moves time only when advanced.
 */
#include "controllercommand.h"
#include "controllermodel.h"

#include <QtTest>

#include <limits>

using Kind = ControllerCommand::Kind;
// Needed for Kind to be a column type in the test tables.
Q_DECLARE_METATYPE(Kind)

// How the virtual controller reads each line: the exact forms the panel sends are understood
// with every field, anything else is refused, gets no reply and is recorded.
class TestControllerCommand : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a slot ending in _data ahead of the slot of the same name to fill its rows, so
    // the two names must change together.
    void understood_data();
    void understood();
    void notUnderstood_data();
    void notUnderstood();
    void queriesAnswerOneLine_data();
    void queriesAnswerOneLine();
    void anyBytesAreSurvived();
    void extremeMovesKeepReadingsInRange();
    void linesSplitAtCrOnly();
};

// The columns must stay in the order in which the row helper streams its values. Qt Test checks
// types only, so two neighbouring columns of one type could be swapped without a complaint.
void TestControllerCommand::understood_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("axis");
    QTest::addColumn<int>("statusRegister");
    QTest::addColumn<qint64>("startSpeed");
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<qint64>("driveSpeed");
    QTest::addColumn<qint32>("pulses");
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("method");
    QTest::addColumn<qint32>("value");

    // The defaults are expectations too: a field left out of a row must come back from the parser
    // as 0, so a command can't carry a stray value in a field it doesn't use.
    const auto row
        = [](const char *name, const QByteArray &line, Kind kind, int axis = 0,
              int statusRegister = 0, qint64 startSpeed = 0, qint64 rate = 0, qint64 driveSpeed = 0,
              qint32 pulses = 0, int direction = 0, int method = 0, qint32 value = 0) {
              QTest::newRow(name) << line << kind << axis << statusRegister << startSpeed << rate
                                  << driveSpeed << pulses << direction << method << value;
          };
    row("identity", "*IDN?", Kind::Identity);
    row("axis count", "CONTA?", Kind::AxisCount);
    row("motion", "MotionAll?", Kind::Motion);
    row("stop", "Stop 0", Kind::Stop);
    row("jog axis 1 plus", "Axis1:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:GO CWJ",
        Kind::Jog, 1, 0, 100, 100, 1000, 0, 1);
    // Direction is 1 for CW and -1 for CCW, for jogs and steps alike.
    row("jog axis 2 minus", "Axis2:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:GO CCWJ",
        Kind::Jog, 2, 0, 100, 100, 1000, 0, -1);
    row("step axis 1 plus",
        "Axis1:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:Pulse 100:Go CW", Kind::Step, 1, 0,
        100, 100, 1000, 100, 1);
    // The amount stays positive and the sign is in the direction alone: 2500 pulses with -1.
    row("step axis 3 minus 2500",
        "Axis3:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:Pulse 2500:Go CCW", Kind::Step, 3,
        0, 100, 100, 1000, 2500, -1);
    // An amount of 0 is still a step with its direction, not an unknown line.
    row("step of 0 pulses", "Axis1:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:Pulse 0:Go CW",
        Kind::Step, 1, 0, 100, 100, 1000, 0, 1);
    row("origin method ORG 4", "Axis1:Memsw0 4", Kind::OriginMethod, 1, 0, 0, 0, 0, 0, 0, 4);
    // The methods at 4 and 12 are accepted; 0 and 13 are among the refused lines below.
    row("origin method ORG 12", "Axis1:Memsw0 12", Kind::OriginMethod, 1, 0, 0, 0, 0, 0, 0, 12);
    // An origin return names no direction, so direction stays 0.
    row("origin return axis 1", "Axis1:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:GO ORG",
        Kind::OriginReturn, 1, 0, 100, 100, 1000);
    row("status SB3 axis 6", "Axis6:SB3?", Kind::Status, 6, 3);
    row("status SB1 axis 6", "Axis6:SB1?", Kind::Status, 6, 1);
    row("status SB2 axis 6", "Axis6:SB2?", Kind::Status, 6, 2);
    row("position query axis 1", "Axis1:Position?", Kind::Position, 1);
    row("preset axis 2 minus 2500", "Axis2:Position -2500", Kind::Preset, 2, 0, 0, 0, 0, 0, 0, 0,
        -2500);
    row("preset axis 1 zero", "Axis1:Position 0", Kind::Preset, 1);
    // Blanks around a number in a profile or an amount are ignored: "LSpeed0  150 " gives 150 and
    // "Pulse  7 " gives 7. Blanks elsewhere, such as after a query, make the line unknown.
    row("entries sent with their blanks",
        "Axis1:Unit 0:Selsp 0:LSpeed0  150 :Rate0 20  :FSpeed0   900:Pulse  7 :Go CW", Kind::Step,
        1, 0, 150, 20, 900, 7, 1);
    row("entry with a plus sign", "Axis1:Unit 0:Selsp 0:LSpeed0 +100:Rate0 100:FSpeed0 1000:GO CWJ",
        Kind::Jog, 1, 0, 100, 100, 1000, 0, 1);
    // Twenty digits don't fit in 64 bits either, so the number must be bounded while it is read,
    // not after a plain conversion. The amount ends at 2147483647.
    row("huge step amount clamps to 32 bits",
        "Axis1:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:Pulse 99999999999999999999:Go CW",
        Kind::Step, 1, 0, 100, 100, 1000, std::numeric_limits<qint32>::max(), 1);
    // The lower end differs from the upper by one: the value ends at -2147483648.
    row("huge preset clamps to 32 bits", "Axis1:Position -99999999999999999999", Kind::Preset, 1, 0,
        0, 0, 0, 0, 0, 0, std::numeric_limits<qint32>::min());
    // Speeds are held in 64 bits and have a bound of their own, not the 32-bit one of amounts and
    // presets. A rate of 0 is accepted as written.
    row("huge speed clamps to its bound",
        "Axis1:Unit 0:Selsp 0:LSpeed0 1:Rate0 0:FSpeed0 123456789012345678901234:GO CWJ", Kind::Jog,
        1, 0, 1, 0, ControllerCommand::kNumberBound, 0, 1);
    // The parser sets no upper limit at the number of axes; whether an axis exists is for the
    // model to say, as the SB3 rows further down show.
    row("axis beyond six", "Axis12:Position?", Kind::Position, 12);
}

void TestControllerCommand::understood()
{
    QFETCH(QByteArray, line);
    const ControllerCommand command = ControllerCommand::parse(line);
    QTEST(command.kind, "kind");
    QTEST(command.axis, "axis");
    QTEST(command.statusRegister, "statusRegister");
    QTEST(command.startSpeed, "startSpeed");
    QTEST(command.rate, "rate");
    QTEST(command.driveSpeed, "driveSpeed");
    QTEST(command.pulses, "pulses");
    QTEST(command.direction, "direction");
    QTEST(command.originMethod, "method");
    QTEST(command.value, "value");

    // The model must agree with the parser: an understood line leaves nothing in the unknown list,
    // even for axis 12, which a default model of four axes doesn't have.
    ControllerModel model;
    model.handleLine(line);
    QVERIFY(model.unknownLines().isEmpty());
}

// Most rows differ from a valid line in a single detail, so each guards one rule of the syntax.
// Loosening the parser for one form shows up here.
void TestControllerCommand::notUnderstood_data()
{
    QTest::addColumn<QByteArray>("line");
    // Complete and valid up to the motion, so a row that appends to it is refused for its ending
    // alone.
    const QByteArray profile = "Axis1:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000";
    // Sent to the model this is a lone CR, which still counts as one line, and an unknown one.
    QTest::newRow("empty line") << QByteArray();
    QTest::newRow("identity in lower case") << QByteArray("*idn?");
    QTest::newRow("query with a blank after it") << QByteArray("CONTA? ");
    QTest::newRow("line feed before a query") << QByteArray("\nMotionAll?");
    QTest::newRow("stop with another number") << QByteArray("Stop 1");
    QTest::newRow("stop without its number") << QByteArray("Stop");
    QTest::newRow("axis 0") << QByteArray("Axis0:SB1?");
    QTest::newRow("axis with a leading zero") << QByteArray("Axis01:SB1?");
    QTest::newRow("axis without a number") << QByteArray("Axis:SB1?");
    QTest::newRow("blank before the axis number") << QByteArray("Axis 1:SB1?");
    QTest::newRow("status register 4") << QByteArray("Axis1:SB4?");
    QTest::newRow("position query with a blank") << QByteArray("Axis1:Position ?");
    QTest::newRow("preset without a value") << QByteArray("Axis1:Position ");
    QTest::newRow("preset with a fraction") << QByteArray("Axis1:Position 2.5");
    QTest::newRow("preset without its blank") << QByteArray("Axis1:Position5");
    QTest::newRow("origin method 0") << QByteArray("Axis1:Memsw0 0");
    QTest::newRow("origin method 13") << QByteArray("Axis1:Memsw0 13");
    QTest::newRow("origin method with a sign") << QByteArray("Axis1:Memsw0 +4");
    // Case is part of the syntax: jogs and origin returns are spelled "GO", steps "Go". The three
    // rows from here swap the spellings.
    QTest::newRow("jog with the step spelling") << profile + ":Go CWJ";
    QTest::newRow("step with the jog spelling") << profile + ":Pulse 100:GO CW";
    QTest::newRow("origin return with the step spelling") << profile + ":Go ORG";
    QTest::newRow("jog word of a step") << profile + ":GO CW";
    QTest::newRow("step without its amount") << profile + ":Pulse :Go CW";
    QTest::newRow("step with a fractional amount") << profile + ":Pulse 1.5:Go CW";
    QTest::newRow("move without a motion") << profile;
    QTest::newRow("move with something after it") << profile + ":GO CWJ:";
    QTest::newRow("profile without Unit and Selsp")
        << QByteArray("Axis1:LSpeed0 100:Rate0 100:FSpeed0 1000:GO CWJ");
    QTest::newRow("profile fields out of order")
        << QByteArray("Axis1:Unit 0:Selsp 0:Rate0 100:LSpeed0 100:FSpeed0 1000:GO CWJ");
    QTest::newRow("profile without its drive speed")
        << QByteArray("Axis1:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:GO CWJ");
    QTest::newRow("profile with an empty speed")
        << QByteArray("Axis1:Unit 0:Selsp 0:LSpeed0 :Rate0 100:FSpeed0 1000:GO CWJ");
    QTest::newRow("unit other than 0")
        << QByteArray("Axis1:Unit 1:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:GO CWJ");
    // The length is given because a QByteArray made from a plain literal ends at the first NUL and
    // would hold the valid query "CONTA?". Six characters and the NUL make 7.
    QTest::newRow("NUL inside a query") << QByteArray("CONTA?\0", 7);
    QTest::newRow("non-ASCII bytes") << QByteArray("Axis1:SB1?\xff\xfe");
}

// Checks the refusal twice, in the parser and in the model, where the line must give one exchange
// without a reply and be recorded without its CR.
void TestControllerCommand::notUnderstood()
{
    QFETCH(QByteArray, line);
    QCOMPARE(ControllerCommand::parse(line).kind, Kind::Unknown);

    ManualClock clock;
    ControllerModel model({}, clock);
    const QList<ControllerExchange> exchanges = model.receive(line + '\r');
    QCOMPARE(exchanges.size(), 1);
    QVERIFY(!exchanges.front().understood);
    QVERIFY(!exchanges.front().reply);
    QCOMPARE(model.unknownLines(), QList<QByteArray> { line });
    // Nothing was set in motion or changed by it.
    clock.advance(std::chrono::seconds(1));
    // A second has passed on the clock, so a move started by mistake would show as motion or as a
    // changed position.
    QCOMPARE(model.motionMask(), 0u);
    QCOMPARE(model.position(1), 0);
}

// Options are written as key=value, with axis:value where they concern one axis. Each row starts a
// new model, so replies show the state before any move.
void TestControllerCommand::queriesAnswerOneLine_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("default identity")
        << QString() << QByteArray("*IDN?") << QByteArray("KORVEN,QT740,SIM,1.00");
    // The identity itself contains commas, which otherwise separate options, and must come back
    // whole.
    QTest::newRow("identity of a QT750") << QStringLiteral("idn=KORVEN,QT750,X,2")
                                         << QByteArray("*IDN?") << QByteArray("KORVEN,QT750,X,2");
    QTest::newRow("default axis count") << QString() << QByteArray("CONTA?") << QByteArray("4");
    QTest::newRow("two axes") << QStringLiteral("axes=2") << QByteArray("CONTA?")
                              << QByteArray("2");
    QTest::newRow("no axes") << QStringLiteral("axes=0") << QByteArray("CONTA?") << QByteArray("0");
    QTest::newRow("at rest") << QString() << QByteArray("MotionAll?") << QByteArray("0");
    // SB3 answers 1 for an axis that exists and 0 for one that doesn't: of the default four, axis
    // 4 gives 1 and axis 5 gives 0. A missing axis still gets a reply.
    QTest::newRow("axis 4 of 4 selectable")
        << QString() << QByteArray("Axis4:SB3?") << QByteArray("1");
    QTest::newRow("axis 5 of 4 not selectable")
        << QString() << QByteArray("Axis5:SB3?") << QByteArray("0");
    QTest::newRow("axis 3 of 2 not selectable")
        << QStringLiteral("axes=2") << QByteArray("Axis3:SB3?") << QByteArray("0");
    QTest::newRow("stopped axis SB1") << QString() << QByteArray("Axis1:SB1?") << QByteArray("0");
    QTest::newRow("free axis SB2") << QString() << QByteArray("Axis1:SB2?") << QByteArray("0");
    QTest::newRow("start position")
        << QStringLiteral("start=2:-1500") << QByteArray("Axis2:Position?") << QByteArray("-1500");
    // Without a stage both hardware limits read as reached: 1 for CW and 2 for CCW, together 3.
    QTest::newRow("axis without a stage SB2")
        << QStringLiteral("no-stage=3") << QByteArray("Axis3:SB2?") << QByteArray("3");
    QTest::newRow("axis without a stage SB1")
        << QStringLiteral("no-stage=3") << QByteArray("Axis3:SB1?") << QByteArray("2");
    // The axis starts at position 0 and the limit is set at 0, so it is reached without a move.
    // The next three rows use the same arrangement.
    QTest::newRow("starting at the CW limit")
        << QStringLiteral("cw-limit=1:0") << QByteArray("Axis1:SB2?") << QByteArray("1");
    QTest::newRow("starting at the CCW limit")
        << QStringLiteral("ccw-limit=1:0") << QByteArray("Axis1:SB2?") << QByteArray("2");
    QTest::newRow("starting at the CW soft limit")
        << QStringLiteral("soft-cw=1:0") << QByteArray("Axis1:SB2?") << QByteArray("4");
    QTest::newRow("starting at the CCW soft limit")
        << QStringLiteral("soft-ccw=1:0") << QByteArray("Axis1:SB2?") << QByteArray("8");
    // SB1 tells the kind of limit but not its side: 4 for a soft limit and 2 for a hardware one,
    // the same 2 that an axis without a stage gives.
    QTest::newRow("soft limit in SB1")
        << QStringLiteral("soft-ccw=1:0") << QByteArray("Axis1:SB1?") << QByteArray("4");
    QTest::newRow("hardware limit in SB1")
        << QStringLiteral("cw-limit=1:0") << QByteArray("Axis1:SB1?") << QByteArray("2");
}

// The options must parse first, or the row would test a default model. The reply is optional, so
// it is checked before it is dereferenced.
void TestControllerCommand::queriesAnswerOneLine()
{
    QFETCH(QString, options);
    QFETCH(QByteArray, query);
    ControllerOptions parsed;
    QString error;
    QVERIFY2(parsed.parse(options, &error), qPrintable(error));
    ManualClock clock;
    ControllerModel model(parsed, clock);
    const QList<ControllerExchange> exchanges = model.receive(query + '\r');
    QCOMPARE(exchanges.size(), 1);
    QVERIFY(exchanges.front().reply);
    QTEST(*exchanges.front().reply, "reply");
}

// The line is open to whatever a device sends: no input may crash the controller or make it
// answer anything but its queries.
void TestControllerCommand::anyBytesAreSurvived()
{
    ManualClock clock;
    ControllerModel model({}, clock);
    // The fixed seed gives the same lines and pauses on every run, so a failure can be repeated.
    QRandomGenerator random(740);
    // Pieces of real commands joined at random come close to valid lines far more often than
    // random bytes would. The "\r" among them lets one round hold several lines.
    const QList<QByteArray> words = { "Axis", "1", ":", "Unit 0", "Selsp 0", "LSpeed0 ", "Rate0 ",
        "FSpeed0 ", "Pulse ", "Go ", "GO ", "CW", "CCWJ", "ORG", "99999999999999999999", "-", "\r",
        "?", "Position", "Memsw0 ", "Stop 0", "\xff" };
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes;
        // The upper bound is excluded, so a round joins 1 to 11 pieces.
        const int count = random.bounded(1, 12);
        for (int i = 0; i < count; ++i)
            bytes += words.at(random.bounded(int(words.size())));
        // Whatever came before, the next line after a CR is read afresh.
        const QList<ControllerExchange> exchanges = model.receive(bytes + "\rAxis1:SB3?\r");
        QVERIFY(!exchanges.isEmpty());
        // A reply must come exactly when the parser calls the line a query, so moves and unknown
        // lines have to stay silent.
        for (const ControllerExchange &exchange : exchanges)
            QCOMPARE(bool(exchange.reply), ControllerCommand::parse(exchange.line).isQuery());
        // The last line of each round is the SB3 query for axis 1. That axis exists, so the answer
        // is "1" whatever the random part left behind.
        QCOMPARE(exchanges.back().reply, std::optional<QByteArray>("1"));
        // Now and then a long time passes: an axis left jogging runs very far.
        clock.advance(random.bounded(100) == 0 ? std::chrono::hours(random.bounded(1000))
                                               : std::chrono::milliseconds(random.bounded(50)));
    }
    // An endless line is kept only in part, and is never understood.
    model.receive(QByteArray(1 << 20, 'A'));
    const QList<ControllerExchange> tail = model.receive("\r*IDN?\r");
    QCOMPARE(tail.size(), 2);
    QVERIFY(!tail.at(0).understood);
    QCOMPARE(tail.at(0).line.size(), ControllerModel::kMaxLineLength);
    QVERIFY(tail.at(1).reply);
}

// Moves with the most extreme numbers a line can carry, over very long times: every reading
// stays within its register and the counter within 32 bits.
void TestControllerCommand::extremeMovesKeepReadingsInRange()
{
    ControllerOptions options;
    // The limit of axis 2 lies far beyond 32 bits, so it can't be what keeps the counter in range.
    // The soft limit of axis 3 is the lowest 32-bit value itself.
    QVERIFY(
        options.parse(QStringLiteral("cw-limit=2:1000000000000,soft-ccw=3:-2147483648"), nullptr));
    ManualClock clock;
    ControllerModel model(options, clock);
    QRandomGenerator random(750);
    const QList<QByteArray> numbers = { "0", "1", "-1", "100", "-5", "2147483647", "-2147483648",
        "99999999999999999999", "1000000000000" };
    const auto pick = [&] { return numbers.at(random.bounded(int(numbers.size()))); };
    // One model serves all rounds, so a command often meets an axis still moving from an earlier
    // one.
    for (int round = 0; round < 5000; ++round) {
        // Gives axes 1 to 4, those a default model has.
        const QByteArray axis = QByteArray::number(random.bounded(1, 5));
        const QByteArray profile = "Axis" + axis + ":Unit 0:Selsp 0:LSpeed0 " + pick() + ":Rate0 "
            + pick() + ":FSpeed0 " + pick();
        const QList<QByteArray> lines = {
            profile + ":GO CWJ",
            profile + ":GO CCWJ",
            profile + ":GO ORG",
            profile + ":Pulse " + pick() + ":Go " + (random.bounded(2) ? "CW" : "CCW"),
            "Axis" + axis + ":Position " + pick(),
            "Stop 0",
        };
        const QByteArray line = lines.at(random.bounded(int(lines.size())));
        // Extreme or negative numbers don't make a line unknown; they are understood and then
        // bounded.
        QVERIFY(model.handleLine(line).understood);
        clock.advance(random.bounded(20) == 0 ? std::chrono::hours(random.bounded(1000))
                                              : std::chrono::milliseconds(random.bounded(200)));
        // A missing reply becomes "x", which isn't a number, and so gives the lowest 64-bit value.
        // That value fails each of the checks below, so a query left unanswered can't pass
        // unnoticed.
        const auto reading = [&](const QByteArray &query) {
            bool ok = false;
            const qint64 value = model.handleLine(query).reply.value_or("x").toLongLong(&ok);
            return ok ? value : std::numeric_limits<qint64>::min();
        };
        const qint64 position = reading("Axis" + axis + ":Position?");
        QVERIFY2(position >= std::numeric_limits<qint32>::min()
                && position <= std::numeric_limits<qint32>::max(),
            line.constData());
        // 0x56 is 64 + 16 + 4 + 2, the bits SB1 may show here. The mask removes them, so a reading
        // of 6 leaves 0 and passes, while 8 leaves 8 and fails.
        QCOMPARE(reading("Axis" + axis + ":SB1?") & ~qint64(0x56), 0);
        const qint64 sb2 = reading("Axis" + axis + ":SB2?");
        // SB2 has four limit bits, 1, 2, 4 and 8, so 15 is the highest reading.
        QVERIFY(sb2 >= 0 && sb2 < 16);
        const qint64 motion = reading("MotionAll?");
        QVERIFY(motion >= 0 && motion < 16);
    }
}

// Bytes arrive in pieces that don't match the lines. "CON" gives nothing until "TA?\r" completes
// it, and the "*ID" after that CR is kept for the next call, where "N?\r" ends it.
void TestControllerCommand::linesSplitAtCrOnly()
{
    ControllerModel model;
    QVERIFY(model.receive("CON").isEmpty());
    QList<ControllerExchange> exchanges = model.receive("TA?\r*ID");
    QCOMPARE(exchanges.size(), 1);
    QCOMPARE(exchanges.front().line, QByteArray("CONTA?"));
    exchanges = model.receive("N?\rMotionAll?\n\r");
    QCOMPARE(exchanges.size(), 2);
    QCOMPARE(exchanges.at(0).line, QByteArray("*IDN?"));
    QVERIFY(exchanges.at(0).reply);
    // A line feed belongs to the line; the controller only ends a line at a CR.
    QCOMPARE(exchanges.at(1).line, QByteArray("MotionAll?\n"));
    QVERIFY(!exchanges.at(1).reply);
}

// No application object is made; the tests call the parser and the model directly and need no
// event loop.
QTEST_APPLESS_MAIN(TestControllerCommand)
#include "tst_controllercommand.moc"
