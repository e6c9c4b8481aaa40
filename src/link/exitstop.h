#pragma once

#include <QStringList>

// The last stop of a program ended from outside. A jogging axis goes on moving after the program
// has gone, so on every signal that would end it (SIGTERM, SIGINT, SIGHUP and SIGQUIT from a
// logout, Ctrl+C or a closed terminal, and every other one that can be caught) and on an exit the
// toolkit forces (the display connection lost) the Stop command is written to the open line,
// given up to kCloseDrain to go out, and the line closed. A signal then ends the program with
// status 128 + its number; a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS)
// takes its default action instead, so that a core can still be made. SIGPIPE is ignored: a
// write to a closed pipe fails like any other. The handlers use async-signal-safe calls only, so
// the stop goes out at any moment, inside a reply wait too. The first ending keeps the stop: a
// second signal, on whatever thread it is taken, waits until the first has ended the program
// with its own status. SIGHUP, SIGINT and SIGQUIT inherited as ignored (nohup, a background job
// of a shell without job control) stay ignored.
// On Windows the console's control events and the end of the session take the signals' place
// (exitstop_win.cpp).
namespace ExitStop {

// Installs the signal handlers and the exit handler; once, from main().
void install();
// The system descriptor (on Windows the handle) of the line the panel has open, -1 for none (a
// port not open, or one that is no system device and goes with the process anyway), and the
// lock files the line holds (POSIX, at most two), each removed with the last stop when it still
// names this process.
void setLine(int descriptor, const QStringList &lockFiles = {});
// Writes the stop to the line now, closes it and removes its lock file; nothing when no line is
// set. Safe inside a signal handler.
void stopLine();

} // namespace ExitStop
