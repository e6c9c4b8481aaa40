#include "soakdriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <algorithm>
#include <optional>

using namespace std::chrono_literals;

namespace StopSoak {

namespace {

bool isJog(const QByteArray &line)
{
    return line.endsWith(":GO CWJ") || line.endsWith(":GO CCWJ");
}
bool isMove(const QByteArray &line)
{
    return line.contains(":GO ") || line.contains(":Go ");
}
bool isStop(const QByteArray &line)
{
    return line == "Stop 0";
}

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Input as the window system delivers it: at the window, which the input gate watches.
QPoint centreIn(QWidget *widget)
{
    return widget->mapTo(widget->window(), widget->rect().center());
}
void press(QWidget *widget)
{
    QTest::mousePress(widget->window()->windowHandle(), Qt::LeftButton, {}, centreIn(widget));
}
void release(QWidget *widget)
{
    QTest::mouseRelease(widget->window()->windowHandle(), Qt::LeftButton, {}, centreIn(widget));
}
void click(QWidget *widget)
{
    QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, {}, centreIn(widget));
}
void key(QWidget *window, Qt::Key key)
{
    QTest::keyClick(window->windowHandle(), key);
}
void wheel(QWidget *widget, int steps)
{
    QWindow *window = widget->window()->windowHandle();
    const QPointF local = centreIn(widget);
    QWheelEvent event(local, window->mapToGlobal(local), QPoint(), QPoint(0, 120 * steps),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QCoreApplication::instance()->notify(window, &event);
}

} // namespace

PeerReply SoakController::answer(const QByteArray &line)
{
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({ line, Clock::now() });
    }
    if (isStop(line)) {
        m_rundown = 2;
        return {};
    }
    if (isMove(line)) {
        m_moving = true;
        // A jog moves until its stop; a step or an origin return ends by itself.
        m_rundown = isJog(line) ? -1 : 4 + int(++m_moves % 12);
        return {};
    }
    PeerReply reply;
    if (line == "MotionAll?") {
        int rundown = m_rundown;
        if (rundown > 0)
            m_rundown = --rundown;
        else if (rundown == 0)
            m_moving = false;
        reply = PeerReply(rundown > 0 || m_moving ? "1\r" : "0\r");
    } else if (line.startsWith("Axis") && line.endsWith(":SB1?")) {
        reply = PeerReply(m_moving ? "64\r" : "0\r");
    } else {
        reply = ControllerPeer::standardReply(line);
    }
    // A few ms a read, as over a real line: input meets the exchanges, not only the pauses.
    if (line.endsWith('?'))
        reply.delay = 4ms;
    return reply;
}

Driver::Driver(PanelFixture &fixture, const SoakController &controller, quint32 seed, Limits limits)
    : m_fixture(fixture)
    , m_controller(controller)
    , m_random(seed)
    , m_limits(limits)
{ }

template <typename T> T *Driver::control(const char *name) const
{
    return m_fixture.window().findChild<T *>(QLatin1String(name));
}

void Driver::start()
{
    m_end = Clock::now() + m_limits.length;
    schedule();
}

void Driver::schedule()
{
    QTimer::singleShot(pick(20, 250), Qt::PreciseTimer, this, [this] { act(); });
}

bool Driver::waitRunning() const
{
    // The close button is off while a step's, an origin return's or a stop's wait runs.
    auto *close = control<QPushButton>("btnClose");
    return close && !close->isEnabled();
}

void Driver::request(const QString &what, int hold)
{
    m_requests.push_back({ Clock::now(), what, hold });
    if (hold >= 0 && !m_holds[size_t(hold)].isEnded) {
        m_holds[size_t(hold)].ended = m_requests.back().at;
        m_holds[size_t(hold)].isEnded = true;
    }
}

void Driver::act()
{
    const bool timeUp = m_limits.length > 0ms && Clock::now() >= m_end;
    const bool enough = m_limits.actions > 0 && m_actions >= m_limits.actions;
    if (m_depth == 0 && (timeUp || enough) && !m_held && !QApplication::activeModalWidget()
        && !waitRunning()) {
        m_finished = true;
        return;
    }
    // The next action may come while this one runs, from inside a wait or a dialog.
    schedule();
    if (m_depth > 1)
        return; // inside a stop asked for from inside a wait: that stop's wait ends by itself
    // The window system gives the activation back to the window once a modal dialog over it
    // has closed; the offscreen platform does not, and keys would reach no shortcut.
    if (!QApplication::activeModalWidget() && QApplication::activeWindow() != &m_fixture.window()) {
        m_fixture.window().activateWindow();
        return;
    }
    ++m_depth;
    ++m_actions;
    if (QWidget *modal = QApplication::activeModalWidget())
        answerDialog(modal);
    else if (m_held)
        endHold();
    else if (waitRunning())
        stopDuringWait();
    else if (m_depth == 1)
        actAtRest();
    --m_depth;
}

void Driver::actAtRest()
{
    QT740Control &window = m_fixture.window();
    const int choice = pick(0, 99);
    if (choice < 35) {
        chooseStyle(0);
        beginHold(control<QPushButton>(pick(0, 1) ? "btnMove_0" : "btnMove_1"));
    } else if (choice < 50) {
        // A step or an origin return: its wait runs inside this click, and the next actions
        // may stop it from there.
        chooseStyle(1 + pick(0, 1));
        click(control<QPushButton>(pick(0, 1) ? "btnMove_0" : "btnMove_1"));
    } else if (choice < 60) {
        ++m_presetDialogs;
        click(control<QPushButton>("btnSetPosition")); // the dialog's own loop runs in here
    } else if (choice < 67) {
        // An entry that the jog refuses: its message box; then the entry as it was.
        chooseStyle(0);
        auto *lowSpeed = control<QLineEdit>("txtLSpeed");
        lowSpeed->setFocus();
        lowSpeed->selectAll();
        key(&window, Qt::Key_0);
        beginHold(control<QPushButton>("btnMove_0"));
        endHold();
        lowSpeed->setText(QStringLiteral("100"));
    } else if (choice < 72) {
        choosePort();
    } else if (choice < 87) {
        click(control<QPushButton>(pick(0, 1) ? "optAxis_0" : "optAxis_1"));
    } else {
        request(QStringLiteral("Esc at rest"));
        key(&window, Qt::Key_Escape);
    }
}

void Driver::beginHold(QPushButton *button)
{
    m_held = button;
    m_holds.push_back({ Clock::now(), {}, false });
    m_heldIndex = int(m_holds.size()) - 1;
    press(button);
}

void Driver::endHold()
{
    QPushButton *held = std::exchange(m_held, nullptr);
    const int hold = m_heldIndex;
    const int how = pick(0, 9);
    if (how < 7) {
        request(QStringLiteral("release"), hold);
        release(held);
    } else if (how < 9) {
        request(QStringLiteral("Esc while held"), hold);
        key(&m_fixture.window(), Qt::Key_Escape);
        release(held);
    } else {
        // A port choice while held: the hold is lost, the jog stopped on its old line.
        request(QStringLiteral("port choice while held"), hold);
        choosePort();
        release(held);
    }
}

void Driver::choosePort()
{
    // Every port leads to the controller; the choice goes back towards COM1 once it has left it.
    auto *port = control<QComboBox>("cmbPort");
    wheel(port, port->currentIndex() > 0 ? 1 : -1);
}

void Driver::chooseStyle(int style)
{
    auto *option = control<QRadioButton>(style == 0 ? "optMoveStyle_0"
            : style == 1                            ? "optMoveStyle_1"
                                                    : "optMoveStyle_2");
    if (!option->isChecked())
        click(option);
}

void Driver::stopDuringWait()
{
    // Half the waits end by themselves.
    const int how = pick(0, 3);
    if (how == 0) {
        request(QStringLiteral("停止 during a wait"));
        click(control<QPushButton>("btnStop"));
    } else if (how == 1) {
        request(QStringLiteral("Esc during a wait"));
        key(&m_fixture.window(), Qt::Key_Escape);
    }
}

void Driver::answerDialog(QWidget *dialog)
{
    auto *entry = dialog->findChild<QLineEdit *>(QStringLiteral("txtNewPosition"));
    switch (pick(0, 2)) {
    case 0:
        if (entry) {
            entry->setFocus();
            entry->selectAll();
            key(dialog, Qt::Key_2);
            key(dialog, Qt::Key_5);
        }
        if (auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("OKButton")))
            click(ok);
        break;
    case 1:
        if (auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("CancelButton")))
            click(cancel);
        break;
    default:
        key(dialog, Qt::Key_Escape);
        break;
    }
}

Report Driver::judge(double strictMs) const
{
    Report report;
    report.actions = m_actions;
    report.presetDialogs = m_presetDialogs;
    report.messageBoxes = int(m_fixture.messages().texts.size());
    const std::vector<SoakController::Line> lines = m_controller.lines();
    const Clock::time_point start = m_holds.empty() && m_requests.empty()
        ? Clock::now()
        : std::min(m_holds.empty() ? Clock::time_point::max() : m_holds.front().pressed,
            m_requests.empty() ? Clock::time_point::max() : m_requests.front().at);
    const auto when = [start](Clock::time_point at) { return msBetween(start, at) / 1000.0; };
    // The first line at or after a moment, from index from on.
    const auto firstAfter = [&lines](Clock::time_point at, auto matches) -> std::optional<size_t> {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].at >= at && matches(lines[i].text))
                return i;
        }
        return std::nullopt;
    };
    // The hold a jog line belongs to: the last one pressed before it reached the controller.
    const auto holdOf = [this](Clock::time_point at) -> int {
        int found = -1;
        for (size_t h = 0; h < m_holds.size() && m_holds[h].pressed <= at; ++h)
            found = int(h);
        return found;
    };
    if (qEnvironmentVariableIsSet("QT740_SOAK_TRACE")) {
        size_t r = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            while (r < m_requests.size() && m_requests[r].at <= lines[i].at) {
                qInfo("%9.3f  request %s", when(m_requests[r].at), qPrintable(m_requests[r].what));
                ++r;
            }
            qInfo("%9.3f  %s", when(lines[i].at), lines[i].text.constData());
        }
    }
    std::vector<bool> jogOut(m_holds.size(), false);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!isJog(lines[i].text))
            continue;
        ++report.jogs;
        const int hold = holdOf(lines[i].at);
        if (hold < 0) {
            report.violations.append(
                QStringLiteral("%1 s: a jog without a press").arg(when(lines[i].at), 0, 'f', 3));
            continue;
        }
        jogOut[size_t(hold)] = true;
        const Hold &h = m_holds[size_t(hold)];
        std::optional<size_t> stop;
        std::optional<size_t> nextMove;
        for (size_t k = i + 1; k < lines.size(); ++k) {
            if (!stop && isStop(lines[k].text) && h.isEnded && lines[k].at >= h.ended)
                stop = k;
            if (!nextMove && isMove(lines[k].text))
                nextMove = k;
        }
        if (!stop || (nextMove && *nextMove < *stop)) {
            report.violations.append(
                QStringLiteral("%1 s: the jog \"%2\" got no Stop 0 after its hold ended")
                    .arg(when(lines[i].at), 0, 'f', 3)
                    .arg(QString::fromLatin1(lines[i].text)));
        }
    }
    for (const StopRequest &request : m_requests) {
        // The end of a hold whose jog never got out asks for no stop.
        if (request.hold >= 0 && !jogOut[size_t(request.hold)])
            continue;
        ++report.requests;
        const std::optional<size_t> stop = firstAfter(request.at, isStop);
        if (!stop) {
            report.violations.append(QStringLiteral("%1 s: %2 got no Stop 0")
                                         .arg(when(request.at), 0, 'f', 3)
                                         .arg(request.what));
            continue;
        }
        const double ms = msBetween(request.at, lines[*stop].at);
        report.ms.push_back(ms);
        // A query that reached the controller after the request and before its stop was sent
        // after it: the stop waited behind an exchange.
        for (size_t k = 0; k < *stop; ++k) {
            if (lines[k].at >= request.at && lines[k].text.endsWith('?')) {
                report.violations.append(
                    QStringLiteral("%1 s: %2: \"%3\" went before its Stop 0 (%4 ms)")
                        .arg(when(request.at), 0, 'f', 3)
                        .arg(request.what, QString::fromLatin1(lines[k].text))
                        .arg(ms, 0, 'f', 1));
                break;
            }
        }
        if (strictMs > 0.0 && ms > strictMs) {
            report.violations.append(QStringLiteral("%1 s: %2: Stop 0 after %3 ms")
                                         .arg(when(request.at), 0, 'f', 3)
                                         .arg(request.what)
                                         .arg(ms, 0, 'f', 1));
        }
    }
    return report;
}

} // namespace StopSoak
