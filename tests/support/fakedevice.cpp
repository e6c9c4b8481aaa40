/*
 * Registers the scheme "fake" while a FakeDeviceScheme lives; its device for "nowrite" fails each
 * write, while reads succeed without adding bytes and waits return at once.
 */
#include "fakedevice.h"

namespace {

class RefusingDevice final : public PortDevice
{
public:
    bool write(const QByteArray &) override { return false; }
    bool read(QByteArray *) override { return true; }
    bool waitForInput(QDeadlineTimer deadline) override
    {
        Q_UNUSED(deadline);
        return true;
    }
    void discardOutput() override { }
};

} // namespace

FakeDeviceScheme::FakeDeviceScheme()
{
    SerialPort::registerScheme(
        QStringLiteral("fake"), [](const QString &options, const LineSettings &, bool) {
            std::unique_ptr<PortDevice> device;
            // Other options leave the pointer null, so no device is returned.
            if (options == QLatin1String("nowrite"))
                device = std::make_unique<RefusingDevice>();
            return device;
        });
}

FakeDeviceScheme::~FakeDeviceScheme()
{
    SerialPort::unregisterScheme(QStringLiteral("fake"));
}
