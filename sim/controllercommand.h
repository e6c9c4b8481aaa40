#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// One line received by the virtual controller, as understood. Lines are taken only in their
// exact forms; anything else is Unknown.
struct ControllerCommand
{
    enum class Kind {
        Unknown,
        Identity, // "*IDN?"
        AxisCount, // "CONTA?"
        Motion, // "MotionAll?"
        Status, // "Axis<n>:SB1?", ":SB2?", ":SB3?"
        Position, // "Axis<n>:Position?"
        Jog, // "Axis<n>" profile ":GO CWJ" / ":GO CCWJ"
        Step, // "Axis<n>" profile ":Pulse P:Go CW" / ":Go CCW"
        OriginMethod, // "Axis<n>:Memsw0 m", m 1 to 12
        OriginReturn, // "Axis<n>" profile ":GO ORG"
        Stop, // "Stop 0"
        Preset, // "Axis<n>:Position v"
    };

    // Numbers in a line are clamped to these bounds, so no text can overflow them.
    static constexpr qint64 kNumberBound = 1000000000000LL;

    Kind kind = Kind::Unknown;
    int axis = 0; // 1 and up; 0 for lines without an axis
    int statusRegister = 0; // 1, 2 or 3
    // The speed profile fields ":Unit 0:Selsp 0:LSpeed0 L:Rate0 R:FSpeed0 F".
    qint64 startSpeed = 0;
    qint64 rate = 0;
    qint64 driveSpeed = 0;
    qint32 pulses = 0;
    int direction = 0; // +1 CW, -1 CCW
    int originMethod = 0;
    qint32 value = 0; // of a preset

    bool isQuery() const;
    static ControllerCommand parse(QByteArrayView line);
};
