#pragma once

#include "openfailure.h"
#include "portdevice.h"
#include "portmap.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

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

    // A COM number, 1 to PortMap::kPortCount.
    void setPortNumber(int number);
    // Takes only the panel's format, kLineFormat. A refused format is never left unnoticed: the
    // port then does not open (Reason::Refused) until a format is taken.
    bool setLineFormat(const QString &settings);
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
    // The lock files the open device holds, none when it holds none.
    QStringList lockFiles() const { return m_device ? m_device->lockFiles() : QStringList(); }
    // Told the descriptor and the lock files each time they may have changed: opened, closed
    // (told before the device closes them), or let go after a fault, whether an operation or
    // the event loop found it. Whoever keeps a copy of them (for a last stop written from a
    // signal handler) never holds a descriptor the line has given up.
    void setHandleObserver(
        std::function<void(int descriptor, const QStringList &lockFiles)> observer)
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
    bool m_lineFormatTaken = true;
    QString m_refusedLineFormat;
    bool m_rtsCts = false;
    std::unique_ptr<PortDevice> m_device;
    OpenFailure m_openFailure;
    std::unique_ptr<LineTrace> m_trace;
    std::function<void(int, const QStringList &)> m_handleObserver;
    QString m_traceFile;
    QString m_traceError;
    std::function<void(const QString &)> m_traceFailureHandler;
};
