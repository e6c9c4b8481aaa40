#pragma once

#include <QByteArrayView>

// The program's own lines on standard error: the open failures, the trace's failures and Qt's
// messages. Standard error may be a terminal whose output is stopped (Ctrl+S), a pipe nobody
// reads or a socket whose reader stalls (a session's journal); the panel's one thread also
// writes the stop, so a line is written whole at once or dropped, never waited for, whatever
// kind of file it goes to. The next line that goes out says how many were dropped. A regular
// file is appended to as it is: it never waits for a reader.
namespace StandardError {

// Once, at the start: a way to standard error of the program's own whose writes never wait.
// Standard error itself is left as it is (the terminal is shared with the shell). Done by the
// first line when not called.
void open();

// One line, without its line feed.
void writeLine(QByteArrayView line);

// At the end: says how many lines were dropped, if any were since the last one went out.
void finish();

} // namespace StandardError
