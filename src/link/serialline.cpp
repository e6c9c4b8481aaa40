#include "serialline.h"

#include "serialport.h"

#include <QDeadlineTimer>

bool sendLine(SerialPort &port, const QByteArray &text)
{
    if (text.endsWith('?')) {
        qint64 dropped = 0;
        if (!port.dropInput(&dropped))
            return false;
        if (dropped > 0)
            port.trace('!', "dropped " + QByteArray::number(dropped) + " bytes before a query");
    }
    if (!port.write(text + '\r'))
        return false;
    port.trace('>', text);
    return true;
}

bool receiveReply(SerialPort &port, QByteArray *reply, std::chrono::milliseconds timeout)
{
    reply->clear();
    const QDeadlineTimer deadline(timeout, Qt::PreciseTimer);
    for (;;) {
        if (!port.readAll(reply))
            return false;
        // A device that sends without end fills no more than this: the start (where a reply's
        // value is read) and the last character (which decides whether the reply is complete).
        if (reply->size() > kReplyLimit)
            reply->remove(kReplyLimit - 1, reply->size() - kReplyLimit);
        if (!reply->isEmpty() && reply->back() == '\r') {
            port.trace('<', {}, QByteArrayView(*reply).chopped(1));
            return true;
        }
        if (deadline.hasExpired()) {
            port.trace('!', "reply wait ran out: ", *reply);
            return false;
        }
        port.waitForInput(deadline);
    }
}
