#pragma once

#include "serialport.h"

// A serial device opened through termios: raw 8-bit line, non-blocking, the wait done with
// poll() so that waiting for a reply costs no CPU.
class PosixDevice final : public PortDevice
{
public:
    static std::unique_ptr<PortDevice> open(
        const QString &path, const LineSettings &settings, bool rtsCts);
    ~PosixDevice() override;

    bool write(const QByteArray &data) override;
    bool read(QByteArray *data) override;
    bool waitForInput(QDeadlineTimer deadline) override;
    void discardOutput() override;
    int nativeHandle() const override { return m_fd; }

private:
    explicit PosixDevice(int fd)
        : m_fd(fd)
    { }
    bool flushPending();
    bool fail();
    void release();

    int m_fd = -1;
    // Bytes the driver could not take yet (its buffer was full while the line was held).
    QByteArray m_pending;
};
