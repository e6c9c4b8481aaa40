#pragma once

#include <QByteArray>

#include <chrono>
#include <sys/types.h>
#include <vector>

class MonotonicClock;
class VirtualLine;

// The virtual controller's host on a pseudo-terminal: the pair whose device the panel opens,
// the signals that end the host (taken in its poll loop, never in a handler) and the program
// it may run on the device. serve() moves bytes between the pair and the line until the end.
class PtyHost
{
public:
    PtyHost() = default;
    ~PtyHost();
    PtyHost(const PtyHost &) = delete;
    PtyHost &operator=(const PtyHost &) = delete;

    // Takes SIGINT, SIGTERM, SIGCHLD and SIGHUP into the loop and opens the pair, raw at
    // 38400 baud; false with errno set when either fails.
    bool open();
    // The device for the panel (QT740_COM1=...).
    QByteArray devicePath() const { return m_slavePath; }
    // Starts the program (null-terminated) with COM1 mapped to the device; false when it could
    // not be started (said on standard error).
    bool startProgram(const std::vector<char *> &run);
    // Serves until a signal ends the host (status 0) or the program started ends (its status,
    // 128 + the signal's number when a signal ended it); 1 when the poll fails.
    int serve(VirtualLine &line, const MonotonicClock &clock);

private:
    // Writes what the line has due and the pair can take; the rest waits in m_output.
    void writeOutput();
    // Hands the line what came from the panel.
    void readInput(VirtualLine &line);
    // The signals that came; an exit status when they end the host.
    bool takeSignals(int *status);

    int m_master = -1;
    int m_keptSlave = -1; // held so that the master never sees a hang-up between openings
    QByteArray m_slavePath;
    int m_signalFd = -1;
    pid_t m_child = -1;
    QByteArray m_output; // reply bytes the pty could not take yet
};
