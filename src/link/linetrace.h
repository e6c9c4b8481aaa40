#pragma once

#include "droppingwriter.h"
#include "recordfile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>

// The panel's record of its line, kept only when asked for: one entry a line in the format of
// the virtual controller's transcript, written as it happens.
//
//   <seconds> > LINE    a line the panel wrote (without its CR)
//   <seconds> < REPLY   a reply it read (the text it collected, without the final CR)
//   <seconds> ! EVENT   the port opened or closed, an open failed, a reply wait ran out,
//                       input dropped before a query, a line let go after a fault, entries of
//                       the trace itself dropped
//
// The trace never holds up the panel, whose one thread also writes the stop: it is opened and
// written without waiting. An entry the file cannot take at once (a pipe nobody empties) is
// dropped and counted, and the next entry that goes in is preceded by one saying how many were
// dropped; the rest of an entry the file took in part goes first, so that no entry is cut. A
// failed write (a reader gone, a full disk) ends the trace, with the reason in errorString().
// Text from the line is kept to its first kTextLimit bytes, with its full length.
class LineTrace
{
public:
    static constexpr qsizetype kTextLimit = 256;

    explicit LineTrace(const QString &path);
    ~LineTrace();
    bool isOpen() const { return m_file.isOpen(); }
    QString errorString() const { return m_file.errorString(); }

    // One entry: the words, then the text from the line (a reply, what a wait collected).
    void write(char marker, QByteArrayView words, QByteArrayView lineText = {});

private:
    RecordFile m_file;
    DroppingWriter m_entries;
};
