/*
 * Runs the opening dialogue with the controller: set up and open the port, ask for the identity,
 * then the axis count. Each step up to the identity check ends the attempt through failed(), while
 * the axis count is optional.
 */
#include "connection.h"

#include "commands.h"
#include "replyvalue.h"
#include "serialline.h"
#include "serialport.h"

namespace {

// The report comes before the close because the callback is promised a port that is still open;
// isOpen() covers a port that never opened.
ConnectResult failed(
    SerialPort &port, ConnectOutcome outcome, const std::function<void(ConnectOutcome)> &report)
{
    report(outcome);
    if (port.isOpen())
        port.close();
    return { outcome, 0, {} };
}

} // namespace

bool isFamilyIdentity(const QByteArray &reply)
{
    const QByteArray prefix(kIdentityPrefix);
    return reply.left(prefix.size()) == prefix;
}

ConnectResult runConnection(SerialPort &port, int portNumber,
    const std::function<void(ConnectOutcome)> &report, std::chrono::milliseconds replyTimeout)
{
    if (port.isOpen())
        port.close();
    port.setLineFormat(QString::fromLatin1(kLineFormat)); // a refused one keeps the port closed
    port.setPortNumber(portNumber);
    port.setRtsCtsFlowControl();

    if (!port.open())
        return failed(port, ConnectOutcome::PortMissing, report);

    if (!sendLine(port, Commands::identityQuery()))
        return failed(port, ConnectOutcome::IdentityNotWritten, report);
    QByteArray reply;
    if (!receiveReply(port, &reply, replyTimeout))
        return failed(port, ConnectOutcome::NoIdentityReply, report);
    if (!isFamilyIdentity(reply))
        return failed(port, ConnectOutcome::WrongDevice, report);

    // Kept apart because the next receive reuses the reply buffer.
    const QByteArray identity = reply;
    sendLine(port, Commands::axisCountQuery());
    // Stays 0 when no reply comes, and the connection still counts as made.
    int axisCount = 0;
    if (receiveReply(port, &reply, replyTimeout))
        axisCount = toInt16(replyValue(QByteArrayView(reply)));
    return { ConnectOutcome::Connected, axisCount, identity };
}
