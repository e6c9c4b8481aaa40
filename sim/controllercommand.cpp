/*
 * Turns one line of text into a ControllerCommand by exact, case-sensitive matching. parse()
 * settles the fixed lines itself and hands what follows "Axis" to parseAxisLine(), which passes on
 * to parseMove() whatever is no query, origin method or preset. The parsers work on one shrinking
 * view, rest: the take helpers cut matched text off its front, so fields must be read in line
 * order. A mismatch gives a default command of kind Unknown, not a half-filled one.
 */
#include "controllercommand.h"

#include <algorithm>
#include <limits>

namespace {

using Kind = ControllerCommand::Kind;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A number field as the panel writes an entry: blanks around it, an optional sign, digits.
// The value is clamped to the bound, however many digits there are.
bool readNumber(QByteArrayView text, qint64 *value)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == ' ')
        ++begin;
    while (end > begin && text.at(end - 1) == ' ')
        --end;
    bool negative = false;
    if (begin < end && (text.at(begin) == '+' || text.at(begin) == '-')) {
        negative = text.at(begin) == '-';
        ++begin;
    }
    // Blank text or a lone sign ends here: no digits are left to read.
    if (begin == end)
        return false;
    qint64 magnitude = 0;
    for (qsizetype i = begin; i < end; ++i) {
        if (!isDigit(text.at(i)))
            return false;
        // Clamping after each digit keeps the next step in range: at most 1000000000000 * 10 + 9,
        // far below the qint64 maximum.
        magnitude = std::min(magnitude * 10 + (text.at(i) - '0'), ControllerCommand::kNumberBound);
    }
    *value = negative ? -magnitude : magnitude;
    return true;
}

// Digits without sign or leading zero, for axis numbers and origin methods.
bool readPlainNumber(QByteArrayView text, qint64 *value)
{
    // Refusing a leading zero refuses 0 itself too, so an accepted number is at least 1.
    if (text.isEmpty() || text.at(0) == '0')
        return false;
    qint64 number = 0;
    for (const char c : text) {
        if (!isDigit(c))
            return false;
        number = std::min(number * 10 + (c - '0'), ControllerCommand::kNumberBound);
    }
    *value = number;
    return true;
}

qint32 clamp32(qint64 value)
{
    return qint32(std::clamp<qint64>(
        value, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}

// Takes the text up to the next ":" (or the end) off the front of rest.
QByteArrayView takeField(QByteArrayView *rest)
{
    // The colon stays at the front of rest, which is why the prefixes matched next begin with one:
    // "2:SB1?" gives "2" and leaves ":SB1?".
    const qsizetype colon = rest->indexOf(':');
    const QByteArrayView field = colon < 0 ? *rest : rest->first(colon);
    *rest = rest->sliced(field.size());
    return field;
}

bool takePrefix(QByteArrayView *rest, QByteArrayView prefix)
{
    if (!rest->startsWith(prefix))
        return false;
    *rest = rest->sliced(prefix.size());
    return true;
}

// The speed profile fields and the motion that follows them.
ControllerCommand parseMove(ControllerCommand command, QByteArrayView rest)
{
    const ControllerCommand unknown;
    // The conditions run left to right, each on what the one before left in rest. Numbers already
    // read stay in command, so a failure returns the untouched unknown instead.
    if (!takePrefix(&rest, ":Unit 0:Selsp 0:LSpeed0 ")
        || !readNumber(takeField(&rest), &command.startSpeed) || !takePrefix(&rest, ":Rate0 ")
        || !readNumber(takeField(&rest), &command.rate) || !takePrefix(&rest, ":FSpeed0 ")
        || !readNumber(takeField(&rest), &command.driveSpeed)) {
        return unknown;
    }
    if (rest == ":GO CWJ" || rest == ":GO CCWJ") {
        command.kind = Kind::Jog;
        command.direction = rest == ":GO CWJ" ? 1 : -1;
        return command;
    }
    if (rest == ":GO ORG") {
        command.kind = Kind::OriginReturn;
        return command;
    }
    qint64 pulses = 0;
    if (!takePrefix(&rest, ":Pulse ") || !readNumber(takeField(&rest), &pulses))
        return unknown;
    if (rest != ":Go CW" && rest != ":Go CCW")
        return unknown;
    command.kind = Kind::Step;
    // The sign is kept beside the direction of the line; the model reverses the direction for a
    // negative amount.
    command.pulses = clamp32(pulses);
    command.direction = rest == ":Go CW" ? 1 : -1;
    return command;
}

ControllerCommand parseAxisLine(QByteArrayView rest)
{
    ControllerCommand command;
    const ControllerCommand unknown;
    qint64 axis = 0;
    if (!readPlainNumber(takeField(&rest), &axis))
        return unknown;
    // A plain cast could wrap a huge number onto a real axis: 4294967297 would become 1. Clamped,
    // it matches no axis.
    command.axis = int(std::min<qint64>(axis, std::numeric_limits<int>::max()));
    if (rest == ":SB1?" || rest == ":SB2?" || rest == ":SB3?") {
        command.kind = Kind::Status;
        // Index 3 is the digit after ":SB", so ":SB2?" gives 2.
        command.statusRegister = rest.at(3) - '0';
        return command;
    }
    if (rest == ":Position?") {
        command.kind = Kind::Position;
        return command;
    }
    qint64 number = 0;
    if (takePrefix(&rest, ":Memsw0 ")) {
        // Zero is already refused by readPlainNumber(), which leaves 1 to 12.
        if (!readPlainNumber(rest, &number) || number > 12)
            return unknown;
        command.kind = Kind::OriginMethod;
        command.originMethod = int(number);
        return command;
    }
    if (takePrefix(&rest, ":Position ")) {
        if (!readNumber(rest, &number))
            return unknown;
        command.kind = Kind::Preset;
        command.value = clamp32(number);
        return command;
    }
    return parseMove(command, rest);
}

} // namespace

bool ControllerCommand::isQuery() const
{
    // These are the kinds for which ControllerModel::execute() gives a reply; a new query has to
    // be added in both places.
    return kind == Kind::Identity || kind == Kind::AxisCount || kind == Kind::Motion
        || kind == Kind::Status || kind == Kind::Position;
}

ControllerCommand ControllerCommand::parse(QByteArrayView line)
{
    ControllerCommand command;
    if (line == "*IDN?")
        command.kind = Kind::Identity;
    else if (line == "CONTA?")
        command.kind = Kind::AxisCount;
    else if (line == "MotionAll?")
        command.kind = Kind::Motion;
    else if (line == "Stop 0")
        command.kind = Kind::Stop;
    else if (line.startsWith("Axis"))
        command = parseAxisLine(line.sliced(4));
    // Still Unknown if no form matched.
    return command;
}
