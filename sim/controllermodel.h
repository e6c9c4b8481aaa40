#pragma once

#include "axismotion.h"
#include "clock.h"
#include "controllercommand.h"
#include "controlleroptions.h"
#include "statusbits.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <vector>

// What the controller made of one received line.
struct ControllerExchange
{
    QByteArray line; // without its CR
    bool understood = false;
    std::optional<QByteArray> reply; // without its terminator; only queries have one
};

// The virtual controller: takes the bytes of the line, splits them into CR-terminated lines and
// answers the queries. Axes move in real time on the clock it is given; nothing happens between
// calls, every reading is worked out for the moment it is asked.
class ControllerModel
{
public:
    // A line longer than this is kept only in part; it is never understood.
    static constexpr qsizetype kMaxLineLength = 4096;
    // The most recent lines not understood that are kept.
    static constexpr qsizetype kMaxUnknownLines = 1000;

    explicit ControllerModel(const ControllerOptions &options = {},
        const MonotonicClock &clock = SteadyClock::instance());

    // Takes received bytes; every line they complete is handled at the clock's present time.
    QList<ControllerExchange> receive(QByteArrayView bytes);
    // Handles one line (without its CR).
    ControllerExchange handleLine(QByteArrayView line);

    // The lines not understood, oldest first.
    const QList<QByteArray> &unknownLines() const { return m_unknownLines; }
    const ControllerOptions &options() const { return m_options; }

    // Readings at the present time, as the queries give them.
    qint32 position(int axis);
    int sb1(int axis);
    int sb2(int axis);
    int sb3(int axis) const;
    quint32 motionMask(); // bit n-1 for each moving axis n
    int originMethod(int axis) const;

private:
    enum class MoveKind { None, Jog, Step, OriginReturn, Stopping };

    struct Axis
    {
        AxisOptions options;
        AxisMotion motion;
        MoveKind move = MoveKind::None;
        qint64 counterOffset = 0; // counter = stage position + offset
        bool originFound = false;
        int originMethod = 1;
    };

    Axis *axis(int number);
    void update(Axis &axis);
    void updateAll();
    qint64 stagePosition(const Axis &axis) const;
    qint32 counter(const Axis &axis) const;
    // The stage position at which a move in the direction must end, if any.
    std::optional<qint64> barrier(const Axis &axis, int direction) const;
    bool atBarrier(const Axis &axis, int direction) const;
    void startMove(Axis &axis, MoveKind kind, int direction, double distance,
        const ControllerCommand &command);
    std::optional<QByteArray> execute(const ControllerCommand &command);

    ControllerOptions m_options;
    const MonotonicClock &m_clock;
    std::vector<Axis> m_axes;
    QByteArray m_partial;
    bool m_overlong = false;
    QList<QByteArray> m_unknownLines;
};
