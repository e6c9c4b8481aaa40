// Mouse events go through the window, as the window system delivers them: the pressed widget
// keeps the mouse, modal windows block, and the input gate sees them.
#define QTEST_QPA_MOUSE_HANDLING

#include "panelfixture.h"
#include "panelmodel.h"
#include "schedule.h"
#include "stagescript.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTest>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

using namespace Schedule;
using namespace std::chrono_literals;

namespace {

// All of the panel's timings shortened by one factor, so that a schedule takes a fraction of a
// second and every duration keeps its relation to the others.
double timeScale()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("QT740_TIME_SCALE").toDouble(&ok);
    return ok && scale > 0 ? scale : 1.0;
}

Timings panelTimings()
{
    return Timings().scaled(timeScale());
}

// What a line and a piece of input may cost on a busy machine, at most, unscaled: the time the
// rules leave open. Only what the rules give alike with none and with these costs is compared.
constexpr auto kLineCost = 8ms;
constexpr auto kInputCost = 8ms;

enum class Costs { None, Most };

PanelModel::Timing modelTiming(Costs costs = Costs::None)
{
    const Timings timings = panelTimings();
    PanelModel::Timing timing;
    if (costs == Costs::Most) {
        timing.lineCost = kLineCost;
        timing.inputCost = kInputCost;
    }
    timing.refreshPause = timings.refreshPause;
    timing.jogTick = timings.jogTick;
    timing.waitTick = timings.waitTick;
    timing.replyTimeout = timings.replyTimeout;
    timing.slowReply = timings.waitTick * 3 / 2;
    return timing;
}

// Fields the comparison leaves out (QT740_MODEL_IGNORE=focus,texts): to show one difference
// while another known one is still present.
QStringList ignoredFields()
{
    return qEnvironmentVariable("QT740_MODEL_IGNORE").split(u',', Qt::SkipEmptyParts);
}

// Input only a real mouse can give: while a move button is held, the mouse is its own, so no
// other click, press or dialog can come until its release; a release needs a held button; the
// dialog's click ends its burst (what follows it would meet the dialog).
bool inDomain(const Plan &plan)
{
    bool held = false;
    for (qsizetype i = 0; i < plan.steps.size(); ++i) {
        const Action &action = plan.steps.at(i).action;
        switch (action.kind) {
        case Action::Kind::Click:
        case Action::Kind::DoubleClick:
        case Action::Kind::Preset:
            if (held)
                return false;
            break;
        case Action::Kind::Press:
            if (held)
                return false;
            held = true;
            break;
        case Action::Kind::Release:
            if (!held)
                return false;
            held = false;
            break;
        default:
            break;
        }
        // After the dialog, the main window is active again only once the window system says
        // so: the next input waits for the panel at rest.
        if (action.kind == Action::Kind::Preset && i + 1 < plan.steps.size()
            && plan.steps.at(i + 1).anchor.kind != Anchor::Kind::Idle)
            return false;
    }
    return true;
}

bool pressOutstanding(const Plan &plan)
{
    bool held = false;
    for (const Step &step : plan.steps) {
        if (step.action.kind == Action::Kind::Press)
            held = true;
        else if (step.action.kind == Action::Kind::Release)
            held = false;
    }
    return held;
}

// Random schedules, each step's anchor taken from where the model says the panel goes next.
class Generator
{
public:
    Generator(quint64 seed, QString initialFocus)
        : m_random(seed)
        , m_focus(std::move(initialFocus))
    { }

    Plan plan()
    {
        Plan plan;
        Controller &c = plan.controller;
        c.movePolls = m_random.bounded(4);
        c.runDownPolls = m_random.bounded(4);
        c.slowPolls = m_random.bounded(2) == 1;
        c.silentPoll = m_random.bounded(6) == 0 ? 1 + m_random.bounded(6) : 0;
        c.pieces = m_random.bounded(4) == 0;
        const int steps = 1 + m_random.bounded(8);
        for (int i = 0; i < steps; ++i)
            addStep(plan, false);
        // Until the panel comes to rest: a held button let go, a jog stopped.
        for (int i = 0; i < 4 && !run(plan).quiescent; ++i)
            addStep(plan, true);
        return plan;
    }

private:
    PanelModel::Result run(const Plan &plan) const
    {
        return PanelModel::run(plan, modelTiming(), m_focus);
    }

    Action randomAction(bool held)
    {
        Action action;
        action.mouseButton = m_random.bounded(4) == 0 ? 1 + m_random.bounded(2) : 0;
        if (held) {
            switch (m_random.bounded(6)) {
            case 0:
                action.kind = Action::Kind::Escape;
                return action;
            case 1:
                action.kind = Action::Kind::CloseBox;
                return action;
            case 2:
                action.kind = Action::Kind::Type;
                action.text = randomText();
                return action;
            default:
                action.kind = Action::Kind::Release;
                action.offButton = m_random.bounded(2) == 1;
                action.control = m_pressControl;
                action.mouseButton = m_pressButton;
                return action;
            }
        }
        const int pick = m_random.bounded(20);
        if (pick < 9) {
            action.kind = Action::Kind::Click;
            action.control = Control(m_random.bounded(int(Control::Count)));
            if (!isMoveButton(action.control))
                action.mouseButton = 0;
            // A click on the preset button opens the dialog, which only a preset step ends:
            // the real window would wait in it for good.
            if (action.control == Control::SetPosition)
                action.control = Control::Stop;
        } else if (pick < 11) {
            action.kind = Action::Kind::Press;
            action.control = m_random.bounded(2) ? Control::Move0 : Control::Move1;
            m_pressControl = action.control;
            m_pressButton = action.mouseButton;
        } else if (pick < 12) {
            action.kind = Action::Kind::DoubleClick;
            action.control = m_random.bounded(2) ? Control::Move0 : Control::Move1;
        } else if (pick < 14) {
            action.kind = Action::Kind::Type;
            action.text = randomText();
        } else if (pick < 16) {
            action.kind = Action::Kind::Escape;
        } else if (pick < 17) {
            action.kind = Action::Kind::CloseBox;
        } else if (pick < 18) {
            action.kind = Action::Kind::Preset;
            action.control = Control::SetPosition;
            action.text = m_random.bounded(3) == 0 ? QStringLiteral("1.5")
                                                   : QString::number(m_random.bounded(2000) - 1000);
            action.dialogEnd = DialogEnd(m_random.bounded(3));
        } else {
            action.kind = Action::Kind::Click;
            action.control = m_random.bounded(2) ? Control::Stop : Control::Style1;
        }
        return action;
    }

    QString randomText()
    {
        QString text;
        const int length = 1 + m_random.bounded(3);
        for (int i = 0; i < length; ++i)
            text += m_random.bounded(8) == 0 ? QChar(u'.') : QChar(u'0' + m_random.bounded(10));
        return text;
    }

    // One more step at a point the panel reaches after the last one; a closing step lets go of
    // a held button or stops.
    void addStep(Plan &plan, bool closing)
    {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const PanelModel::Result before = run(plan);
            if (before.state.ended)
                return;
            QList<Anchor> anchors = before.anchorsAfterLast;
            if (!plan.steps.isEmpty() && m_random.bounded(3) == 0)
                anchors.prepend(plan.steps.last().anchor);
            if (anchors.isEmpty())
                return;
            Step step;
            // Mostly the near points: the next few pauses and replies.
            const int reach = int(std::min<qsizetype>(anchors.size(), 10));
            step.anchor = anchors.at(std::min(m_random.bounded(reach), m_random.bounded(reach)));
            const bool held = pressOutstanding(plan);
            if (closing) {
                step.action.kind = held ? Action::Kind::Release : Action::Kind::Escape;
                step.action.control = m_pressControl;
                step.action.mouseButton = m_pressButton;
            } else {
                step.action = randomAction(held);
            }
            plan.steps.append(step);
            if (inDomain(plan) && run(plan).valid)
                return;
            plan.steps.removeLast();
        }
    }

    QRandomGenerator64 m_random;
    QString m_focus;
    Control m_pressControl = Control::Move0;
    int m_pressButton = 0;
};

QPoint centreOf(QWidget *widget)
{
    return widget->mapTo(widget->window(), widget->rect().center());
}

// A key pressed and let go on the window, delivered there as the window system delivers it, at
// once: the test's own key clicks give a key with a text to the window later than one without.
void typeKey(QWindow *window, Qt::Key key, const QString &text)
{
    for (const QEvent::Type type : { QEvent::KeyPress, QEvent::KeyRelease }) {
        QKeyEvent event(type, key, Qt::NoModifier, text);
        QSpontaneKeyEvent::setSpontaneous(&event);
        QCoreApplication::instance()->notify(window, &event);
    }
}

Qt::MouseButton mouseButton(int index)
{
    return index == 1 ? Qt::RightButton : index == 2 ? Qt::MiddleButton : Qt::LeftButton;
}

// The real window run through a schedule: each step's input posted to the window's thread at
// its anchor, as input waits in the window system's queue, and the controller a scripted peer.
class RealRun
{
public:
    RealRun(const Plan &plan, const PanelModel::Result &expected)
        : m_plan(plan)
        , m_expected(expected)
        , m_stage(plan.controller)
    {
        const PanelModel::Timing timing = modelTiming();
        m_panel = std::make_unique<PanelFixture>([this, timing](const QByteArray &line) {
            std::lock_guard lock(m_mutex);
            if (!m_started)
                return ControllerPeer::standardReply(line);
            const StageScript::Reply reply = m_stage.answer(line);
            if (!reply.answered)
                return PeerReply();
            const std::chrono::milliseconds delay = reply.slow ? timing.slowReply : 0ms;
            if (reply.pieces && reply.bytes.size() > 1)
                return PeerReply(reply.bytes, delay, { 1 }, 1ms);
            return PeerReply(reply.bytes, delay);
        });
        m_panel->setTimings(panelTimings());
    }

    // The initial focus of a freshly opened window, or empty when it did not open.
    static QString initialFocus()
    {
        PanelFixture panel;
        if (!panel.openConnected())
            return {};
        QWidget *focus = QApplication::focusWidget();
        return focus ? focus->objectName() : QString();
    }

    // Empty when the window did not open connected (a pseudo-terminal another program has
    // locked, say): the schedule is run again on a new one.
    std::optional<PanelState> run();

private:
    QWidget *control(Control which) const { return m_panel->control(objectName(which)); }
    void fireFrom(Anchor anchor);
    void post(qsizetype stepIndex);
    void perform(const Action &action);
    bool quiet() const;
    PanelState state() const;

    Plan m_plan;
    PanelModel::Result m_expected;
    std::unique_ptr<PanelFixture> m_panel;
    std::mutex m_mutex;
    StageScript m_stage;
    bool m_started = false;
    // The next step not yet posted; touched on the window's thread only.
    qsizetype m_nextStep = 0;
    int m_pauses = 0;
    QString m_fault;
    Qt::MouseButton m_pressed = Qt::LeftButton;
    // A press not yet released: the test's mouse keeps it down for the next run otherwise.
    bool m_down = false;
    Control m_pressedControl = Control::Move0;
};

bool RealRun::quiet() const
{
    QT740Control &window = m_panel->window();
    return !window.isVisible()
        || (QApplication::activeWindow() == &window && !window.isBusy()
            && !m_panel->timer()->isActive() && window.heldInputCount() == 0
            && !window.isRefreshPausing());
}

void RealRun::post(qsizetype stepIndex)
{
    const Action action = m_plan.steps.at(stepIndex).action;
    const int copies = action.kind == Action::Kind::DoubleClick ? 2 : 1;
    for (int i = 0; i < copies; ++i)
        onPanelThread([this, action] { perform(action); });
}

// Posts the steps anchored here, in their order; the window's thread only. A preset ends the
// burst: what follows it at rest is posted once the dialog has gone and the panel is at rest
// again, as the operator's next input meets the main window only then.
void RealRun::fireFrom(Anchor anchor)
{
    while (m_nextStep < m_plan.steps.size() && m_plan.steps.at(m_nextStep).anchor == anchor) {
        const bool preset = m_plan.steps.at(m_nextStep).action.kind == Action::Kind::Preset;
        post(m_nextStep++);
        if (preset && anchor.kind == Anchor::Kind::Idle)
            break;
    }
}

void RealRun::perform(const Action &action)
{

    // The toolkit's nested event loops (a wait's) take a posted call only when something was
    // posted since the loop's pass began, whereas the window system's input is always seen: so
    // that input posted behind this one is pending at the event points of what this one
    // starts, as it would be in the window system's queue, the pass is told of it.
    QMetaObject::invokeMethod(
        qApp, [] {}, Qt::QueuedConnection);
    QT740Control &window = m_panel->window();
    QWindow *handle = window.windowHandle();
    if (!window.isVisible()) {
        // The window closed beneath a held button: the mouse lets go all the same, so that the
        // next run does not start with a button down.
        if (action.kind == Action::Kind::Release && m_down) {
            m_down = false;
            QTest::mouseRelease(handle, m_pressed, {}, QPoint(4, 4));
        }
        return;
    }
    QWidget *target = control(action.control);
    switch (action.kind) {
    case Action::Kind::Click:
    case Action::Kind::DoubleClick:
        QTest::mouseClick(handle, mouseButton(action.mouseButton), {}, centreOf(target));
        break;
    case Action::Kind::Press:
        m_pressed = mouseButton(action.mouseButton);
        m_pressedControl = action.control;
        m_down = true;
        QTest::mousePress(handle, m_pressed, {}, centreOf(target));
        break;
    case Action::Kind::Release:
        // The button that was pressed, over the pressed control or away from it.
        m_down = false;
        QTest::mouseRelease(handle, m_pressed, {},
            action.offButton ? QPoint(4, 4) : centreOf(control(m_pressedControl)));
        break;
    case Action::Kind::Type:
        typeKey(handle, Qt::Key_End, QString());
        for (const QChar c : action.text)
            typeKey(handle, Qt::Key(c.unicode()), QString(c));
        break;
    case Action::Kind::Escape:
        QTest::keyClick(&window, Qt::Key_Escape);
        break;
    case Action::Kind::CloseBox:
        m_panel->closeFromTitleBar();
        break;
    case Action::Kind::Preset: {
        // The dialog, once it is up, gets its text and its end from inside its own loop.
        const QString text = action.text;
        const DialogEnd end = action.dialogEnd;
        // The click may be held back and open the dialog only later, after this call: the
        // operator's hand waits for it as long as the window lives.
        auto *timer = new QTimer(&window);
        timer->setInterval(1);
        QObject::connect(timer, &QTimer::timeout, &window, [timer, text, end, &window] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            timer->stop();
            timer->deleteLater();
            // The window system gives the main window back its activation once the dialog is
            // gone.
            QMetaObject::invokeMethod(
                &window,
                [&window] {
                    if (window.isVisible())
                        window.activateWindow();
                },
                Qt::QueuedConnection);
            auto *entry = dialog->findChild<QLineEdit *>(QStringLiteral("txtNewPosition"));
            entry->setText(text);
            if (end == DialogEnd::CloseBox) {
                closeFromTitleBar(dialog);
                return;
            }
            QWindow *dialogWindow = dialog->windowHandle();
            const auto click = [dialog, dialogWindow](const char *name) {
                auto *button = dialog->findChild<QPushButton *>(QLatin1String(name));
                QTest::mouseClick(dialogWindow, Qt::LeftButton, {}, centreOf(button));
            };
            click(end == DialogEnd::Ok ? "OKButton" : "CancelButton");
            if (dialog->isVisible())
                click("CancelButton"); // a refused entry: the operator gives up
        });
        timer->start();
        QTest::mouseClick(handle, Qt::LeftButton, {}, centreOf(control(Control::SetPosition)));
        if (window.isVisible())
            window.activateWindow();
        break;
    }
    }
}

std::optional<PanelState> RealRun::run()
{
    PanelFixture &panel = *m_panel;
    if (!panel.openConnected())
        return std::nullopt;
    {
        std::lock_guard lock(m_mutex);
        m_started = true;
    }
    QT740Control &window = panel.window();
    QObject::connect(&window, &QT740Control::refreshPauseBegan, &window, [this] {
        fireFrom({ Anchor::Kind::Pause, ++m_pauses });
    });
    // The anchors on replies: the peer sees each line as it comes, while the panel awaits its
    // reply; the steps go to the window's thread from there and meet its next event point.
    auto lines = std::make_shared<std::atomic<int>>(0);
    QList<QList<qsizetype>> byLine(m_expected.state.lines.size() + 2);
    for (qsizetype i = 0; i < m_plan.steps.size(); ++i) {
        const Anchor &anchor = m_plan.steps.at(i).anchor;
        if (anchor.kind == Anchor::Kind::Reply && anchor.n < byLine.size())
            byLine[anchor.n].append(i);
    }
    panel.controller().setHook([this, lines, byLine](const QByteArray &, int) {
        const int n = ++*lines;
        if (n >= byLine.size())
            return;
        for (const qsizetype step : byLine.at(n)) {
            onPanelThread([this, step] {
                if (step != m_nextStep) {
                    if (m_fault.isEmpty())
                        m_fault = QStringLiteral("step %1 came out of its turn").arg(step + 1);
                    return;
                }
                ++m_nextStep;
            });
            post(step);
        }
    });

    const int timeout = int(2 * m_expected.duration.count()) + 1500;
    while (m_nextStep < m_plan.steps.size()) {
        const Step &step = m_plan.steps.at(m_nextStep);
        if (step.anchor.kind == Anchor::Kind::Idle) {
            const int atLines = m_expected.linesAtStep.value(int(m_nextStep));
            const auto ready = [&] { return panel.peer().lines().size() >= atLines && quiet(); };
            if (!QTest::qWaitFor(ready, timeout)) {
                m_fault = QStringLiteral("the panel never came to rest for step %1")
                              .arg(m_nextStep + 1);
                break;
            }
            QCoreApplication::processEvents();
            if (!ready())
                continue;
            fireFrom(step.anchor);
            continue;
        }
        // The next anchor is met by the window itself; wait until it has been.
        const qsizetype waiting = m_nextStep;
        const auto moved = [&] { return m_nextStep != waiting || !window.isVisible(); };
        if (!QTest::qWaitFor(moved, timeout)) {
            m_fault = QStringLiteral("step %1's anchor was never met").arg(waiting + 1);
            break;
        }
        if (!window.isVisible())
            break;
    }
    // Then until the panel is at rest with the lines the model gave, or it gives up.
    const qsizetype expectedLines = m_expected.state.lines.size();
    // A panel that diverges may never get there; the comparison then tells how.
    if (QTest::qWaitFor(
            [&] { return panel.peer().lines().size() >= expectedLines && quiet(); }, timeout)) {
        QCoreApplication::processEvents();
        if (!QTest::qWaitFor([&] { return quiet(); }, timeout))
            m_fault = QStringLiteral("the panel did not come to rest");
    }
    panel.controller().setHook({});
    const PanelState result = state();
    if (m_down) {
        m_down = false;
        QTest::mouseRelease(window.windowHandle(), m_pressed, {}, QPoint(4, 4));
    }
    return result;
}

PanelState RealRun::state() const
{
    PanelState state;
    PanelFixture &panel = *m_panel;
    QT740Control &window = panel.window();
    state.lines = panel.peer().lines();
    state.messages = panel.messages().texts;
    state.ended = !window.isVisible();
    if (!m_fault.isEmpty())
        state.messages.append(QStringLiteral("(") + m_fault + u')');
    for (int i = 0; i < 4; ++i) {
        const QString name = objectName(Control(int(Control::LSpeed) + i));
        state.texts[name] = panel.control<QLineEdit>(name)->text();
    }
    state.texts[QStringLiteral("txtStatus")]
        = panel.control<QLineEdit>(QStringLiteral("txtStatus"))->text();
    state.texts[QStringLiteral("txtPosition")]
        = panel.control<QLineEdit>(QStringLiteral("txtPosition"))->text();
    state.texts[QStringLiteral("btnMove_0 caption")] = panel.moveButton(0)->text();
    state.texts[QStringLiteral("btnMove_1 caption")] = panel.moveButton(1)->text();
    for (int i = 0; i < int(Control::Count); ++i) {
        const QString name = objectName(Control(i));
        state.enabled[name] = panel.control(name)->isEnabled();
    }
    state.enabled[QStringLiteral("cmbOrg")] = panel.control(QStringLiteral("cmbOrg"))->isEnabled();
    state.enabled[QStringLiteral("cmbPort")]
        = panel.control(QStringLiteral("cmbPort"))->isEnabled();
    QWidget *focus = QApplication::focusWidget();
    state.focus = focus && focus->window() == &window ? focus->objectName() : QString();
    for (int i = 0; i < 6; ++i) {
        if (panel.control<QPushButton>(QStringLiteral("optAxis_%1").arg(i))->isChecked())
            state.axisButton = i;
    }
    for (int i = 0; i < 3; ++i) {
        if (panel.control<QRadioButton>(QStringLiteral("optMoveStyle_%1").arg(i))->isChecked())
            state.style = i;
    }
    state.stopSet = window.isStopSet();
    return state;
}

struct Outcome
{
    bool valid = false;
    // The rules give one result whatever the lines and the input cost.
    bool determined = true;
    QString difference;
    PanelState model;
    PanelState real;
};

Outcome runBoth(const Plan &plan, const QString &focus)
{
    Outcome outcome;
    if (!inDomain(plan))
        return outcome;
    const PanelModel::Result expected = PanelModel::run(plan, modelTiming(), focus);
    if (!expected.valid || !expected.quiescent)
        return outcome;
    outcome.valid = true;
    // A pause that a stop already pending when it began gives up at once has no length: an
    // operator cannot place input in it, and whether such input meets the stop's wait before
    // its first poll or after it is left to the machine's timing, as the window announces the
    // pause only from inside it, behind what was pending.
    for (const Step &step : plan.steps) {
        if (step.anchor.kind == Anchor::Kind::Pause
            && expected.pausesGivenUpAtStart.contains(step.anchor.n)) {
            outcome.determined = false;
            return outcome;
        }
    }
    const PanelModel::Result costly = PanelModel::run(plan, modelTiming(Costs::Most), focus);
    if (!costly.valid || !costly.quiescent
        || !expected.state.differenceFrom(costly.state).isEmpty()) {
        outcome.determined = false;
        return outcome;
    }
    outcome.model = expected.state;
    bool opened = false;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
        RealRun real(plan, expected);
        if (const std::optional<PanelState> state = real.run()) {
            outcome.real = *state;
            opened = true;
        }
    }
    // A window that never opened connected (its pseudo-terminals taken by other programs
    // starting at the same moment) ran nothing: the schedule is not counted.
    if (!opened) {
        qWarning("the window never opened connected; the schedule is left out");
        outcome.valid = false;
        return outcome;
    }
    outcome.difference = expected.state.differenceFrom(outcome.real, ignoredFields());
    return outcome;
}

// The smallest schedule found that still diverges: steps left out one at a time, then the
// controller made plainer.
Plan shrink(Plan plan, const QString &focus)
{
    bool smaller = true;
    int runs = 0;
    while (smaller && runs < 25) {
        smaller = false;
        for (qsizetype i = plan.steps.size() - 1; i >= 0 && runs < 25; --i) {
            Plan candidate = plan;
            candidate.steps.removeAt(i);
            const Outcome outcome = runBoth(candidate, focus);
            ++runs;
            if (outcome.valid && outcome.determined && !outcome.difference.isEmpty()) {
                plan = candidate;
                smaller = true;
            }
        }
        const auto tryController = [&](auto change) {
            Plan candidate = plan;
            change(candidate.controller);
            if (candidate.controller.movePolls == plan.controller.movePolls
                && candidate.controller.runDownPolls == plan.controller.runDownPolls
                && candidate.controller.slowPolls == plan.controller.slowPolls
                && candidate.controller.silentPoll == plan.controller.silentPoll
                && candidate.controller.pieces == plan.controller.pieces)
                return;
            const Outcome outcome = runBoth(candidate, focus);
            ++runs;
            if (outcome.valid && outcome.determined && !outcome.difference.isEmpty()) {
                plan = candidate;
                smaller = true;
            }
        };
        tryController([](Controller &c) { c.pieces = false; });
        tryController([](Controller &c) { c.silentPoll = 0; });
        tryController([](Controller &c) { c.slowPolls = false; });
        tryController([](Controller &c) { c.movePolls = std::max(0, c.movePolls - 1); });
        tryController([](Controller &c) { c.runDownPolls = std::max(0, c.runDownPolls - 1); });
    }
    return plan;
}

} // namespace

// The real window against the reference model of its rules, on seeded random schedules.
class TestDifferential : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void randomSchedules();

private:
    QString m_focus;
};

void TestDifferential::initTestCase()
{
    m_focus = RealRun::initialFocus();
    QVERIFY(!m_focus.isEmpty());
}

void TestDifferential::randomSchedules()
{
    bool ok = false;
    int count = qEnvironmentVariableIntValue("QT740_SCHEDULES", &ok);
    if (!ok || count <= 0)
        count = 120;
    const quint64 firstSeed = qEnvironmentVariable("QT740_SEED").toULongLong();
    QElapsedTimer clock;
    clock.start();
    int ran = 0;
    int diverged = 0;
    int undetermined = 0;
    for (int i = 0; i < count; ++i) {
        const quint64 seed = firstSeed + quint64(i);
        Generator generator(seed, m_focus);
        const Plan plan = generator.plan();
        if (qEnvironmentVariableIsSet("QT740_SCHEDULE_LOG"))
            qInfo().noquote() << QStringLiteral("seed %1:\n%2").arg(seed).arg(describe(plan));
        const Outcome outcome = runBoth(plan, m_focus);
        if (!outcome.valid)
            continue;
        if (!outcome.determined) {
            ++undetermined;
            continue;
        }
        ++ran;
        if (qEnvironmentVariableIsSet("QT740_SCHEDULE_LOG"))
            qInfo("seed %llu: %lld ms so far", seed, clock.elapsed());
        if (outcome.difference.isEmpty())
            continue;
        ++diverged;
        qWarning().noquote()
            << QStringLiteral("seed %1 diverges: %2; shrinking").arg(seed).arg(outcome.difference);
        // A long run that goes on past divergences reports each as it was found.
        const bool keepGoing = qEnvironmentVariableIsSet("QT740_KEEP_GOING");
        const Plan shrunk = keepGoing ? plan : shrink(plan, m_focus);
        const Outcome again = runBoth(shrunk, m_focus);
        qWarning().noquote() << QStringLiteral(
            "seed %1 diverges: %2\nschedule:\n%3"
            "shrunk, diverging with: %4\n%5model:\n%6\nreal:\n%7")
                                    .arg(seed)
                                    .arg(outcome.difference, describe(plan), again.difference,
                                        describe(shrunk), again.model.describe(),
                                        again.real.describe());
        if (!qEnvironmentVariableIsSet("QT740_KEEP_GOING"))
            break;
    }
    qInfo("%d schedules ran (seeds %llu to %llu), %d diverged, %d left out as timing decides "
          "them, in %lld ms",
        ran, firstSeed, firstSeed + quint64(count) - 1, diverged, undetermined, clock.elapsed());
    QVERIFY(ran > 0);
    QCOMPARE(diverged, 0);
}

QTEST_MAIN(TestDifferential)
#include "tst_differential.moc"
