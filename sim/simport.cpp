#include "simport.h"

#include "clock.h"
#include "controllermodel.h"
#include "controlleroptions.h"
#include "transcript.h"
#include "virtualline.h"

#include <QHash>
#include <QtDebug>

#include <memory>
#include <mutex>
#include <thread>

namespace {

// One virtual controller, shared by every opening of its port map value.
struct SimController
{
    SimController(const QString &text, const ControllerOptions &options)
        : model(options, SteadyClock::instance())
    {
        if (options.transcriptPath.isEmpty())
            return;
        transcript = std::make_unique<Transcript>(options.transcriptPath);
        // The port opens all the same: the controller works without its record, and refusing
        // the opening would tell the operator that the port is missing.
        if (!transcript->isOpen()) {
            qWarning("sim:%s: cannot write the transcript %s: %s; the controller runs without it",
                qPrintable(text), qPrintable(options.transcriptPath),
                qPrintable(transcript->errorString()));
        }
    }

    ControllerModel model;
    std::unique_ptr<Transcript> transcript;
};

std::mutex &controllersMutex()
{
    static std::mutex mutex;
    return mutex;
}

QHash<QString, std::shared_ptr<SimController>> &controllers()
{
    static QHash<QString, std::shared_ptr<SimController>> registry;
    return registry;
}

// One opening of the port: the line to the controller, with the replies still on their way.
// Replies that had not come when the port closes are lost with it, as on a real line.
class SimDevice final : public PortDevice
{
public:
    explicit SimDevice(std::shared_ptr<SimController> controller)
        : m_controller(std::move(controller))
        , m_line(m_controller->model, SteadyClock::instance(), m_controller->transcript.get())
    { }

    // Replies that had gone out before the close are still recorded.
    ~SimDevice() override { m_line.clear(); }

    bool write(const QByteArray &data) override
    {
        m_line.receive(data);
        return true;
    }

    bool read(QByteArray *data) override
    {
        data->append(m_line.takeDue());
        return true;
    }

    bool waitForInput(QDeadlineTimer deadline) override
    {
        using std::chrono::nanoseconds;
        const SteadyClock &clock = SteadyClock::instance();
        for (;;) {
            const std::optional<nanoseconds> due = m_line.nextDue();
            const nanoseconds now = clock.now();
            if (due && *due <= now)
                return true;
            const qint64 remaining = deadline.remainingTimeNSecs();
            if (remaining == 0)
                return true;
            // Nothing arrives while the caller waits but what is already on its way.
            nanoseconds sleep = remaining < 0 ? std::chrono::hours(1) : nanoseconds(remaining);
            if (due)
                sleep = std::min(sleep, *due - now);
            std::this_thread::sleep_for(sleep);
        }
    }

    void discardOutput() override { }

private:
    std::shared_ptr<SimController> m_controller;
    VirtualLine m_line;
};

std::unique_ptr<PortDevice> openSimDevice(const QString &text, const LineSettings &, bool)
{
    std::shared_ptr<SimController> controller;
    {
        std::lock_guard lock(controllersMutex());
        controller = controllers().value(text);
        if (!controller) {
            ControllerOptions options;
            QString error;
            if (!options.parse(text, &error)) {
                qWarning("sim:%s: %s", qPrintable(text), qPrintable(error));
                return nullptr;
            }
            controller = std::make_shared<SimController>(text, options);
            controllers().insert(text, controller);
        }
    }
    return std::make_unique<SimDevice>(std::move(controller));
}

} // namespace

void registerSimScheme()
{
    // The scheme table keeps one opener per word, so registering again changes nothing.
    SerialPort::registerScheme(QStringLiteral("sim"), &openSimDevice);
}

void resetSimControllers()
{
    std::lock_guard lock(controllersMutex());
    controllers().clear();
}
