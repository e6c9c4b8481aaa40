/*
 * Builds the text of the command lines for the axis controller and turns query replies into
 * numbers. A move line is an axis prefix, the speed fields and an action, joined by colons. No
 * state is kept, so the caller must hand each reply to the reader that matches the query it sent.
 */
#include "commands.h"

#include "replyvalue.h"

namespace {

QByteArray axisPrefix(int axis)
{
    return "Axis" + QByteArray::number(axis);
}

// Entry texts are sent as typed; anything outside Latin-1 could not be on the line anyway.
QByteArray entry(const QString &text)
{
    return text.toLatin1();
}

// Begins with a colon so that it can directly follow axisPrefix(). With axis 1 and the texts 100,
// 50 and 1000 a line starts "Axis1:Unit 0:Selsp 0:LSpeed0 100:Rate0 50:FSpeed0 1000". The texts
// are not checked here: an empty one leaves its field without a value.
QByteArray speedFields(const SpeedProfile &profile)
{
    return ":Unit 0:Selsp 0:LSpeed0 " + entry(profile.startSpeed) + ":Rate0 " + entry(profile.rate)
        + ":FSpeed0 " + entry(profile.driveSpeed);
}

} // namespace

namespace Commands {

QByteArray jog(int axis, const SpeedProfile &profile, Direction direction)
{
    return axisPrefix(axis) + speedFields(profile) + ":GO "
        + (direction == Direction::Cw ? "CWJ" : "CCWJ");
}

QByteArray step(int axis, const SpeedProfile &profile, const QString &pulses, Direction direction)
{
    return axisPrefix(axis) + speedFields(profile) + ":Pulse " + entry(pulses) + ":Go "
        + (direction == Direction::Cw ? "CW" : "CCW");
}

QByteArray originMethod(int axis, int method)
{
    return axisPrefix(axis) + ":Memsw0 " + QByteArray::number(method);
}

QByteArray originReturn(int axis, const SpeedProfile &profile)
{
    return axisPrefix(axis) + speedFields(profile) + ":GO ORG";
}

QByteArray stop()
{
    return "Stop 0";
}

QByteArray identityQuery()
{
    return "*IDN?";
}

QByteArray axisCountQuery()
{
    return "CONTA?";
}

QByteArray motionQuery()
{
    return "MotionAll?";
}

// Axis 2 with register 3 gives "Axis2:SB3?"; the register number is not range-checked here.
QByteArray statusQuery(int axis, int registerNumber)
{
    return axisPrefix(axis) + ":SB" + QByteArray::number(registerNumber) + '?';
}

QByteArray positionQuery(int axis)
{
    return axisPrefix(axis) + ":Position?";
}

QByteArray positionPreset(int axis, qint32 value)
{
    return axisPrefix(axis) + ":Position " + QByteArray::number(value);
}

} // namespace Commands

namespace Replies {

double motion(const QByteArray &reply)
{
    return replyValue(QByteArrayView(reply));
}

qint32 sb3(const QByteArray &reply)
{
    return toInt32(replyValue(QByteArrayView(reply)));
}

qint16 sb1(const QByteArray &reply)
{
    return toInt16(replyValue(QByteArrayView(reply)));
}

qint16 sb2(const QByteArray &reply)
{
    return toInt16(replyValue(QByteArrayView(reply)));
}

qint32 position(const QByteArray &reply)
{
    return toInt32(replyValue(QByteArrayView(reply)));
}

} // namespace Replies
