// The virtual controller's line reader and model. Raw inputs are fed as bytes in chunks with
// the clock moving between them; structured inputs are command lines built by the panel's own
// builders, which the reader must understand field for field.

#include "commands.h"
#include "controllercommand.h"
#include "controllermodel.h"
#include "replyvalue.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

using Kind = ControllerCommand::Kind;

// The view need not end in a NUL, so the precision bounds the read, at 300 bytes at most. The
// abort is what makes the fuzzer record the input as failing.
[[noreturn]] void fail(const char *what, QByteArrayView line)
{
    std::fprintf(stderr, "%s: line \"%.*s\"\n", what, int(std::min<qsizetype>(line.size(), 300)),
        line.data());
    std::abort();
}

// Reads input bytes as numbers; gives zeros once they run out.
class Input
{
public:
    Input(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    { }
    bool atEnd() const { return m_pos >= m_size; }
    // Zeros past the end let a line that was begun be completed, so the generators need no check
    // for a short input.
    uint8_t byte() { return atEnd() ? 0 : m_data[m_pos++]; }
    uint32_t word()
    {
        // The first byte read is the highest: 00 00 01 02 gives 258.
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | byte();
        return value;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// What every parse must hold, whatever the line.
void checkParsed(QByteArrayView line, const ControllerCommand &command)
{
    // An unknown line promises nothing about the other fields, so they are not looked at.
    if (command.kind == Kind::Unknown)
        return;
    if (line.contains('\r'))
        fail("a line with a CR understood", line);
    if (command.isQuery() != line.endsWith('?'))
        fail("query kind and question mark disagree", line);
    // These four kinds address the whole controller and must leave the axis number below 1; the
    // other known kinds must name an axis.
    const bool hasAxis = command.kind != Kind::Identity && command.kind != Kind::AxisCount
        && command.kind != Kind::Motion && command.kind != Kind::Stop;
    if (hasAxis != (command.axis >= 1))
        fail("axis number", line);
    if (command.kind == Kind::Status && (command.statusRegister < 1 || command.statusRegister > 3))
        fail("status register", line);
    if ((command.kind == Kind::Jog || command.kind == Kind::Step) && command.direction != 1
        && command.direction != -1)
        fail("direction", line);
    if (command.kind == Kind::OriginMethod
        && (command.originMethod < 1 || command.originMethod > 12))
        fail("origin method", line);
    // Checked for every known kind, so a kind without a profile must leave these fields within the
    // bound too.
    for (const qint64 field : { command.startSpeed, command.rate, command.driveSpeed }) {
        if (field < -ControllerCommand::kNumberBound || field > ControllerCommand::kNumberBound)
            fail("profile field beyond its bound", line);
    }
}

// What every reply must hold: a number of the register's or the counter's width.
void checkReply(const ControllerExchange &exchange)
{
    // The line is parsed a second time to learn what was asked. A reply must be there exactly when
    // the model understood the line and the line is a query; a move command or a refused query
    // must have none.
    const ControllerCommand command = ControllerCommand::parse(exchange.line);
    if (exchange.reply.has_value() != (exchange.understood && command.isQuery()))
        fail("a reply to a line that is no understood query", exchange.line);
    if (!exchange.reply)
        return;
    const QByteArray &reply = *exchange.reply;
    if (reply.contains('\r'))
        fail("a CR inside a reply", exchange.line);
    const double value = replyValue(QByteArrayView(reply));
    switch (command.kind) {
    case Kind::Status:
        // Comparing with the floor rejects a fraction, which the range check alone would let
        // through.
        if (value < 0 || value > 0xffff || value != std::floor(value))
            fail("status register beyond 16 bits", exchange.line);
        break;
    case Kind::Position:
        if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max()
            || value != std::floor(value))
            fail("position beyond 32 bits", exchange.line);
        break;
    case Kind::Motion:
        if (value < 0 || value != std::floor(value))
            fail("motion mask", exchange.line);
        break;
    default:
        break;
    }
}

// An entry text as the panel would send it: admitted by NumberCheck for these bounds.
QString entryText(Input &input, qint32 low, qint32 high)
{
    // The span must stay below 2^32: the full 32-bit range would wrap to 0 and the modulo would
    // divide by zero. For 1 to 9999 the span is 9999, so a word of 10000 gives 1 + 1 = 2.
    const uint32_t span = uint32_t(qint64(high) - qint64(low)) + 1;
    const qint64 value = qint64(low) + qint64(input.word() % span);
    QString text = QString::number(value);
    const uint8_t dress = input.byte();
    // The order of the three steps matters: zeros go in first, behind a minus, then the plus in
    // front of them, then the spaces outside. With all three bits set, 42 becomes "0042", "+0042"
    // and at last "+0042" between spaces; any other order could put a zero or a space where no
    // number may have one.
    if (dress & 1)
        text.insert(value < 0 ? 1 : 0, QStringLiteral("00")); // leading zeros
    if (dress & 2 && value >= 0)
        text.prepend(QLatin1Char('+'));
    if (dress & 4)
        text = QStringLiteral("  ") + text + QLatin1Char(' ');
    if (!isAdmittedEntry(text, low, high))
        std::abort(); // the generator itself is wrong
    return text;
}

// The value a built line must carry for an entry: the text goes through the same reader and
// rounding as elsewhere, so "+0042" is expected as 42.
qint64 reading(const QString &text)
{
    return toInt32(replyValue(text));
}

// Builds one panel line from the input and checks that the reader takes every field.
QByteArray panelLine(Input &input)
{
    // Axis, profile and direction are drawn for every line, even for a command that uses none of
    // them. That fixes the layout: one byte, three entries of five bytes each, one byte, then the
    // byte that picks the command. Reading more, less or in another order changes what saved
    // inputs mean.
    const int axis = 1 + input.byte() % 6;
    // The braces evaluate the three entries from left to right, so the same bytes give the same
    // profile with every compiler.
    const SpeedProfile profile { entryText(input, 1, 9999), entryText(input, 1, 9999),
        entryText(input, 1, 999999) };
    const Direction direction = Commands::buttonDirection(input.byte() & 1);
    const auto checkProfile = [&](const ControllerCommand &command, QByteArrayView line) {
        if (command.startSpeed != reading(profile.startSpeed)
            || command.rate != reading(profile.rate)
            || command.driveSpeed != reading(profile.driveSpeed))
            fail("profile fields differ from the entries", line);
    };
    QByteArray line;
    ControllerCommand command;
    // Each case builds a line, parses it back and compares what is particular to that command. The
    // axis and the general rules are checked once, after the switch. Values 0 to 8 have their own
    // case, so the default stands for 9.
    switch (input.byte() % 10) {
    case 0:
        line = Commands::jog(axis, profile, direction);
        command = ControllerCommand::parse(line);
        if (command.kind != Kind::Jog || command.direction != int(direction))
            fail("jog not read", line);
        checkProfile(command, line);
        break;
    case 1: {
        const QString pulses = entryText(input, 0, 99999999);
        line = Commands::step(axis, profile, pulses, direction);
        command = ControllerCommand::parse(line);
        if (command.kind != Kind::Step || command.direction != int(direction)
            || command.pulses != reading(pulses))
            fail("step not read", line);
        checkProfile(command, line);
        break;
    }
    case 2: {
        const int method = 1 + input.byte() % 12;
        line = Commands::originMethod(axis, method);
        command = ControllerCommand::parse(line);
        if (command.kind != Kind::OriginMethod || command.originMethod != method)
            fail("origin method not read", line);
        break;
    }
    case 3:
        line = Commands::originReturn(axis, profile);
        command = ControllerCommand::parse(line);
        if (command.kind != Kind::OriginReturn)
            fail("origin return not read", line);
        checkProfile(command, line);
        break;
    case 4:
        line = Commands::stop();
        command = ControllerCommand::parse(line);
        if (command.kind != Kind::Stop)
            fail("stop not read", line);
        break;
    case 5:
        line = Commands::motionQuery();
        command = ControllerCommand::parse(line);
        if (command.kind != Kind::Motion)
            fail("motion query not read", line);
        break;
    case 6: {
        const int registerNumber = 1 + input.byte() % 3;
        line = Commands::statusQuery(axis, registerNumber);
        command = ControllerCommand::parse(line);
        if (command.kind != Kind::Status || command.statusRegister != registerNumber)
            fail("status query not read", line);
        break;
    }
    case 7:
        line = Commands::positionQuery(axis);
        command = ControllerCommand::parse(line);
        if (command.kind != Kind::Position)
            fail("position query not read", line);
        break;
    case 8: {
        // A preset takes any 32-bit pattern, not an entry text: a word of 0xFFFFFFFF becomes -1,
        // so negative values and both ends of the range can occur.
        const qint32 value = qint32(input.word());
        line = Commands::positionPreset(axis, value);
        command = ControllerCommand::parse(line);
        if (command.kind != Kind::Preset || command.value != value)
            fail("preset not read", line);
        break;
    }
    default:
        line = input.byte() & 1 ? QByteArray("*IDN?") : QByteArray("CONTA?");
        command = ControllerCommand::parse(line);
        if (!command.isQuery())
            fail("identification not read", line);
        break;
    }
    if (command.kind != Kind::Identity && command.kind != Kind::AxisCount
        && command.kind != Kind::Motion && command.kind != Kind::Stop && command.axis != axis)
        fail("axis differs", line);
    checkParsed(line, command);
    return line;
}

// A word is drawn only for a flag that is set; the other options keep their defaults. Flags of 17,
// for example, set cwLimit and startPosition. The limits are not ordered against each other, and
// there may be fewer axes than the six that panelLine can address, so the model also meets lines
// for an axis it does not have.
ControllerOptions optionsFrom(Input &input)
{
    ControllerOptions options;
    options.axes = 1 + input.byte() % 6;
    for (int axis = 0; axis < options.axes; ++axis) {
        AxisOptions &entry = options.axis[size_t(axis)];
        const uint8_t flags = input.byte();
        if (flags & 1)
            entry.cwLimit = qint32(input.word());
        if (flags & 2)
            entry.ccwLimit = qint32(input.word());
        if (flags & 4)
            entry.softCwLimit = qint32(input.word());
        if (flags & 8)
            entry.softCcwLimit = qint32(input.word());
        if (flags & 16)
            entry.startPosition = qint32(input.word());
        entry.noStage = flags & 32;
    }
    return options;
}

// The clock moves by up to a day between chunks, mostly by milliseconds.
std::chrono::nanoseconds step(Input &input)
{
    // Both values are read before the choice, so a step takes five bytes whichever unit applies.
    // The last choice leaves the clock still, which puts the next line at the same instant.
    const uint8_t scale = input.byte() % 4;
    const uint32_t amount = input.word();
    switch (scale) {
    case 0:
        return std::chrono::microseconds(amount % 1000000);
    case 1:
        return std::chrono::milliseconds(amount % 100000);
    case 2:
        return std::chrono::seconds(amount % 86400);
    default:
        return {};
    }
}

// Hands the bytes to the model and checks every exchange that comes back. The lines are collected
// with their CR put back, so that the caller can compare them with the stream it sent.
void feed(ControllerModel &model, QByteArrayView bytes, QByteArray *lines)
{
    for (const ControllerExchange &exchange : model.receive(bytes)) {
        if (exchange.line.size() > ControllerModel::kMaxLineLength)
            fail("a kept line beyond the length bound", exchange.line);
        checkParsed(exchange.line, ControllerCommand::parse(exchange.line));
        checkReply(exchange);
        *lines += exchange.line + '\r';
    }
}

} // namespace

// The lowest bit of the first byte picks structured or raw input; the remaining bytes are the
// material for either.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    Input input(data + 1, size - 1);
    ManualClock clock;
    if (data[0] & 1) {
        ControllerModel model(optionsFrom(input), clock);
        QByteArray lines;
        QByteArray sent;
        // Every pass reads at least one byte, since the end is tested first, so the loop ends. The
        // last line may be filled up with zeros.
        while (!input.atEnd()) {
            const QByteArray line = panelLine(input) + '\r';
            sent += line;
            feed(model, line, &lines);
            clock.advance(step(input));
        }
        // This comparison relies on panel lines being no longer than kMaxLineLength: a longer one
        // would come back cut and be reported here.
        if (lines != sent)
            fail("the lines the model took differ from those sent", sent);
        return 0;
    }

    // Raw bytes: every line on its own, then the whole stream in chunks.
    const QByteArrayView bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    qsizetype from = 0;
    // Bytes after the last CR form no line and are left out: "a", CR, "b" gives the one line "a".
    // Two CRs in a row give an empty line, which is parsed as well.
    for (qsizetype cr = bytes.indexOf('\r'); cr >= 0; cr = bytes.indexOf('\r', from)) {
        // The parser gets the line at its full length here, whereas the model cuts long ones.
        const QByteArrayView line = bytes.sliced(from, cr - from);
        checkParsed(line, ControllerCommand::parse(line));
        from = cr + 1;
    }
    ControllerModel model({}, clock);
    QByteArray lines;
    qsizetype at = 0;
    while (at < bytes.size()) {
        // The chunk's first byte sets its length, 1 to 64, and the time that follows it. An "A",
        // 0x41, gives a chunk of 2 bytes and then 65 ms. Lines are thus split at arbitrary places,
        // and one chunk may hold several.
        const qsizetype chunk = 1 + qsizetype(bytes.at(at) & 0x3f);
        const QByteArrayView piece = bytes.sliced(at, std::min(chunk, bytes.size() - at));
        feed(model, piece, &lines);
        // Through uint8_t the step is 0 to 255 ms; a plain char may be negative and would turn the
        // clock back.
        clock.advance(std::chrono::milliseconds(uint8_t(bytes.at(at))));
        at += piece.size();
    }
    // Every complete line comes out once, cut to the length bound.
    QByteArray expected;
    from = 0;
    for (qsizetype cr = bytes.indexOf('\r'); cr >= 0; cr = bytes.indexOf('\r', from)) {
        const QByteArrayView line = bytes.sliced(from, cr - from);
        // A line beyond the bound must come out once, shortened, neither dropped nor split in two.
        expected += line.first(std::min(line.size(), ControllerModel::kMaxLineLength)).toByteArray()
            + '\r';
        from = cr + 1;
    }
    if (lines != expected)
        fail("lines lost or changed", expected);
    return 0;
}
