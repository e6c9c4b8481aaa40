#pragma once

#include <QStringList>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <chrono>
#include <functional>

// How long a close lets written output go out before dropping it: far longer than a command
// line takes at 38400 baud, far shorter than a line held by the flow control.
inline constexpr std::chrono::milliseconds kCloseDrain { 50 };

// What a device takes in from the line ahead of the panel's reads: a device that chatters
// while nobody asks fills this much, then waits on the line's own buffer and flow control
// instead of growing the program.
inline constexpr qint64 kReadBufferLimit = 64 * 1024;

// The line format of the panel: 38400 baud, no parity, 8 data bits, 1 stop bit.
inline constexpr char kLineFormat[] = "38400,N,8,1";

// Line format of a serial port, as a device applies it. Only kLineFormat is ever taken, so
// parity and stop bits are no settings: a device applies none and one.
struct LineSettings
{
    int baudRate = 38400;
    int dataBits = 8;

    // Takes the one format the panel sets, kLineFormat, and refuses every other text: the line
    // has no use for another, and a format that is not applied must not pass unnoticed.
    static bool parse(const QString &text, LineSettings *settings);
};

// One opened serial device. A device that has failed (the line hung up, the adapter was
// unplugged) releases what it holds and fails every later operation.
class PortDevice
{
public:
    virtual ~PortDevice() = default;

    // Queues the bytes for sending and returns without waiting for them to go out.
    virtual bool write(const QByteArray &data) = 0;
    // Appends everything received so far (possibly nothing) without waiting.
    virtual bool read(QByteArray *data) = 0;
    // Blocks until input is waiting, the device fails or the deadline passes. Costs no CPU
    // while it waits. Gives false only when the device has failed.
    virtual bool waitForInput(QDeadlineTimer deadline) = 0;
    // Before a close: gives written output up to kCloseDrain to go out, then drops the rest, so
    // that closing never waits for a held line.
    virtual void discardOutput() = 0;
    // The system's descriptor of the open line, or -1 when there is none (a device of a scheme
    // that is no system device, or one that has failed): what a last stop is written to when
    // the program is ended from outside.
    virtual int nativeHandle() const { return -1; }
    // The lock files this device holds while it is open (a serial device's LCK.. files), none
    // when it holds none: removed by the last stop when the program is ended from outside.
    virtual QStringList lockFiles() const { return {}; }
    // Drops everything received and not yet read, without waiting; *dropped is how many bytes
    // went. Gives false when the device has failed.
    virtual bool discardInput(qint64 *dropped);
    // True once the device has failed and let go of the line.
    virtual bool hasFailed() const { return false; }

    // Called once when the device fails, whether an operation or the event loop found it.
    void setFailureHandler(std::function<void()> handler) { m_failureHandler = std::move(handler); }

protected:
    void notifyFailure()
    {
        if (m_failureHandler)
            m_failureHandler();
    }

private:
    std::function<void()> m_failureHandler;
};
