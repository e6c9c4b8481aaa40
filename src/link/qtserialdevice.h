#pragma once

#include "serialport.h"

#include <QSerialPort>

// A serial device on QSerialPort, the default on Windows; on other systems it is chosen with
// the port map value "qt:DEVICE".
class QtSerialDevice final : public PortDevice
{
public:
    static std::unique_ptr<PortDevice> open(
        const QString &name, const LineSettings &settings, bool rtsCts);
    ~QtSerialDevice() override;

    bool write(const QByteArray &data) override;
    bool read(QByteArray *data) override;
    bool waitForInput(QDeadlineTimer deadline) override;
    void discardOutput() override;
    int nativeHandle() const override;

private:
    QtSerialDevice() = default;
    bool healthy() const;
    bool fail();

    QSerialPort m_port;
    bool m_failed = false;
};
