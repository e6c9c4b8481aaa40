#pragma once

#include "clock.h"
#include "recordfile.h"

#include <QByteArrayView>
#include <QString>

// The record of a controller's line: one entry per line of the file, written and flushed at
// once, so that a reader sees every line received and every reply sent as it happens.
//
//   <seconds> < LINE    a line received (without its CR)
//   <seconds> ! LINE    the line just received was not understood (it got no reply)
//   <seconds> > REPLY   a reply sent (without its CR or CR LF), at the moment it began
//
// <seconds> is the monotonic clock in seconds with six decimals. Bytes outside printable ASCII
// are written as \xHH and a backslash as \\, so that every entry stays on one line.
//
// A record that cannot be kept is never lost silently: a file that cannot be opened, or that
// refuses writing from the start (a full device), leaves the transcript closed with the reason
// in errorString(); an entry that cannot be written later is reported once as a warning. The
// opening never waits: a FIFO that nobody reads is refused at once (lacksReader()). Entries are
// then written in full, so the record is complete.
class Transcript
{
public:
    explicit Transcript(const QString &path);
    bool isOpen() const { return m_file.isOpen(); }
    bool lacksReader() const { return m_file.lacksReader(); }
    QString errorString() const { return m_file.errorString(); }

    void received(MonotonicClock::Duration at, QByteArrayView line);
    void notUnderstood(MonotonicClock::Duration at, QByteArrayView line);
    void sent(MonotonicClock::Duration at, QByteArrayView reply);

    static QByteArray entry(MonotonicClock::Duration at, char marker, QByteArrayView text);

private:
    void write(MonotonicClock::Duration at, char marker, QByteArrayView text);

    RecordFile m_file;
    bool m_writeFailed = false;
};
