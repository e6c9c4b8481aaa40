/*
 * Predicts what the panel sends and shows for a schedule of operator steps, on a virtual clock and
 * against a scripted controller. The main loop in result() alternates event points with timer
 * ticks and idle steps. A step joins the queue when its anchor is met; eventPoint() takes it from
 * there and applies it or holds it back. Handlers run waits and refreshes that reach eventPoint()
 * again, so handlers nest as they do in a real event loop. A stop raises m_stopsBegun, by which
 * every refresh already running learns that it is given up. PanelState then compares or prints the
 * outcome.
 */
#include "panelmodel.h"

#include "stagescript.h"

#include <QStringList>

#include <array>
#include <deque>
#include <optional>

using namespace Schedule;

namespace {

// The operator-visible texts, as the rules name them.
const QString kPlusInitial = QStringLiteral(">>>");
const QString kMinusInitial = QStringLiteral("<<<");
const QString kPlusMove = QStringLiteral("移動（＋）＞");
const QString kMinusMove = QStringLiteral("＜（－）移動");
const QString kOriginStart = QStringLiteral("原点復帰開始");
const QString kMoving = QStringLiteral("動作中");
const QString kStopped = QStringLiteral("停止");
const QString kSendError = QStringLiteral("送信エラー発生");
const QString kReceiveError = QStringLiteral("受信エラー発生");
const QString kNotSelectable = QStringLiteral("軸選択不可能");
const QString kBadNewPosition = QStringLiteral("値の範囲を超えています。");

// Three stop actions may run inside one another; a fourth that comes in the innermost only sends
// its line.
constexpr int kStopNesting = 3;
// A schedule whose panel never comes to rest is cut off after this many refreshes.
constexpr int kRefreshBound = 30;
// ... or after this many wire lines (a wait whose axes never stop).
constexpr int kLineBound = 200;

// The entry check: blanks around one optional sign and decimal digits, within the bounds.
bool admitted(const QString &text, qint64 low, qint64 high)
{
    const QString trimmed = text.trimmed();
    qsizetype at = 0;
    if (at < trimmed.size() && (trimmed.at(at) == u'+' || trimmed.at(at) == u'-'))
        ++at;
    // An empty text, blanks alone and a sign alone end here.
    if (at == trimmed.size())
        return false;
    for (qsizetype i = at; i < trimmed.size(); ++i) {
        if (trimmed.at(i) < u'0' || trimmed.at(i) > u'9')
            return false;
    }
    bool ok = false;
    // Read as a double, a long entry cannot wrap round: twenty nines become about 1E20 and fail
    // the upper bound. The bounds used in this model are small enough for a double to hold
    // exactly.
    const double value = trimmed.toDouble(&ok);
    return ok && value >= double(low) && value <= double(high);
}

// Plays one plan from start to end. Its state only accumulates, so one Run serves one call of
// result(), and the plan must outlive it because only a reference is kept.
class Run
{
public:
    Run(const Plan &plan, const PanelModel::Timing &timing, const QString &focus, int axisCount)
        : m_plan(plan)
        , m_timing(timing)
        , m_stage(plan.controller)
    {
        for (int i = 0; i < int(Control::Count); ++i)
            m_enabled[size_t(i)] = true;
        // Axes the controller lacks are disabled for the whole run: an axisCount of 2 disables
        // Axis2 to Axis5.
        for (int i = axisCount; i < 6; ++i)
            m_enabled[size_t(int(Control::Axis0) + i)] = false;
        m_focus = focus;
    }

    PanelModel::Result result();

private:
    // Where events may run: the main loop, the start of a refresh's pause, the gap between two of
    // its exchanges, and each pass of a motion wait. Ticks are taken only at Idle and WaitPass, so
    // a refresh never starts another by the timer from its own event points.
    enum class Point { Idle, PauseBegin, Between, WaitPass };
    // One thing in the window system's queue, or a call the panel queued for itself.
    struct Queued
    {
        // Input is an operator's step, LostHoldStop the stop for a button still held when a close
        // came, and CloseDue a close that was put off. Only Input reads the action.
        enum class Kind { Input, LostHoldStop, CloseDue } kind;
        Action action;
    };

    // The schedule
    void metAnchor(const Anchor &anchor);
    bool anchorPassed(const Anchor &next) const;
    void eventPoint(Point point);
    void takeQueued(const Queued &item);
    bool isStopRequest(const Action &action) const;
    void deliver(const Action &action);

    // Input on the window
    void apply(const Action &action);
    void pressMove(int index);
    void releaseMove(int index);
    void closeEvent();
    void queueCloseIfDue();
    // A close must not pull the window from under a handler that is still on the stack, nor from
    // under a refresh holding the line.
    bool mayCloseNow() const { return m_runningHandlers == 0 && !lineHeld(); }
    // The hold lapses by itself once a stop begins: with mark 2, a stop that raises m_stopsBegun
    // to 3 frees the line before anyone resets m_hold.
    bool lineHeld() const { return m_hold.active && m_hold.mark == m_stopsBegun; }

    // The panel's procedures
    bool send(const QByteArray &line);
    // Gives the reply without its last byte, or nothing when the controller is silent, the program
    // has ended or the run is cut off.
    std::optional<QByteArray> exchange(const QByteArray &query);
    void refresh(bool tick);
    bool holdingPoint(Point point);
    void showStatus(const std::function<bool()> &goesOn);
    void enableControls(bool enabled);
    void styleClick(int style);
    bool entriesAdmitted(int rows);
    void stopAction();
    void waitMotion();
    void closeButtonClick();
    void presetClick(const Action &action);
    bool tickDue() const;
    QByteArray axis() const { return "Axis" + QByteArray::number(m_iAxis); }
    // Puts the entry texts in as they stand, so callers pass entriesAdmitted() first. With the
    // initial texts it gives ":Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000".
    QByteArray profile() const
    {
        return ":Unit 0:Selsp 0:LSpeed0 " + m_entries[0].toLatin1() + ":Rate0 "
            + m_entries[1].toLatin1() + ":FSpeed0 " + m_entries[2].toLatin1();
    }
    bool &enabled(Control control) { return m_enabled[size_t(control)]; }
    bool isEnabled(Control control) const { return m_enabled[size_t(control)]; }

    const Plan &m_plan;
    PanelModel::Timing m_timing;
    StageScript m_stage;
    // The first reason why the plan cannot be played as written; later ones do not replace it.
    // Empty means valid.
    QString m_invalid;
    // The panel never comes to rest after the last step.
    bool m_runaway = false;

    // Progress through the schedule
    qsizetype m_nextStep = 0;
    // Counts the refreshes begun and so numbers their pauses from 1 for the Pause anchors.
    int m_refreshes = 0;
    std::deque<Queued> m_queue;
    QList<Anchor> m_anchorsAfterLast;
    // For each step, how many wire lines were already out when it was queued.
    QList<int> m_linesAtStep;
    // Numbers of the pauses that a stop ended when it had been pending before the pause began.
    QList<int> m_pausesGivenUpAtStart;

    // The window
    PanelState m_state;
    std::array<bool, size_t(Control::Count)> m_enabled {};
    bool m_orgEnabled = true;
    bool m_portEnabled = true;
    QString m_focus;
    // In the order of the controls from LSpeed to StepAmount; entriesAdmitted() and profile()
    // index it by that order.
    std::array<QString, 4> m_entries { "100", "100", "1000", "100" };
    QString m_captions[2] { kPlusInitial, kMinusInitial };
    QString m_status;
    QString m_position;
    int m_axisButton = 0;
    int m_style = 0;
    bool m_ended = false;
    bool m_dialogOpen = false;

    // Panel state
    qint16 m_iAxis = 1;
    // Set while a step or an origin return runs, and cleared early by a stop. closeEvent() refuses
    // to close while it is set.
    bool m_bBusy = false;
    // Set by a stop once its own wait is over, and it ends the waits around it. It stays set until
    // the next press of a move button, so a second stop before that leaves its wait without asking
    // MotionAll?.
    bool m_bStop = false;

    // The timer
    bool m_timerOn = false;
    std::chrono::milliseconds m_interval {};
    double m_tickBase = 0; // the timer's start or the last tick's start
    // Virtual milliseconds. The clock moves only by the costs and delays in m_timing and by the
    // main loop's jump to the next tick.
    double m_now = 0;

    // The gate, the stops, the close
    std::deque<Action> m_held;
    // The refresh that keeps ordinary input waiting, known by the value of m_stopsBegun at its
    // start.
    struct Hold
    {
        bool active = false;
        quint32 mark = 0;
    } m_hold;
    // Counts only full stop actions; one that merely sends its line leaves running refreshes
    // alone.
    quint32 m_stopsBegun = 0;
    // A stack with one entry for each refresh now running, holding m_stopsBegun as it was when
    // that refresh began.
    std::vector<quint32> m_refreshMarks;
    int m_stopDepth = 0;
    // Steps, origin returns and stops still on the stack, and a LostHoldStop still in the queue.
    // Every increment needs its decrement, or no close ever goes through.
    int m_runningHandlers = 0;
    int m_waits = 0;
    bool m_closeAsked = false;
    // Index of the move button now held down, or -1.
    int m_heldButton = -1;
    // Whether each button was pressed in style 0. It is kept apart from m_style because the style
    // can change while the button is down.
    std::array<bool, 2> m_continuousPress {};
};

// Anchors: steps are delivered in their order, each once its anchor is met.
void Run::metAnchor(const Anchor &anchor)
{
    // With no step left, the anchor is only recorded, which shows where a further step could be
    // placed.
    if (m_nextStep >= m_plan.steps.size()) {
        m_anchorsAfterLast.append(anchor);
        return;
    }
    // Neighbouring steps with the same anchor are queued together, in plan order.
    while (m_nextStep < m_plan.steps.size() && m_plan.steps.at(m_nextStep).anchor == anchor) {
        Action action = m_plan.steps.at(m_nextStep).action;
        // A double click is two clicks in the window system's queue.
        if (action.kind == Action::Kind::DoubleClick) {
            action.kind = Action::Kind::Click;
            m_queue.push_back({ Queued::Kind::Input, action });
        }
        m_queue.push_back({ Queued::Kind::Input, action });
        m_linesAtStep.append(int(m_state.lines.size()));
        ++m_nextStep;
        // Rule 9: the dialog takes what comes while it is open, so the operator's next input
        // at rest comes once it has gone and the panel is at rest again.
        if (action.kind == Action::Kind::Preset && anchor.kind == Anchor::Kind::Idle)
            break;
    }
    // A next step whose moment has gone by can never be delivered. After Pause 3, a step still
    // waiting for Pause 2 makes the plan invalid.
    if (m_nextStep < m_plan.steps.size() && anchorPassed(m_plan.steps.at(m_nextStep).anchor)
        && m_invalid.isEmpty())
        m_invalid = QStringLiteral("step %1's anchor passed before its turn").arg(m_nextStep + 1);
}

// The counts only grow, so a number already reached does not come again, whereas the panel can
// come to rest any number of times.
bool Run::anchorPassed(const Anchor &next) const
{
    switch (next.kind) {
    case Anchor::Kind::Idle:
        return false;
    case Anchor::Kind::Pause:
        return next.n <= m_refreshes;
    case Anchor::Kind::Reply:
        return next.n <= m_state.lines.size();
    }
    return false;
}

// Rule 2: a wait that lets events run takes everything pending, each handler running to its end
// nested in it. Rules 20-22: while a refresh holds the line, input is held, except a stop
// request; held input is handed on in its order at the next point that lets events run, before a
// tick (rule 12).
void Run::eventPoint(Point point)
{
    // What was pending before the pause began: a stop among it gives the pause up at once.
    const qsizetype pendingBefore = point == Point::PauseBegin ? m_queue.size() : 0;
    // Copied now, because refreshes nested in the handlers below raise m_refreshes.
    const int pause = m_refreshes;
    if (point == Point::PauseBegin)
        metAnchor({ Anchor::Kind::Pause, m_refreshes });
    // One tick at most at each point: one refresh between two polls.
    bool ticked = false;
    const bool inRefresh = point == Point::PauseBegin || point == Point::Between;
    const quint32 stopsBefore = m_stopsBegun;
    qsizetype taken = 0;
    for (;;) {
        if (m_ended)
            return;
        // Rule 18: a stop gives the refresh up, and its pause with it: what comes meanwhile
        // waits for the next point.
        if (inRefresh && m_stopsBegun != stopsBefore) {
            // With two items pending before the pause, a stop taken as the second counts as given
            // up at the start; a stop anchored at this very pause comes third and does not.
            if (point == Point::PauseBegin && taken <= pendingBefore)
                m_pausesGivenUpAtStart.append(pause);
            return;
        }
        // Held input is older than the queue, so it goes first once the line is free.
        if (!lineHeld() && !m_held.empty() && !m_dialogOpen) {
            const Action action = m_held.front();
            m_held.pop_front();
            apply(action);
            continue;
        }
        if (!m_queue.empty()) {
            const Queued item = m_queue.front();
            m_queue.pop_front();
            ++taken;
            takeQueued(item);
            continue;
        }
        // A tick waits until no input is left, queued or held.
        if ((point == Point::Idle || point == Point::WaitPass) && m_held.empty() && tickDue()
            && !m_dialogOpen && !ticked) {
            ticked = true;
            // The interval runs from the start of the tick, so if the refresh takes longer than
            // the interval, the next tick is due as soon as it ends.
            m_tickBase = m_now;
            refresh(true);
            continue;
        }
        return;
    }
}

void Run::takeQueued(const Queued &item)
{
    switch (item.kind) {
    case Queued::Kind::Input:
        deliver(item.action);
        break;
    case Queued::Kind::LostHoldStop:
        // Gives back the count that closeEvent() took when it queued this stop; stopAction() takes
        // its own.
        --m_runningHandlers;
        stopAction();
        break;
    case Queued::Kind::CloseDue:
        // Checked again, since a new move may have withdrawn the close or a handler may have
        // started since it was queued.
        if (m_closeAsked && mayCloseNow())
            closeEvent();
        break;
    }
}

// Rule 21: what goes past held input.
bool Run::isStopRequest(const Action &action) const
{
    switch (action.kind) {
    case Action::Kind::Escape:
        return true;
    case Action::Kind::Click:
        return action.control == Control::Stop
            || (action.control == Control::Close && isEnabled(Control::Close));
    // In style 0 the release is what ends the jog, so holding it back would keep the axis moving.
    case Action::Kind::Release:
        return m_heldButton >= 0 && m_style == 0;
    default:
        return false;
    }
}

void Run::deliver(const Action &action)
{
    if (m_ended)
        return;
    if (m_dialogOpen) {
        // Rule 9: a modal window takes the input; the main window takes none.
        return;
    }
    // While anything is held, later input joins it even if the line is free, or it would overtake
    // the older input.
    if ((lineHeld() || !m_held.empty()) && !isStopRequest(action)) {
        m_held.push_back(action);
        return;
    }
    apply(action);
}

void Run::apply(const Action &action)
{
    if (m_ended)
        return;
    // Input that turns out to have no effect costs its time as well.
    m_now += double(m_timing.inputCost.count());
    const Control control = action.control;
    switch (action.kind) {
    case Action::Kind::Escape:
        stopAction();
        return;
    case Action::Kind::CloseBox:
        closeEvent();
        return;
    case Action::Kind::Type:
        for (int i = int(Control::LSpeed); i <= int(Control::StepAmount); ++i) {
            const auto entry = Control(i);
            // Rule 5: keys reach an entry only while it has the focus and is usable.
            if (m_focus == objectName(entry) && isEnabled(entry))
                m_entries[size_t(i - int(Control::LSpeed))] += action.text;
        }
        return;
    case Action::Kind::Press:
        if (!isEnabled(control))
            return;
        m_focus = objectName(control);
        pressMove(control == Control::Move0 ? 0 : 1);
        return;
    case Action::Kind::Release:
        // There is no hold when the press met a disabled button or when a stop or a close has
        // already ended it.
        if (m_heldButton < 0)
            return;
        // The hold is cleared before the handler runs, because a close arriving inside it would
        // otherwise still find the button held.
        releaseMove(std::exchange(m_heldButton, -1));
        return;
    case Action::Kind::Preset:
        presetClick(action);
        return;
    case Action::Kind::DoubleClick:
    case Action::Kind::Click:
        break;
    }
    if (!isEnabled(control))
        return;
    m_focus = objectName(control);
    if (isMoveButton(control)) {
        // Any mouse button; the press runs to its end before the release comes.
        const int index = control == Control::Move0 ? 0 : 1;
        pressMove(index);
        if (m_heldButton == index) {
            m_heldButton = -1;
            releaseMove(index);
        }
        return;
    }
    // Only the left button clicks the other buttons.
    if (action.mouseButton != 0)
        return;
    if (control >= Control::Axis0 && control <= Control::Axis5) {
        // Buttons count from 0 and axes from 1: Axis3 gives button 3 and the wire prefix "Axis4".
        m_axisButton = int(control) - int(Control::Axis0);
        m_iAxis = qint16(m_axisButton + 1);
        refresh(false);
    } else if (control >= Control::Style0 && control <= Control::Style2) {
        styleClick(int(control) - int(Control::Style0));
    } else if (control == Control::Stop) {
        stopAction();
    } else if (control == Control::Close) {
        closeButtonClick();
    }
}

void Run::pressMove(int index)
{
    // The hold is noted even if the entries are then refused, so in style 0 the release still
    // sends a stop.
    m_heldButton = index;
    m_bStop = false;
    m_continuousPress[size_t(index)] = m_style == 0;
    // Steps and origin returns start on the release, not on the press.
    if (m_style != 0)
        return;
    // A jog uses only the first three entries; the step amount is not checked.
    if (!entriesAdmitted(3))
        return;
    send(axis() + profile() + ":GO " + (index == 0 ? "CWJ" : "CCWJ"));
    m_timerOn = true;
    m_interval = m_timing.jogTick;
    m_tickBase = m_now;
}

void Run::releaseMove(int index)
{
    if (m_style == 0) {
        stopAction();
        return;
    }
    if (!entriesAdmitted(4))
        return;
    if (m_style == 1) {
        send(axis() + profile() + ":Pulse " + m_entries[3].toLatin1() + ":Go "
            + (index == 0 ? "CW" : "CCW"));
    } else {
        // An origin return takes two lines and ignores which of the two buttons was used.
        send(axis() + ":Memsw0 1");
        send(axis() + profile() + ":GO ORG");
    }
    // Counted until the last refresh is over, so a close that comes in between is put off.
    ++m_runningHandlers;
    // Rule 25: a close put off before is given up once a step or an origin return waits.
    m_closeAsked = false;
    m_bBusy = true;
    enableControls(false);
    refresh(false);
    // From here ticks run at the passes of the wait and keep the status fresh during the motion.
    m_timerOn = true;
    m_interval = m_timing.waitTick;
    m_tickBase = m_now;
    waitMotion();
    // The flag and the lock go before the final refresh, so input that this refresh holds back
    // meets usable controls afterwards.
    m_bBusy = false;
    enableControls(true);
    m_timerOn = false;
    refresh(false);
    --m_runningHandlers;
    queueCloseIfDue();
}

// Checks the first rows entries in order and stops at the first one refused, so at most one
// message appears for each attempt.
bool Run::entriesAdmitted(int rows)
{
    // Only the step amount may be 0: "0" passes in the last row and is refused in the others.
    static const qint64 low[] = { 1, 1, 1, 0 };
    static const qint64 high[] = { 9999, 9999, 999999, 99999999 };
    static const QString messages[]
        = { QStringLiteral("初速度が不正です"), QStringLiteral("加減速レートが不正です"),
              QStringLiteral("駆動速度が不正です"), QStringLiteral("移動量が不正です") };
    for (int row = 0; row < rows; ++row) {
        if (admitted(m_entries[size_t(row)], low[row], high[row]))
            continue;
        const auto entry = Control(int(Control::LSpeed) + row);
        // A disabled entry cannot take the focus, so the focus then stays where it was.
        if (isEnabled(entry))
            m_focus = objectName(entry);
        m_state.messages.append(messages[row]);
        return false;
    }
    return true;
}

void Run::styleClick(int style)
{
    m_style = style;
    const bool origin = style == 2;
    m_captions[0] = origin ? kOriginStart : kPlusMove;
    m_captions[1] = origin ? kOriginStart : kMinusMove;
    // Only style 1 uses the step amount.
    enabled(Control::StepAmount) = style == 1;
    m_orgEnabled = origin;
}

// Rule 4: the lock.
void Run::enableControls(bool value)
{
    // The axis buttons, the first three entries and Stop stay usable under the lock.
    m_portEnabled = value;
    enabled(Control::Style0) = enabled(Control::Style1) = enabled(Control::Style2) = value;
    enabled(Control::StepAmount) = value;
    enabled(Control::Move0) = enabled(Control::Move1) = value;
    enabled(Control::SetPosition) = value;
    if (m_style == 2)
        m_orgEnabled = value;
}

// Rules 14-16, 19 and 26: the stop action, ahead of a refresh, nesting to a bound.
void Run::stopAction()
{
    // A stop drops the moves held before it; a dropped release ends its hold.
    bool droppedRelease = false;
    // A move that was held back would otherwise start after the stop.
    for (auto it = m_held.begin(); it != m_held.end();) {
        const bool moveClick = it->kind == Action::Kind::Click
            || it->kind == Action::Kind::DoubleClick || it->kind == Action::Kind::Press;
        const bool move
            = (moveClick && isMoveButton(it->control)) || it->kind == Action::Kind::Release;
        if (move) {
            // A click brings its own release, so only a dropped press leaves this unset.
            droppedRelease = droppedRelease || it->kind != Action::Kind::Press;
            it = m_held.erase(it);
        } else {
            ++it;
        }
    }
    // A press made in style 0 keeps its hold, so its release or a close still brings a stop.
    if (droppedRelease && m_heldButton >= 0 && !m_continuousPress[size_t(m_heldButton)])
        m_heldButton = -1;
    // Once a close has been asked for, or at the nesting bound, the inner stop only sends its line
    // and leaves the waiting to the outer one.
    if (m_stopDepth > 0 && (m_closeAsked || m_stopDepth >= kStopNesting)) {
        send("Stop 0");
        return;
    }
    // Raised before anything is sent, so refreshes further out count as given up and the line is
    // free from here on.
    ++m_stopsBegun;
    ++m_stopDepth;
    ++m_runningHandlers;
    send("Stop 0");
    waitMotion();
    // Set only after the wait, which would otherwise end before asking MotionAll? even once. The
    // waits further out end at their next check.
    m_bStop = true;
    m_bBusy = false;
    m_timerOn = false;
    refresh(false);
    // Both counts drop before the close is considered, since mayCloseNow() needs no handler
    // running.
    --m_stopDepth;
    --m_runningHandlers;
    queueCloseIfDue();
}

// Rules 2, 3 and 6: the wait for the end of motion.
void Run::waitMotion()
{
    ++m_waits;
    enabled(Control::Close) = false;
    for (;;) {
        // Events run before each query, so a stop already pending ends the wait without another
        // line.
        eventPoint(Point::WaitPass);
        if (m_bStop)
            break;
        const std::optional<QByteArray> reply = exchange("MotionAll?");
        if (!reply || reply->trimmed().toDouble() == 0.0)
            break;
    }
    // Only the outermost wait gives Close back: with two waits nested, the inner one leaves the
    // count at 1 and the button disabled.
    if (--m_waits == 0)
        enabled(Control::Close) = true;
}

void Run::closeButtonClick()
{
    // Set ahead of the stop, so further stops that come during it only send their line.
    m_closeAsked = true;
    stopAction();
    closeEvent();
}

// Rules 8 and 24: the close, refused while busy, put off while a handler runs.
void Run::closeEvent()
{
    if (m_ended)
        return;
    if (m_bBusy)
        return;
    // A close ends the hold, so the release will bring no stop any more; one is queued in its
    // place.
    if (m_heldButton >= 0) {
        const int index = std::exchange(m_heldButton, -1);
        if (m_continuousPress[size_t(index)] || m_style == 0) {
            // Counts the queued stop as running, which keeps the close back until that stop has
            // been carried out.
            ++m_runningHandlers;
            m_queue.push_back({ Queued::Kind::LostHoldStop, {} });
        }
    }
    if (!mayCloseNow()) {
        m_closeAsked = true;
        queueCloseIfDue();
        return;
    }
    m_closeAsked = false;
    m_ended = true;
}

// The close is queued, not carried out here, so the calling handler can finish first. A second
// entry does no harm, as the first close clears m_closeAsked.
void Run::queueCloseIfDue()
{
    if (m_closeAsked && mayCloseNow() && !m_ended)
        m_queue.push_back({ Queued::Kind::CloseDue, {} });
}

void Run::presetClick(const Action &action)
{
    if (!isEnabled(Control::SetPosition))
        return;
    // The outcome of a dialog opened during a motion or a hold is not predicted; the plan is
    // marked invalid.
    if (m_timerOn || m_waits > 0 || m_heldButton >= 0) {
        if (m_invalid.isEmpty())
            m_invalid
                = QStringLiteral("the preset dialog is opened while the panel is not at rest");
        return;
    }
    m_focus = objectName(Control::SetPosition);
    // Rule 9: the dialog is modal; its own input runs in it.
    m_dialogOpen = true;
    bool ok = false;
    if (action.dialogEnd == DialogEnd::Ok) {
        if (admitted(action.text, -99999999, 99999999))
            ok = true;
        else
            m_state.messages.append(kBadNewPosition); // then it is cancelled
    }
    m_dialogOpen = false;
    eventPoint(Point::WaitPass); // what came meanwhile met the dialog
    if (!ok)
        return;
    // The number is written anew from the checked text, so "+005" goes out as "5".
    send(axis() + ":Position " + QByteArray::number(action.text.trimmed().toInt()));
    refresh(false);
}

bool Run::tickDue() const
{
    return m_timerOn && m_now - m_tickBase >= double(m_interval.count());
}

bool Run::send(const QByteArray &line)
{
    if (m_ended)
        return false;
    m_state.lines.append(line);
    // The script is told of every line, though a plain send ignores what it answers.
    m_stage.answer(line);
    m_now += double(m_timing.lineCost.count());
    return true;
}

// Rule 1: the reply wait lets no events run; input that comes meanwhile reaches the window at
// the next point that lets events run.
std::optional<QByteArray> Run::exchange(const QByteArray &query)
{
    if (m_ended || m_runaway)
        return std::nullopt;
    // Checked before the query is added. The empty result then ends the wait that asked, which
    // stops a wait whose axes never come to rest.
    if (m_state.lines.size() > kLineBound) {
        m_runaway = true;
        return std::nullopt;
    }
    m_state.lines.append(query);
    m_now += double(m_timing.lineCost.count());
    const StageScript::Reply reply = m_stage.answer(query);
    // The anchor's number is the position of this line among all wire lines. A step met here is
    // only queued, and the clock moves on before it can be taken.
    metAnchor({ Anchor::Kind::Reply, int(m_state.lines.size()) });
    if (!reply.answered) {
        m_now += double(m_timing.replyTimeout.count());
        return std::nullopt;
    }
    if (reply.slow)
        m_now += double(m_timing.slowReply.count());
    return reply.bytes.chopped(1);
}

// The pause and the moments between two exchanges hold the line: input waits (rule 20) unless
// it is a stop, which gives the refresh up (rule 19).
bool Run::holdingPoint(Point point)
{
    if (m_refreshMarks.back() != m_stopsBegun)
        return false;
    // The outer hold is put back afterwards, because handlers taken at this point may run
    // refreshes with holds of their own.
    const Hold outer = std::exchange(m_hold, { true, m_refreshMarks.back() });
    eventPoint(point);
    m_hold = outer;
    // False once a stop began during the point, so the caller leaves out the rest of its refresh.
    return m_refreshMarks.back() == m_stopsBegun;
}

// Rules 10-13: one refresh, its pause, its exchanges.
void Run::refresh(bool tick)
{
    Q_UNUSED(tick);
    if (m_ended)
        return;
    ++m_refreshes;
    m_refreshMarks.push_back(m_stopsBegun);
    if (m_refreshes > kRefreshBound)
        m_runaway = true;
    if (!m_runaway && holdingPoint(Point::PauseBegin)) {
        // The pause's time is added after its input was taken, and not at all when a stop gave the
        // refresh up.
        m_now += double(m_timing.refreshPause.count());
        showStatus([this] { return holdingPoint(Point::Between); });
    }
    // Popped on every path, as holdingPoint() reads the last entry as its own refresh.
    m_refreshMarks.pop_back();
    queueCloseIfDue();
}

void Run::showStatus(const std::function<bool()> &goesOn)
{
    const auto query = [&](int reg, bool first) -> std::optional<QByteArray> {
        // The first query needs no check, since the event point at the pause has just run.
        if (!first && !goesOn())
            return std::nullopt;
        if (m_ended) {
            m_status = kSendError;
            return std::nullopt;
        }
        const std::optional<QByteArray> reply
            = exchange(axis() + ":SB" + QByteArray::number(reg) + "?");
        if (!reply)
            m_status = kReceiveError;
        return reply;
    };
    if (const auto sb3 = query(3, true)) {
        // Bit 0 of SB3 says whether the axis can be selected; if it is clear, SB1 is not asked.
        if ((sb3->toInt() & 1) == 0) {
            m_status = kNotSelectable;
        } else if (const auto sb1 = query(1, false)) {
            const int bits = sb1->toInt();
            // Bit 0x40 wins over the others: 64 and 66 show moving, 0 shows stopped, and 2 leaves
            // the former text in place.
            if (bits & 0x40)
                m_status = kMoving;
            else if ((bits & 0x06) == 0)
                m_status = kStopped;
        }
    }
    // The position is asked for even after a status query went unanswered, unless a stop came in
    // between.
    if (!goesOn() || m_ended)
        return;
    const std::optional<QByteArray> position = exchange(axis() + ":Position?");
    m_position = position ? QString::number(position->toInt()) : QStringLiteral("0");
}

PanelModel::Result Run::result()
{
    // The main loop: input, held input, ticks; the next idle step once nothing else runs.
    for (;;) {
        if (!m_invalid.isEmpty() || m_ended)
            break;
        eventPoint(Point::Idle);
        if (!m_invalid.isEmpty() || m_ended || m_runaway)
            break;
        if (m_timerOn) {
            // Nothing else can happen before the next tick, so the clock jumps there: base 1000
            // and interval 50 give 1050. A jog that is never released ends at the refresh bound.
            if (!tickDue())
                m_now = m_tickBase + double(m_interval.count());
            continue;
        }
        // An idle step comes only with the timer off and nothing queued or held.
        if (m_nextStep < m_plan.steps.size()
            && m_plan.steps.at(m_nextStep).anchor.kind == Anchor::Kind::Idle) {
            metAnchor({ Anchor::Kind::Idle, 0 });
            continue;
        }
        if (m_nextStep >= m_plan.steps.size())
            m_anchorsAfterLast.append({ Anchor::Kind::Idle, 0 });
        break;
    }
    PanelModel::Result result;
    // The panel is at rest, yet the next step waits for a pause or reply that nothing will bring.
    // Steps left over after the program ended are no fault of the plan.
    if (m_invalid.isEmpty() && m_nextStep < m_plan.steps.size() && !m_ended && !m_runaway)
        m_invalid = QStringLiteral("step %1's anchor is never met").arg(m_nextStep + 1);
    result.valid = m_invalid.isEmpty();
    result.invalidReason = m_invalid;
    result.quiescent = m_ended || (!m_timerOn && !m_runaway);
    result.anchorsAfterLast = m_anchorsAfterLast;
    result.linesAtStep = m_linesAtStep;
    result.pausesGivenUpAtStart = m_pausesGivenUpAtStart;
    result.duration = std::chrono::milliseconds(qint64(m_now));
    PanelState &state = m_state;
    state.ended = m_ended;
    state.stopSet = m_bStop;
    state.axisButton = m_axisButton;
    state.style = m_style;
    state.focus = m_focus;
    for (int i = 0; i < 4; ++i)
        state.texts[objectName(Control(int(Control::LSpeed) + i))] = m_entries[size_t(i)];
    state.texts[QStringLiteral("txtStatus")] = m_status;
    state.texts[QStringLiteral("txtPosition")] = m_position;
    state.texts[QStringLiteral("btnMove_0 caption")] = m_captions[0];
    state.texts[QStringLiteral("btnMove_1 caption")] = m_captions[1];
    for (int i = 0; i < int(Control::Count); ++i)
        state.enabled[objectName(Control(i))] = m_enabled[size_t(i)];
    state.enabled[QStringLiteral("cmbOrg")] = m_orgEnabled;
    state.enabled[QStringLiteral("cmbPort")] = m_portEnabled;
    result.state = state;
    return result;
}

} // namespace

PanelModel::Result PanelModel::run(
    const Plan &plan, const Timing &timing, const QString &initialFocus, int axisCount)
{
    // A new Run for each call, so nothing carries over from one plan to the next.
    Run run(plan, timing, initialFocus, axisCount);
    return run.result();
}

QString PanelState::differenceFrom(const PanelState &other, const QStringList &ignoring) const
{
    if (lines != other.lines) {
        qsizetype at = 0;
        // Finds the first line that differs. If one list is only the start of the other, this is
        // the first extra line, shown against "(none)".
        while (at < lines.size() && at < other.lines.size() && lines.at(at) == other.lines.at(at))
            ++at;
        return QStringLiteral("wire line %1: %2 against %3")
            .arg(at + 1)
            .arg(QString::fromLatin1(lines.value(at, "(none)")),
                QString::fromLatin1(other.lines.value(at, "(none)")));
    }
    if (messages != other.messages)
        return QStringLiteral("messages: %1 against %2")
            .arg(messages.join(u'|'), other.messages.join(u'|'));
    if (ended != other.ended)
        return QStringLiteral("program ended: %1 against %2").arg(ended).arg(other.ended);
    // Once the program has ended there is no window left to compare.
    if (ended)
        return {};
    if (!ignoring.contains(QStringLiteral("texts"))) {
        // Goes through this state's keys; one that the other state lacks reads as an empty text
        // there.
        for (auto it = texts.begin(); it != texts.end(); ++it) {
            if (other.texts.value(it.key()) != it.value())
                return QStringLiteral("%1: \"%2\" against \"%3\"")
                    .arg(it.key(), it.value(), other.texts.value(it.key()));
        }
    }
    if (!ignoring.contains(QStringLiteral("enabled"))) {
        for (auto it = enabled.begin(); it != enabled.end(); ++it) {
            if (other.enabled.value(it.key()) != it.value())
                return QStringLiteral("%1 enabled: %2 against %3")
                    .arg(it.key())
                    .arg(it.value())
                    .arg(other.enabled.value(it.key()));
        }
    }
    if (!ignoring.contains(QStringLiteral("focus")) && focus != other.focus)
        return QStringLiteral("focus: %1 against %2").arg(focus, other.focus);
    if (axisButton != other.axisButton)
        return QStringLiteral("axis button: %1 against %2").arg(axisButton).arg(other.axisButton);
    if (style != other.style)
        return QStringLiteral("move style: %1 against %2").arg(style).arg(other.style);
    if (stopSet != other.stopSet)
        return QStringLiteral("stop set: %1 against %2").arg(stopSet).arg(other.stopSet);
    return {};
}

QString PanelState::describe() const
{
    QStringList parts;
    parts << QStringLiteral("lines: ") + QString::fromLatin1(QByteArrayList(lines).join(" | "));
    parts << QStringLiteral("messages: ") + messages.join(u'|');
    parts << QStringLiteral("ended: %1").arg(ended);
    if (!ended) {
        parts << QStringLiteral("focus: ") + focus;
        parts
            << QStringLiteral("axis %1, style %2, stop %3").arg(axisButton).arg(style).arg(stopSet);
        QStringList textParts;
        for (auto it = texts.begin(); it != texts.end(); ++it)
            textParts << it.key() + u'=' + it.value();
        parts << textParts.join(u' ');
        // Only the disabled controls are listed, which keeps the report short.
        QStringList off;
        for (auto it = enabled.begin(); it != enabled.end(); ++it) {
            if (!it.value())
                off << it.key();
        }
        parts << QStringLiteral("disabled: ") + off.join(u' ');
    }
    return parts.join(u'\n');
}
