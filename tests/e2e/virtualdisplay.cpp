/*
 * Runs a virtual X server and a D-Bus session bus as child processes and builds the environment
 * that points a program at both. start() works in a fixed order: the server's first output line
 * gives the display number, the resolution resource is set on that display if needed, and the
 * bus's first output line gives its address. A step that fails ends the start with false, and
 * whatever already runs stays up until stop() or the destructor. environment() is complete only
 * after start() has succeeded, since the display and the address are filled in there.
 */
#include "virtualdisplay.h"

#include <QDeadlineTimer>

#include <csignal>
#include <sys/prctl.h>

namespace {

constexpr int kStartTimeoutMs = 10000;

// Reads the first line the process writes to its standard output.
QString firstLine(QProcess &process, QString *error)
{
    // One deadline covers the whole line, however many pieces it comes in: if a first piece takes
    // 4000 ms, 6000 ms remain for the rest.
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!process.canReadLine()) {
        if (process.state() == QProcess::NotRunning || deadline.hasExpired()
            || !process.waitForReadyRead(int(deadline.remainingTime()))) {
            // The process may have written its line just before it ended, so the buffer is checked
            // again before this counts as a failure.
            if (!process.canReadLine()) {
                *error = QStringLiteral("%1 gave no start-up line: %2 %3")
                             .arg(process.program(), process.errorString(),
                                 QString::fromLocal8Bit(process.readAllStandardError()));
                return {};
            }
        }
    }
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

} // namespace

void killWithParent(QProcess &process)
{
    // The modifier runs in the child between fork and exec, so it must be set before start(). The
    // kernel ties the signal to the thread that forked, not to the whole parent process.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

VirtualDisplay::~VirtualDisplay()
{
    stop();
}

bool VirtualDisplay::start(QString *error)
{
    if (!m_runtimeDir.isValid()) {
        *error = QStringLiteral("no temporary folder: ") + m_runtimeDir.errorString();
        return false;
    }
    // -displayfd makes the server choose a free display number and write it to its output.
    killWithParent(m_server);
    QStringList arguments { QStringLiteral("-displayfd"), QStringLiteral("1"),
        QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24"),
        QStringLiteral("-dpi"), QString::number(m_dotsPerInch), QStringLiteral("-nolisten"),
        QStringLiteral("tcp"), QStringLiteral("-noreset") };
    // Without -noreset the server starts afresh whenever its last client leaves (a helper such as
    // xprop, the accessibility bus's launcher): a panel connecting in that moment is refused, and
    // the resolution resource would be cleared.
    m_server.start(QStringLiteral("Xvfb"), arguments);
    if (!m_server.waitForStarted(kStartTimeoutMs)) {
        *error = QStringLiteral("Xvfb could not be started (is it installed?): %1")
                     .arg(m_server.errorString());
        return false;
    }
    const QString number = firstLine(m_server, error);
    bool isNumber = false;
    // Only the flag matters here, as the display name is built from the text: "99" becomes ":99".
    // The empty string of a failed read is no number either.
    number.toInt(&isNumber);
    if (!isNumber) {
        // firstLine() may already have given the reason, which is kept. This relies on the caller
        // passing in an empty string.
        if (error->isEmpty())
            *error = QStringLiteral("Xvfb wrote no display number: %1").arg(number);
        return false;
    }
    m_display = QLatin1Char(':') + number;
    if (m_dotsPerInch != 96 && !setResolutionResource(error))
        return false;

    // The accessibility bus is started on demand by this session bus, on the same display.
    QProcessEnvironment busEnvironment = QProcessEnvironment::systemEnvironment();
    busEnvironment.insert(QStringLiteral("DISPLAY"), m_display);
    busEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir.path());
    m_bus.setProcessEnvironment(busEnvironment);
    killWithParent(m_bus);
    m_bus.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"),
            QStringLiteral("--print-address=1") });
    if (!m_bus.waitForStarted(kStartTimeoutMs)) {
        *error = QStringLiteral("dbus-daemon could not be started (is it installed?): %1")
                     .arg(m_bus.errorString());
        return false;
    }
    m_busAddress = firstLine(m_bus, error);
    return !m_busAddress.isEmpty();
}

void VirtualDisplay::stop()
{
    // The bus goes first, while the display that its services use still exists.
    for (QProcess *process : { &m_bus, &m_server }) {
        // Skipping a process that isn't running lets stop() be called before start() or twice.
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
}

bool VirtualDisplay::setResolutionResource(QString *error)
{
    // What a desktop sets for a screen of this resolution, in the resources on the root window.
    QProcess xprop;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    xprop.setProcessEnvironment(environment);
    xprop.start(QStringLiteral("xprop"),
        { QStringLiteral("-root"), QStringLiteral("-format"), QStringLiteral("RESOURCE_MANAGER"),
            QStringLiteral("8s"), QStringLiteral("-set"), QStringLiteral("RESOURCE_MANAGER"),
            QStringLiteral("Xft.dpi:\t%1\n").arg(m_dotsPerInch) });
    // waitForFinished() also returns false when xprop could not be started, and the exit code
    // means something only after a normal exit.
    if (!xprop.waitForFinished(kStartTimeoutMs) || xprop.exitStatus() != QProcess::NormalExit
        || xprop.exitCode() != 0) {
        *error
            = QStringLiteral("xprop could not set Xft.dpi (is x11-utils installed?): %1 %2")
                  .arg(xprop.errorString(), QString::fromLocal8Bit(xprop.readAllStandardError()));
        return false;
    }
    return true;
}

QProcessEnvironment VirtualDisplay::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    // A Wayland session inherited from the desktop would otherwise still be offered to the
    // program.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}
