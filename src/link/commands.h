#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The speed profile of a move, as the operator typed it: each text goes out unchanged.
struct SpeedProfile
{
    QString startSpeed; // L, pulses per second
    QString rate; // R, milliseconds
    QString driveSpeed; // F, pulses per second
};

// The direction of a move, signed as the virtual controller counts it.
enum class Direction { Cw = 1, Ccw = -1 };

// The axis command lines, each without its CR.
namespace Commands {

// A move button's direction: index 0 is the plus (CW) button, any other index the minus (CCW)
// button.
constexpr Direction buttonDirection(int index)
{
    return index == 0 ? Direction::Cw : Direction::Ccw;
}

QByteArray jog(int axis, const SpeedProfile &profile, Direction direction);
QByteArray step(int axis, const SpeedProfile &profile, const QString &pulses, Direction direction);
QByteArray originMethod(int axis, int method);
QByteArray originReturn(int axis, const SpeedProfile &profile);
QByteArray stop();
QByteArray identityQuery();
QByteArray axisCountQuery();
QByteArray motionQuery();
QByteArray statusQuery(int axis, int registerNumber); // 1, 2 or 3
QByteArray positionQuery(int axis);
QByteArray positionPreset(int axis, qint32 value);

} // namespace Commands

// Readings of the query replies.
namespace Replies {

double motion(const QByteArray &reply); // not rounded: only exactly 0 means at rest
qint32 sb3(const QByteArray &reply);
qint16 sb1(const QByteArray &reply);
qint16 sb2(const QByteArray &reply);
qint32 position(const QByteArray &reply);

} // namespace Replies
