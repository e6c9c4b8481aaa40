#include "serialline.h"

#include "serialport.h"

#include <QDeadlineTimer>

bool sendLine(SerialPort &port, const QByteArray &text)
{
    if (text.endsWith('?')) {
        QByteArray stale;
        if (!port.readAll(&stale))
            return false;
    }
    return port.write(text + '\r');
}

bool receiveReply(SerialPort &port, QByteArray *reply)
{
    reply->clear();
    const QDeadlineTimer deadline(kReplyTimeout, Qt::PreciseTimer);
    for (;;) {
        if (!port.readAll(reply))
            return false;
        if (!reply->isEmpty() && reply->back() == '\r')
            return true;
        if (deadline.hasExpired())
            return false;
        port.waitForInput(deadline);
    }
}
