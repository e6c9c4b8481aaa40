#pragma once

#include "portdevice.h"

#include <QString>

#include <memory>

struct OpenFailure;

// Output the line may hold back (written, not yet gone out) before a further write fails: far
// more than the panel writes while a controller answers nothing.
inline constexpr qint64 kHeldOutputLimit = 64 * 1024;
inline constexpr int kHeldWriteLimit = 256;

// A serial port on Windows through the communications API itself: the port opened for
// overlapped input and output, every read and write an overlapped operation with an event of its
// own, and every wait bounded by the wait that asks for it (the reply wait, the close's moment
// for written output). No wait for line events: a port with nothing behind it, or a line held by
// the flow control, never holds up the panel. One read stays pending while there is room for
// what it brings, so that input and a hang-up are seen at once, idle or not, through the event
// loop and without a thread of its own. Closing restores the line settings it found.
class WinSerialDevice final : public PortDevice
{
public:
    // Opens "COMn" (in the device namespace) or any other path as given; on failure *failure
    // says why.
    static std::unique_ptr<PortDevice> open(
        const QString &path, const LineSettings &settings, bool rtsCts, OpenFailure *failure);
    ~WinSerialDevice() override;

    // Hands the bytes to the driver and returns without waiting for them to go out, also while
    // the flow control holds the line. Fails when the line has not taken kHeldOutputLimit bytes
    // or kHeldWriteLimit writes handed to it before: a write that cannot go out.
    bool write(const QByteArray &data) override;
    bool read(QByteArray *data) override;
    bool waitForInput(QDeadlineTimer deadline) override;
    void discardOutput() override;
    bool discardInput(qint64 *dropped) override;
    int nativeHandle() const override;
    bool hasFailed() const override { return m_failed; }

private:
    // The open port with its operations (winserialdevice.cpp).
    struct Line;

    WinSerialDevice();
    bool healthy() const;
    bool fail();
    void release();
    // Takes what the line has received into the device's own buffer, up to kReadBufferLimit,
    // and keeps one read pending while there is room. False when the line has failed.
    bool takeIn();
    // Hands on the writes the line has finished; false when one of them failed.
    bool reapWrites();

    std::unique_ptr<Line> m_line;
    bool m_failed = false;
};
