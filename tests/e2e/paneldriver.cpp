#include "paneldriver.h"

#include "layout.h"
#include "messagebox.h"
#include "qt740control.h"
#include "virtualdisplay.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <utility>

namespace {

const QString kWindowTitle = QStringLiteral("QT740ｺﾝﾄﾛｰﾗ・ｻﾝﾌﾟﾙﾌﾟﾛｸﾞﾗﾑ");
constexpr int kToolTimeoutMs = 10000;
// The accessible role of the position preset dialog's window.
const QString kDialogRole = QStringLiteral("dialog");

QString &artifactDir()
{
    static QString dir = QDir::tempPath();
    return dir;
}

// The current case as a file name: "function-data_tag".
QString caseName()
{
    QString name = QString::fromLatin1(QTest::currentTestFunction());
    if (const char *tag = QTest::currentDataTag(); tag && *tag)
        name += QLatin1Char('-') + QString::fromUtf8(tag);
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_.-]+"));
    return name.replace(unsafe, QStringLiteral("_"));
}

// The parent process id from /proc/<pid>/stat; the command name may hold blanks and brackets.
qint64 parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

qint64 childOf(qint64 parent)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isNumber = false;
        const qint64 pid = entry.toLongLong(&isNumber);
        if (isNumber && parentOf(pid) == parent)
            return pid;
    }
    return 0;
}

} // namespace

void PanelDriver::setArtifactDir(const QString &dir)
{
    QDir().mkpath(dir);
    artifactDir() = dir;
}

const QHash<QString, QRect> &PanelDriver::controlPlaces()
{
    // A window of the panel built in this process, never shown and attached to nothing: every
    // control sits where the panel's own layout puts it.
    static const QHash<QString, QRect> places = [] {
        QHash<QString, QRect> result;
        const QByteArray previousPort = qgetenv("QT740_COM1");
        qputenv("QT740_COM1", "/nonexistent/qt740-layout-only");
        MessageBox::setHook([](QWidget *, const QString &) {});
        {
            QT740Control window;
            const QList<QWidget *> children = window.findChildren<QWidget *>();
            for (QWidget *child : children) {
                if (!child->objectName().isEmpty())
                    result.insert(child->objectName(),
                        QRect(child->mapTo(&window, QPoint(0, 0)), child->size()));
            }
        }
        MessageBox::setHook({});
        if (previousPort.isNull())
            qunsetenv("QT740_COM1");
        else
            qputenv("QT740_COM1", previousPort);
        return result;
    }();
    return places;
}

PanelDriver::PanelDriver(const VirtualDisplay &display, const AccessibilityBus &accessibility)
    : m_display(display)
    , m_accessibility(accessibility)
    , m_tools(display)
{
    // The controller's first line names its device, which the panel is given anyway; what
    // either program reports on its error output goes into the test's log.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

PanelDriver::~PanelDriver()
{
    finish();
}

bool PanelDriver::startProcess(
    const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    finish();
    m_paths.clear();
    m_origin.reset();
    m_scale = 1;
    m_application.clear();
    m_panelPid = 0;
    m_process.setProcessEnvironment(environment);
    const int standardError = std::exchange(m_standardError, -1);
    // The programs get a process group of their own, whose parent (this test) is in another
    // group of the same session: a group the kernel never treats as orphaned. For an orphaned
    // group it drops the stop signals a case sends (SIGTSTP, SIGTTIN, SIGTTOU), and the suite's
    // own group is orphaned when it runs under setsid, from a service or after its shell ended.
    // As a shell with job control starts a job in front: the terminal's signals at their
    // default, whatever the test was started with (nohup, a background job), so that a case
    // that sends one finds the panel as an operator's shell would start it. A launcher may
    // change them again.
    m_process.setChildProcessModifier([standardError] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // as killWithParent()
        ::setpgid(0, 0);
        for (const int number : { SIGHUP, SIGINT, SIGQUIT, SIGTERM })
            ::signal(number, SIG_DFL);
        if (standardError >= 0)
            ::dup2(standardError, STDERR_FILENO);
    });
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(kToolTimeoutMs)) {
        qWarning("cannot start %s: %s", qPrintable(program), qPrintable(m_process.errorString()));
        return false;
    }
    return true;
}

bool PanelDriver::startWithController(const QStringList &controllerOptions)
{
    const QString simulator = QStringLiteral(QT740_SIM_BINARY);
    if (simulator.isEmpty() || !QFile::exists(simulator)) {
        qWarning("the virtual controller qt740sim is not built");
        return false;
    }
    m_underController = true;
    m_transcript = SimTranscript(
        artifactDir() + QLatin1Char('/') + caseName() + QStringLiteral(".transcript"));
    QFile::remove(m_transcript.path());
    QStringList arguments = controllerOptions;
    arguments << QStringLiteral("--transcript") << m_transcript.path() << QStringLiteral("--run")
              << QStringLiteral(QT740_PANEL_BINARY);
    QProcessEnvironment environment = m_display.environment();
    environment.insert(m_ports);
    m_ports.clear();
    return startProcess(simulator, arguments, environment);
}

void PanelDriver::mapPort(int number, const QString &device)
{
    m_ports.insert(QStringLiteral("QT740_COM%1").arg(number), device);
}

void PanelDriver::setEnvironment(const QString &name, const QString &value)
{
    m_ports.insert(name, value);
}

bool PanelDriver::startWithVirtualPort(const QString &options)
{
    const QString transcript
        = artifactDir() + QLatin1Char('/') + caseName() + QStringLiteral(".transcript");
    QFile::remove(transcript);
    QString device = QStringLiteral("sim:transcript=") + transcript;
    if (!options.isEmpty())
        device += QLatin1Char(',') + options;
    const bool started = startWithPort(device);
    m_transcript = SimTranscript(transcript);
    return started;
}

bool PanelDriver::startWithPort(const QString &device)
{
    m_underController = false;
    m_transcript = SimTranscript();
    QProcessEnvironment environment = m_display.environment();
    environment.insert(m_ports);
    m_ports.clear();
    environment.insert(QStringLiteral("QT740_COM1"), device);
    QStringList arguments = std::exchange(m_launcher, {});
    if (arguments.isEmpty())
        return startProcess(QStringLiteral(QT740_PANEL_BINARY), {}, environment);
    const QString launcher = arguments.takeFirst();
    arguments.append(QStringLiteral(QT740_PANEL_BINARY));
    return startProcess(launcher, arguments, environment);
}

void PanelDriver::setLauncher(const QStringList &launcher)
{
    m_launcher = launcher;
}

void PanelDriver::setStandardError(int descriptor)
{
    m_standardError = descriptor;
}

bool PanelDriver::finish()
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    const QString picture = screenshot();
    if (QTest::currentTestFailed()) {
        qInfo("screenshot: %s", qPrintable(picture));
        if (!m_transcript.path().isEmpty())
            qInfo("transcript %s:\n%s", qPrintable(m_transcript.path()),
                m_transcript.raw().constData());
    }
    // Ended the way an operator ends it, with its close button, when the window can take the
    // click: a fault on the way out (a crash, a leak found by a sanitizer) shows in its status.
    if (isWindowMapped() && !shownWindow(QStringLiteral("alert message"))
        && !shownWindow(QStringLiteral("dialog")) && isEnabled(QStringLiteral("btnClose"))) {
        click(QStringLiteral("btnClose"));
        if (m_process.waitForFinished(5000))
            return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    if (const qint64 pid = panelProcessId(); pid > 0)
        ::kill(pid_t(pid), SIGTERM);
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    return false;
}

std::optional<int> PanelDriver::waitForExit(int timeoutMs)
{
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs))
        return std::nullopt;
    if (m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}

int PanelDriver::endingSignal() const
{
    // QProcess gives the number of the signal as the exit code of a crashed program.
    if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::CrashExit)
        return 0;
    return m_process.exitCode();
}

qint64 PanelDriver::panelProcessId()
{
    if (m_panelPid > 0 || m_process.state() == QProcess::NotRunning)
        return m_panelPid;
    m_panelPid = m_underController ? childOf(m_process.processId()) : m_process.processId();
    return m_panelPid;
}

QString PanelDriver::application()
{
    if (m_application.isEmpty()) {
        if (const qint64 pid = panelProcessId(); pid > 0)
            m_application = m_accessibility.findApplication(pid);
    }
    return m_application;
}

QString PanelDriver::mainWindowId() const
{
    return m_tools.windowsNamed(QLatin1Char('^') + kWindowTitle + QLatin1Char('$'), false).value(0);
}

bool PanelDriver::isWindowMapped() const
{
    return !m_tools.windowsNamed(QLatin1Char('^') + kWindowTitle + QLatin1Char('$'), true)
                .isEmpty();
}

bool PanelDriver::waitForWindow(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (isWindowMapped() && !application().isEmpty()) {
            const auto nodes = m_accessibility.snapshot(m_application);
            for (const AccessibleNode &node : nodes) {
                if (node.parent == 0 && node.name == kWindowTitle && node.isShowing()) {
                    findControls();
                    return true;
                }
            }
        }
        if (m_process.state() == QProcess::NotRunning)
            return false;
        QTest::qWait(50);
    }
    return false;
}

QRect PanelDriver::windowGeometry() const
{
    return m_tools.geometry(mainWindowId());
}

QStringList PanelDriver::windowStates() const
{
    return m_tools.windowStates(mainWindowId());
}

QPoint PanelDriver::windowOrigin()
{
    if (!m_origin) {
        const QRect window = windowGeometry();
        m_origin = window.topLeft();
        // A scaled window (QT_SCALE_FACTOR, a high-resolution screen) is larger on the screen
        // by its scale factor.
        m_scale = window.width() > 0
            ? qreal(window.width()) / qreal(Layout::pixels(Layout::kClientWidth))
            : 1;
    }
    return *m_origin;
}

QPoint PanelDriver::onScreen(QPoint point)
{
    // Before the main window is on the screen (a message box ahead of it), its scale is not
    // known yet: unscaled.
    return (QPointF(point) * (m_origin ? m_scale : 1.0)).toPoint();
}

QRect PanelDriver::accessibleExtents(const QRect &place)
{
    // The accessibility bus gives places in the window's logical pixels, screen-wide.
    const QPoint origin = windowOrigin();
    return place.translated((QPointF(origin) / m_scale).toPoint());
}

QString PanelDriver::control(const QString &name)
{
    const QRect place = controlPlaces().value(name);
    if (place.isNull()) {
        qWarning("no control named %s in the window", qPrintable(name));
        return {};
    }
    if (!m_paths.contains(name))
        findControls();
    if (!m_paths.contains(name))
        qWarning("no element of the panel at the place of %s", qPrintable(name));
    return m_paths.value(name);
}

void PanelDriver::findControls()
{
    // Each control is the element drawn exactly at its place on the screen. One walk of the
    // tree finds them all; it is made while the window is idle, since a window that refreshes
    // its display answers only between its refreshes.
    if (application().isEmpty())
        return;
    const auto nodes = m_accessibility.snapshot(m_application);
    const QHash<QString, QRect> &places = controlPlaces();
    for (auto place = places.begin(); place != places.end(); ++place) {
        const QRect extents = accessibleExtents(place.value());
        for (const AccessibleNode &node : nodes) {
            if (node.extents == extents) {
                m_paths.insert(place.key(), node.path);
                break;
            }
        }
    }
}

AccessibleNode PanelDriver::controlStates(const QString &name)
{
    AccessibleNode node;
    node.path = control(name);
    if (!node.path.isEmpty())
        node.states = m_accessibility.states(m_application, node.path);
    return node;
}

QString PanelDriver::text(const QString &name)
{
    const QString path = control(name);
    return path.isEmpty() ? QString() : m_accessibility.text(m_application, path);
}

bool PanelDriver::isEnabled(const QString &name)
{
    return controlStates(name).isEnabled();
}

bool PanelDriver::isChecked(const QString &name)
{
    return controlStates(name).isChecked();
}

bool PanelDriver::isFocused(const QString &name)
{
    return controlStates(name).isFocused();
}

std::pair<int, int> PanelDriver::selection(const QString &name)
{
    const QString path = control(name);
    return path.isEmpty() ? std::make_pair(-1, -1) : m_accessibility.selection(m_application, path);
}

QString PanelDriver::name(const QString &name)
{
    const QString path = control(name);
    return path.isEmpty() ? QString() : m_accessibility.name(m_application, path);
}

QString PanelDriver::description(const QString &name)
{
    const QString path = control(name);
    return path.isEmpty() ? QString() : m_accessibility.description(m_application, path);
}

QPoint PanelDriver::centre(const QString &name)
{
    return onScreen(accessibleExtents(controlPlaces().value(name)).center());
}

std::optional<AccessibleNode> PanelDriver::shownWindow(const QString &role) const
{
    if (m_application.isEmpty())
        const_cast<PanelDriver *>(this)->application();
    if (m_application.isEmpty())
        return std::nullopt;
    const auto nodes = m_accessibility.snapshot(m_application);
    for (const AccessibleNode &node : nodes) {
        if (node.parent == 0 && node.role == role && node.isShowing())
            return node;
    }
    return std::nullopt;
}

std::optional<AccessibleNode> PanelDriver::elementOf(
    const QString &windowRole, const QString &role, const QString &name) const
{
    if (m_application.isEmpty())
        return std::nullopt;
    const auto nodes = m_accessibility.snapshot(m_application);
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        // Walk up to the element's window, the child of the application.
        qsizetype top = i;
        while (top >= 0 && nodes[top].parent > 0)
            top = nodes[top].parent;
        if (top < 0 || nodes[top].parent != 0 || nodes[top].role != windowRole
            || !nodes[top].isShowing())
            continue;
        if (i != top && nodes[i].role == role && (name.isEmpty() || nodes[i].name == name))
            return nodes[i];
    }
    return std::nullopt;
}

std::optional<QString> PanelDriver::messageBoxText() const
{
    if (!shownWindow(QStringLiteral("alert message")))
        return std::nullopt;
    const auto label = [&]() -> std::optional<AccessibleNode> {
        const auto nodes = m_accessibility.snapshot(m_application);
        for (const AccessibleNode &node : nodes) {
            if (node.role == QLatin1String("label") && !node.name.isEmpty()
                && nodes[node.parent].role == QLatin1String("alert message")
                && nodes[node.parent].isShowing())
                return node;
        }
        return std::nullopt;
    }();
    return label ? label->name : QString();
}

bool PanelDriver::answerMessageBox()
{
    const auto ok = elementOf(
        QStringLiteral("alert message"), QStringLiteral("push button"), QStringLiteral("OK"));
    if (!ok)
        return false;
    clickAt(onScreen(ok->extents.center()));
    return true;
}

void PanelDriver::moveTo(QPoint point)
{
    m_tools.moveTo(point);
}

void PanelDriver::clickAt(QPoint point, int button)
{
    m_tools.moveTo(point);
    m_tools.click(button);
}

void PanelDriver::click(const QString &name, int button)
{
    clickAt(centre(name), button);
}

void PanelDriver::press(const QString &name, int button)
{
    m_tools.moveTo(centre(name));
    m_tools.press(button);
}

void PanelDriver::release(int button)
{
    m_tools.release(button);
}

void PanelDriver::key(const QString &keys)
{
    m_tools.key(keys);
}

void PanelDriver::typeAt(QPoint point, const QString &text)
{
    clickAt(point);
    m_tools.key(QStringLiteral("ctrl+a"));
    m_tools.key(QStringLiteral("BackSpace"));
    if (!text.isEmpty())
        m_tools.type(text);
}

std::optional<AccessibleNode> PanelDriver::openPresetDialog(int timeoutMs)
{
    click(QStringLiteral("btnSetPosition"));
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (auto dialog = shownWindow(kDialogRole))
            return dialog;
        QTest::qWait(50);
    }
    return std::nullopt;
}

bool PanelDriver::typeNewPosition(const QString &text, int timeoutMs)
{
    const auto entry = elementOf(kDialogRole, QStringLiteral("text"));
    if (!entry)
        return false;
    typeAt(entry->extents.center(), text);
    const QDeadlineTimer deadline(timeoutMs);
    while (m_accessibility.text(application(), entry->path) != text) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

bool PanelDriver::clickDialogButton(const QString &caption)
{
    const auto button = elementOf(kDialogRole, QStringLiteral("push button"), caption);
    if (!button)
        return false;
    clickAt(button->extents.center());
    return true;
}

void PanelDriver::typeInto(const QString &name, const QString &text)
{
    typeAt(centre(name), text);
}

QString PanelDriver::screenshot(const QString &moment) const
{
    // The screen around the panel's windows on it: the main window with any message box or
    // dialog over it, or a box alone before the main window is shown. Taken from the screen,
    // since a window's own contents lack whatever lies over it.
    const QString path = artifactDir() + QLatin1Char('/') + caseName()
        + (moment.isEmpty() ? QString() : QLatin1Char('-') + moment) + QStringLiteral(".png");
    QRect around;
    for (const QString &window : m_tools.mappedWindowsOfClass(QStringLiteral("^qt740control$")))
        around |= m_tools.geometry(window);
    m_tools.capture(around, path);
    return path;
}
