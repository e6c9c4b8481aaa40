#pragma once

#include "portdevice.h"

#include <QSerialPort>

#include <memory>

struct OpenFailure;

// What the device takes in from the line ahead of the panel's reads: a device that chatters
// while nobody asks fills this much, then waits on the line's own buffer and flow control
// instead of growing the program.
inline constexpr qint64 kReadBufferLimit = 64 * 1024;

// A serial device on QSerialPort, the program's one serial layer. It honours the locks other
// serial programs take (lock files, flock(), the exclusive mode), restores the line settings
// it found when it closes, and lets the line go as soon as it hangs up, also while the panel
// is idle.
class QtSerialDevice final : public PortDevice
{
public:
    // Opens a system device path; on failure *failure says why.
    static std::unique_ptr<PortDevice> open(
        const QString &path, const LineSettings &settings, bool rtsCts, OpenFailure *failure);
    ~QtSerialDevice() override;

    bool write(const QByteArray &data) override;
    bool read(QByteArray *data) override;
    bool waitForInput(QDeadlineTimer deadline) override;
    void discardOutput() override;
    bool discardInput(qint64 *dropped) override;
    int nativeHandle() const override;
    QString lockFile() const override { return m_failed ? QString() : m_lockFile; }
    bool hasFailed() const override { return m_failed; }

private:
    QtSerialDevice() = default;
    bool healthy() const;
    bool fail();
    void release();

    QSerialPort m_port;
    // The descriptor that holds the flock() and the settings found, kept until the close.
    int m_lockFd = -1;
    QString m_lockFile; // Qt SerialPort's, found once it has taken it
    bool m_failed = false;
    bool m_releasePosted = false;
};
