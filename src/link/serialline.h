#pragma once

#include "timings.h"

#include <QByteArray>

#include <chrono>

class SerialPort;

// What one reply wait keeps at most: far beyond any reply of a controller.
inline constexpr qsizetype kReplyLimit = 1024 * 1024;

// Writes the text and one CR in one write. Before a query (a text ending in "?") whatever is
// still waiting from an earlier exchange is dropped, so a late reply is never taken as the
// answer to this query. Gives false when the write failed.
bool sendLine(SerialPort &port, const QByteArray &text);

// Collects a reply: everything read until the last character received is a CR, within one
// deadline fixed at the start. The wait blocks on the port and lets no window events run, so
// a query and its reply are never split. Gives false when the deadline passed first or a read
// failed; *reply then holds what came. Of a reply longer than kReplyLimit, the first
// kReplyLimit - 1 characters and the last one are kept.
bool receiveReply(SerialPort &port, QByteArray *reply,
    std::chrono::milliseconds timeout = Timings().replyTimeout);
