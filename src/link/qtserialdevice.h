#pragma once

#include "portdevice.h"

#include <QSerialPort>

#include <memory>

struct OpenFailure;

// A serial device on QSerialPort, the serial layer on POSIX systems. It honours the locks other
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
    QStringList lockFiles() const override { return m_failed ? QStringList() : m_lockFiles; }
    bool hasFailed() const override { return m_failed; }

private:
    // What the check holds while the port is open (qtserialdevice_posix.cpp).
    struct Claim;

    QtSerialDevice();
    bool healthy() const;
    bool fail();
    void release();

    // The system's half (qtserialdevice_posix.cpp).
    // Checks the device by hand before Qt SerialPort opens it, to learn why it cannot be opened
    // (Qt SerialPort folds the system's errors) and to take what other programs honour; gives
    // the name Qt SerialPort is to open, or an empty name with *failure filled in.
    QString claim(const QString &path, OpenFailure *failure);
    // Qt SerialPort's open is over, done or failed: what only the open needed goes.
    void openEnded();
    // Why Qt SerialPort answered PermissionError after the claim succeeded.
    void explainPermissionError(OpenFailure *failure);
    // Lets go of what claim() took; the port itself is closed by then.
    void releaseClaim();
    // Bytes the driver still holds for reading, beyond what Qt has taken in.
    qint64 queuedInput() const;
    // True while the driver still holds written bytes that have not gone out.
    bool outputQueued() const;

    QSerialPort m_port;
    std::unique_ptr<Claim> m_claim;
    // The panel's own lock file, the one other programs look for, and Qt SerialPort's under the
    // device's private name.
    QStringList m_lockFiles;
    bool m_failed = false;
    bool m_releasePosted = false;
};
