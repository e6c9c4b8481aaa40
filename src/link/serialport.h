#pragma once

#include "openfailure.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// How long a close lets written output go out before dropping it: far longer than a command
// line takes at 38400 baud, far shorter than a line held by the flow control.
inline constexpr std::chrono::milliseconds kCloseDrain { 50 };

// Line format of a serial port, as written in "38400,N,8,1".
struct LineSettings
{
    int baudRate = 38400;
    char parity = 'N'; // 'N', 'E' or 'O'
    int dataBits = 8;
    int stopBits = 1;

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

// Opens a device of a scheme ("sim", ...) from the text after the scheme word.
using DeviceOpener = std::function<std::unique_ptr<PortDevice>(
    const QString &options, const LineSettings &settings, bool rtsCts)>;

class LineTrace;

// The serial port of the panel: port number, line format and flow control are chosen while
// closed; open() resolves the number through the port map at that moment. Write and read fail
// while closed. With QT740_TRACE set, every exchange is recorded in that file.
class SerialPort
{
public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    void setPortNumber(int number);
    void setLineFormat(const QString &settings);
    void setRtsCtsFlowControl();
    bool open();
    void close();
    // False as soon as the line has been let go after a fault, also while the panel is idle.
    bool isOpen() const;
    bool write(const QByteArray &data);
    bool readAll(QByteArray *data);
    // Drops what is waiting (before a query); *dropped is how many bytes went.
    bool dropInput(qint64 *dropped);

    // Why the last open() failed; Reason::None after one that succeeded.
    const OpenFailure &lastOpenFailure() const { return m_openFailure; }

    // The line trace: an entry "SECONDS MARKER TEXT" for a line written ('>'), a reply read
    // ('<') or an event ('!'), TEXT the words and then what came from the line (kept short);
    // nothing when no trace is kept.
    void trace(char marker, QByteArrayView text, QByteArrayView lineText = {});
    // Told once, with the reason, when a write of the trace fails; the trace has ended then.
    void setTraceFailureHandler(std::function<void(const QString &reason)> handler)
    {
        m_traceFailureHandler = std::move(handler);
    }
    // The trace file named by QT740_TRACE that could not be opened, and why; empty otherwise.
    QString traceFile() const { return m_traceFile; }
    QString traceError() const { return m_traceError; }

    // The blocking wait under the reply wait; false when the port is closed or has failed.
    bool waitForInput(QDeadlineTimer deadline);

    int portNumber() const { return m_portNumber; }
    // The open device's system descriptor, -1 when closed or when there is none.
    int nativeHandle() const { return m_device ? m_device->nativeHandle() : -1; }
    // Told the descriptor each time it may have changed: opened, closed, or let go after a
    // fault, whether an operation or the event loop found it. Whoever keeps a copy of it (for a
    // last stop written from a signal handler) never holds one the line has given up.
    void setHandleObserver(std::function<void(int descriptor)> observer)
    {
        m_handleObserver = std::move(observer);
    }

    // Lets a program or a test offer devices of its own under a scheme word: a port map value
    // "WORD" or "WORD:OPTIONS" then opens such a device.
    static void registerScheme(const QString &word, DeviceOpener opener);
    static void unregisterScheme(const QString &word);

private:
    bool fail();
    void released();
    void handleChanged();

    int m_portNumber = 1;
    LineSettings m_settings;
    bool m_rtsCts = false;
    std::unique_ptr<PortDevice> m_device;
    OpenFailure m_openFailure;
    std::unique_ptr<LineTrace> m_trace;
    std::function<void(int)> m_handleObserver;
    QString m_traceFile;
    QString m_traceError;
    std::function<void(const QString &)> m_traceFailureHandler;
};
