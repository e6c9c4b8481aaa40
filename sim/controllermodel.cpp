/*
 * Simulates the controller from received bytes to replies. receive() gathers bytes until a CR,
 * handleLine() parses the line and execute() carries the command out on the axes. No timer drives
 * them: update() brings an axis up to the clock's present and ends a move that is over or has met
 * a limit, so it must run before the state of a move is read. The motion holds the stage position,
 * and counterOffset shifts it into the counter value that clients see and preset.
 */
#include "controllermodel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Kind = ControllerCommand::Kind;

qint32 clamp32(qint64 value)
{
    return qint32(std::clamp<qint64>(
        value, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}

} // namespace

ControllerModel::ControllerModel(const ControllerOptions &options, const MonotonicClock &clock)
    : m_options(options)
    , m_clock(clock)
{
    // Clamped before the resize, so a negative count cannot turn into a huge size_t.
    m_options.axes = std::clamp(m_options.axes, 0, ControllerOptions::kMaxAxes);
    m_axes.resize(size_t(m_options.axes));
    for (int number = 1; number <= m_options.axes; ++number) {
        Axis &entry = m_axes[size_t(number - 1)];
        entry.options = m_options.axisOptions(number);
        entry.motion.place(entry.options.startPosition);
    }
}

// One call may bring several lines or only part of one. Bytes after the last CR wait in m_partial
// for the next call.
QList<ControllerExchange> ControllerModel::receive(QByteArrayView bytes)
{
    QList<ControllerExchange> exchanges;
    while (!bytes.isEmpty()) {
        const qsizetype cr = bytes.indexOf('\r');
        const QByteArrayView piece = cr < 0 ? bytes : bytes.first(cr);
        // Never negative, as no more than room is ever appended. With 4090 bytes kept and a piece
        // of 10, room is 6: six bytes are added and the line counts as overlong.
        const qsizetype room = kMaxLineLength - m_partial.size();
        if (piece.size() > room)
            m_overlong = true;
        m_partial.append(piece.first(std::min(piece.size(), room)));
        if (cr < 0)
            break;
        // An overlong line skips handleLine(), so its kept part is not executed as if it were the
        // whole line.
        ControllerExchange exchange
            = m_overlong ? ControllerExchange { m_partial, false, {} } : handleLine(m_partial);
        // handleLine() records the lines it does not understand; an overlong one never got there,
        // so it is recorded here under the same cap.
        if (m_overlong) {
            m_unknownLines.append(m_partial);
            if (m_unknownLines.size() > kMaxUnknownLines)
                m_unknownLines.removeFirst();
        }
        exchanges.append(std::move(exchange));
        m_partial.clear();
        m_overlong = false;
        // Only the CR is dropped. An LF after it would become the first character of the next
        // line.
        bytes = bytes.sliced(cr + 1);
    }
    return exchanges;
}

ControllerExchange ControllerModel::handleLine(QByteArrayView line)
{
    ControllerExchange exchange;
    // A deep copy, so the exchange keeps its text when receive() clears the buffer that line
    // points into.
    exchange.line = line.toByteArray();
    const ControllerCommand command = ControllerCommand::parse(line);
    exchange.understood = command.kind != Kind::Unknown;
    if (!exchange.understood) {
        m_unknownLines.append(exchange.line);
        if (m_unknownLines.size() > kMaxUnknownLines)
            m_unknownLines.removeFirst();
        return exchange;
    }
    exchange.reply = execute(command);
    return exchange;
}

std::optional<QByteArray> ControllerModel::execute(const ControllerCommand &command)
{
    // Settles every axis first, so that Stop below does not ramp down a move that is already over.
    updateAll();
    // Null for a line without an axis or for an axis beyond the count. Moves and presets are then
    // ignored, while the readings do their own lookup and give 0.
    Axis *target = axis(command.axis);
    switch (command.kind) {
    case Kind::Unknown:
        return std::nullopt;
    case Kind::Identity:
        return m_options.identity;
    case Kind::AxisCount:
        return QByteArray::number(m_options.axes);
    case Kind::Motion:
        return QByteArray::number(motionMask());
    case Kind::Status:
        return QByteArray::number(command.statusRegister == 1 ? sb1(command.axis)
                : command.statusRegister == 2                 ? sb2(command.axis)
                                                              : sb3(command.axis));
    case Kind::Position:
        return QByteArray::number(position(command.axis));
    case Kind::Jog:
        // The infinite distance means that only a limit, Stop or another move ends a jog.
        if (target)
            startMove(*target, MoveKind::Jog, command.direction,
                std::numeric_limits<double>::infinity(), command);
        return std::nullopt;
    case Kind::Step:
        if (target) {
            // A negative amount travels the other way.
            const int direction = command.pulses < 0 ? -command.direction : command.direction;
            // "Go CW" with -500 pulses becomes direction -1 over 500. Converting to double before
            // taking the absolute value keeps the lowest qint32 from overflowing.
            startMove(
                *target, MoveKind::Step, direction, std::abs(double(command.pulses)), command);
        }
        return std::nullopt;
    case Kind::OriginMethod:
        if (target)
            target->originMethod = command.originMethod;
        return std::nullopt;
    case Kind::OriginReturn:
        if (target) {
            // The origin sensor sits at stage position 0.
            const qint64 from = stagePosition(*target);
            // From 300 the move goes 300 pulses CCW, from -300 as many CW; either way it ends at
            // 0, where update() looks for the origin.
            startMove(*target, MoveKind::OriginReturn, from > 0 ? -1 : 1, std::abs(double(from)),
                command);
        }
        return std::nullopt;
    case Kind::Stop:
        for (Axis &entry : m_axes) {
            // A move that keeps its own end also keeps its kind, so an origin return about to
            // finish can still report the origin.
            if (entry.move != MoveKind::None && entry.motion.rampDown(m_clock.now()))
                entry.move = MoveKind::Stopping;
        }
        return std::nullopt;
    case Kind::Preset:
        // Presets the counter without moving the stage: at stage position 200 a preset of 1000
        // gives the offset 800. Soft limits are counter values, so their place on the stage shifts
        // as well.
        if (target)
            target->counterOffset = qint64(command.value) - stagePosition(*target);
        return std::nullopt;
    }
    return std::nullopt;
}

void ControllerModel::startMove(
    Axis &axis, MoveKind kind, int direction, double distance, const ControllerCommand &command)
{
    update(axis);
    // A stage that is not there does not move, nor one pressed against its limit.
    if (axis.options.noStage || atBarrier(axis, direction))
        return;
    // Cleared only once the move is accepted; a refused one leaves the origin flag as it was.
    axis.originFound = false;
    axis.motion.start(m_clock.now(), direction, distance,
        MotionProfile::fromLine(command.startSpeed, command.rate, command.driveSpeed));
    axis.move = kind;
    // Ends the move within this same command if it is already over or at a limit.
    update(axis);
}

ControllerModel::Axis *ControllerModel::axis(int number)
{
    // The pointer stays valid because m_axes is sized once, in the constructor.
    return number >= 1 && number <= int(m_axes.size()) ? &m_axes[size_t(number - 1)] : nullptr;
}

void ControllerModel::updateAll()
{
    for (Axis &entry : m_axes)
        update(entry);
}

// Ends a move that has reached its end or a limit by now. Nothing is watched between calls:
// a move only ever goes one way, so where it stands now tells whether it passed a limit.
void ControllerModel::update(Axis &axis)
{
    if (axis.move == MoveKind::None)
        return;
    const auto now = m_clock.now();
    const int direction = axis.motion.direction();
    const qint64 position = axis.motion.position(now);
    const std::optional<qint64> stop = barrier(axis, direction);
    // The limit is checked before the end of the move, because the computed position takes no
    // account of limits. With a CW limit at 1000 and a computed position of 1200, the axis is put
    // back to 1000. Returning here also keeps a move cut short by a limit from counting as an
    // origin return.
    if (stop && (direction > 0 ? position >= *stop : position <= *stop)) {
        axis.motion.halt(*stop);
        axis.move = MoveKind::None;
        return;
    }
    if (axis.motion.isMoving(now))
        return;
    axis.motion.halt(position);
    // A ramped-down origin return has become Stopping and does not pass this test, even if it
    // comes to rest at 0.
    if (axis.move == MoveKind::OriginReturn && position == 0) {
        axis.counterOffset = 0;
        axis.originFound = true;
    }
    axis.move = MoveKind::None;
}

qint64 ControllerModel::stagePosition(const Axis &axis) const
{
    return axis.motion.position(m_clock.now());
}

qint32 ControllerModel::counter(const Axis &axis) const
{
    return clamp32(stagePosition(axis) + axis.counterOffset);
}

std::optional<qint64> ControllerModel::barrier(const Axis &axis, int direction) const
{
    // Only the limits on the side of travel count, so an axis standing at one can still move away
    // from it.
    std::optional<qint64> hardware = direction > 0 ? axis.options.cwLimit : axis.options.ccwLimit;
    std::optional<qint32> soft
        = direction > 0 ? axis.options.softCwLimit : axis.options.softCcwLimit;
    std::optional<qint64> result = hardware;
    if (soft) {
        // Converts the soft limit from counter to stage position: a limit of 500 with an offset of
        // 800 lies at -300. The limit met first wins, the smaller one going CW and the larger one
        // going CCW.
        const qint64 stage = qint64(*soft) - axis.counterOffset;
        if (!result || (direction > 0 ? stage < *result : stage > *result))
            result = stage;
    }
    return result;
}

bool ControllerModel::atBarrier(const Axis &axis, int direction) const
{
    const std::optional<qint64> stop = barrier(axis, direction);
    const qint64 position = stagePosition(axis);
    return stop && (direction > 0 ? position >= *stop : position <= *stop);
}

qint32 ControllerModel::position(int number)
{
    Axis *entry = axis(number);
    if (!entry)
        return 0;
    update(*entry);
    return counter(*entry);
}

int ControllerModel::sb1(int number)
{
    Axis *entry = axis(number);
    if (!entry)
        return 0;
    update(*entry);
    int bits = 0;
    if (entry->move != MoveKind::None)
        bits |= StatusBits::kSb1Moving;
    if (entry->originFound)
        bits |= StatusBits::kSb1OriginDetected;
    // Condenses the bits of sb2(): either side sets the common limit bit, and soft limits have one
    // of their own.
    const int limits = sb2(number);
    if (limits & (StatusBits::kSb2CwLimit | StatusBits::kSb2CcwLimit))
        bits |= StatusBits::kSb1Limit;
    if (limits & (StatusBits::kSb2CwSoftLimit | StatusBits::kSb2CcwSoftLimit))
        bits |= StatusBits::kSb1SoftLimit;
    return bits;
}

int ControllerModel::sb2(int number)
{
    Axis *entry = axis(number);
    if (!entry)
        return 0;
    update(*entry);
    // Without a stage this bit is reported alone; limits are not looked at.
    if (entry->options.noStage)
        return StatusBits::kSb2NoStage;
    const AxisOptions &limits = entry->options;
    const qint64 stage = stagePosition(*entry);
    const qint32 count = counter(*entry);
    int bits = 0;
    // Limit sensors are compared with the stage position, soft limits with the counter, so a
    // preset can change the soft bits without any motion. Equality counts, because update() halts
    // an axis exactly on its limit.
    if (limits.cwLimit && stage >= *limits.cwLimit)
        bits |= StatusBits::kSb2CwLimit;
    if (limits.ccwLimit && stage <= *limits.ccwLimit)
        bits |= StatusBits::kSb2CcwLimit;
    if (limits.softCwLimit && count >= *limits.softCwLimit)
        bits |= StatusBits::kSb2CwSoftLimit;
    if (limits.softCcwLimit && count <= *limits.softCcwLimit)
        bits |= StatusBits::kSb2CcwSoftLimit;
    return bits;
}

int ControllerModel::sb3(int number) const
{
    // Depends only on whether the axis exists, not on its stage or motion.
    return number >= 1 && number <= int(m_axes.size()) ? StatusBits::kSb3Selectable : 0;
}

quint32 ControllerModel::motionMask()
{
    quint32 mask = 0;
    for (size_t index = 0; index < m_axes.size(); ++index) {
        update(m_axes[index]);
        // Axes 1 and 3 moving give 1 + 4 = 5.
        if (m_axes[index].move != MoveKind::None)
            mask |= quint32(1) << index;
    }
    return mask;
}

int ControllerModel::originMethod(int number) const
{
    return number >= 1 && number <= int(m_axes.size()) ? m_axes[size_t(number - 1)].originMethod
                                                       : 0;
}
