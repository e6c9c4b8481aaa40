#include "panelschedule.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <utility>

PanelSchedule::Scope::Scope(Scope &&other) noexcept
    : m_schedule(std::exchange(other.m_schedule, nullptr))
    , m_kind(other.m_kind)
{ }

PanelSchedule::Scope::~Scope()
{
    if (m_schedule)
        m_schedule->end(m_kind);
}

PanelSchedule::PanelSchedule(QObject *parent)
    : QObject(parent)
{ }

void PanelSchedule::end(Scope::Kind kind)
{
    switch (kind) {
    case Scope::Kind::Refresh:
        endRefresh();
        break;
    case Scope::Kind::Stop:
        stopEnds(false);
        break;
    case Scope::Kind::StopAheadOfInput:
        stopEnds(true);
        break;
    case Scope::Kind::Handler:
        handlerReturns();
        break;
    case Scope::Kind::Wait:
        if (--m_runningWaits == 0)
            emit waitingChanged(false);
        break;
    case Scope::Kind::Tick:
        tickEnds();
        break;
    case Scope::Kind::EventPoint:
        // A tick put off at this point is taken at the next, after the input that comes during
        // the poll between them.
        m_eventPoints.pop_back();
        break;
    }
}

PanelSchedule::Scope PanelSchedule::refresh()
{
    m_refreshes.push_back(m_stopsBegun);
    return Scope(this, Scope::Kind::Refresh);
}

void PanelSchedule::endRefresh()
{
    m_refreshes.pop_back();
    queueDueTick();
    queueCloseIfDue();
}

bool PanelSchedule::isRefreshGivenUp() const
{
    return !m_refreshes.empty() && m_refreshes.back() != m_stopsBegun;
}

bool PanelSchedule::pause(std::chrono::milliseconds length)
{
    if (m_refreshes.empty() || isRefreshGivenUp())
        return false;
    const RefreshMark mark = m_refreshes.back();
    QEventLoop pause;
    QEventLoop *outerPause = std::exchange(m_pauseLoop, &pause);
    const bool wasHolding = holdsInput();
    const Hold outerHold = std::exchange(m_hold, { true, mark });
    holdChanged(wasHolding);
    bool ranOut = false;
    QTimer::singleShot(length, Qt::PreciseTimer, &pause, [this, &pause, &ranOut] {
        emit pauseRunningOut();
        ranOut = true;
        pause.quit();
    });
    // From inside the pause's loop, so that whatever runs then meets the pause as it runs.
    QMetaObject::invokeMethod(
        &pause, [this] { emit pauseBegan(); }, Qt::QueuedConnection);
    // A quit that came before the loop ran would be lost.
    if (!ranOut && !isRefreshGivenUp())
        pause.exec();
    m_pauseLoop = outerPause;
    const bool wasStillHolding = holdsInput();
    m_hold = outerHold;
    holdChanged(wasStillHolding);
    return !isRefreshGivenUp();
}

bool PanelSchedule::betweenExchanges()
{
    if (m_refreshes.empty() || isRefreshGivenUp())
        return false;
    const RefreshMark mark = m_refreshes.back();
    const bool wasHolding = holdsInput();
    const Hold outerHold = std::exchange(m_hold, { true, mark });
    holdChanged(wasHolding);
    QCoreApplication::processEvents();
    const bool wasStillHolding = holdsInput();
    m_hold = outerHold;
    holdChanged(wasStillHolding);
    return !isRefreshGivenUp();
}

bool PanelSchedule::mayBeginStop() const
{
    if (m_stopDepth == 0)
        return true;
    return !m_closeAsked && m_stopDepth < kStopNesting;
}

PanelSchedule::Scope PanelSchedule::stop(bool aheadOfInput)
{
    if (!mayBeginStop())
        return Scope();
    stopBegins(aheadOfInput);
    return Scope(this, aheadOfInput ? Scope::Kind::StopAheadOfInput : Scope::Kind::Stop);
}

void PanelSchedule::stopBegins(bool aheadOfInput)
{
    const bool wasHolding = holdsInput();
    ++m_stopsBegun;
    ++m_stopDepth;
    ++m_runningHandlers;
    if (aheadOfInput)
        m_inputBehindStop = true;
    if (m_pauseLoop)
        m_pauseLoop->quit();
    holdChanged(wasHolding);
}

void PanelSchedule::stopEnds(bool aheadOfInput)
{
    const bool wasHolding = holdsInput();
    --m_stopDepth;
    if (aheadOfInput)
        m_inputBehindStop = false;
    holdChanged(wasHolding);
    handlerReturns();
}

PanelSchedule::Scope PanelSchedule::waitEventPoint()
{
    m_eventPoints.push_back(false);
    if (m_inputBehindStop) {
        const bool wasHolding = holdsInput();
        m_inputBehindStop = false;
        holdChanged(wasHolding);
    }
    // The toolkit never fires a timer inside its own handler; a stop that gave the tick's
    // refresh up runs there, and its wait takes the ticks from here, one between two polls.
    const bool insideGivenUpTick
        = !m_ticks.empty() && m_ticks.back() != m_stopsBegun && m_nextTick.hasExpired();
    // A tick that came behind a lost hold's stop is taken in that stop's wait, before its poll.
    const bool behindStop = std::exchange(m_tickBehindStop, false);
    if (isTickTimerRunning() && (insideGivenUpTick || behindStop))
        m_tickDue = true;
    queueDueTick();
    return Scope(this, Scope::Kind::EventPoint);
}

bool PanelSchedule::takeTickBehindStop()
{
    if (!m_tickBehindStop || m_lostHoldStops > 0 || m_eventPoints.empty())
        return false;
    m_tickBehindStop = false;
    if (!isTickTimerRunning())
        return false;
    m_tickDue = true;
    queueDueTick();
    return true;
}

void PanelSchedule::lostHoldStopQueued()
{
    ++m_lostHoldStops;
    ++m_runningHandlers;
}

PanelSchedule::Scope PanelSchedule::takeLostHoldStop()
{
    if (m_lostHoldStops == 0)
        return Scope();
    --m_lostHoldStops;
    // Counted as a running handler since it was queued: it returns once its stop has run.
    return Scope(this, Scope::Kind::Handler);
}

PanelSchedule::Scope PanelSchedule::handler()
{
    ++m_runningHandlers;
    return Scope(this, Scope::Kind::Handler);
}

void PanelSchedule::handlerReturns()
{
    --m_runningHandlers;
    queueCloseIfDue();
}

PanelSchedule::Scope PanelSchedule::wait()
{
    if (++m_runningWaits == 1)
        emit waitingChanged(true);
    return Scope(this, Scope::Kind::Wait);
}

bool PanelSchedule::mayCloseNow() const
{
    // The flag of an awaited move is set only inside that move's handler, so it adds nothing to
    // when a close put off before may be made; it refuses a close that comes meanwhile.
    return !isMoveAwaited() && m_runningHandlers == 0 && !holdsLine();
}

bool PanelSchedule::closeArrives()
{
    if (isMoveAwaited())
        return false;
    if (!mayCloseNow()) {
        closeAsked();
        return false;
    }
    m_closeAsked = false;
    return true;
}

void PanelSchedule::closeAsked()
{
    m_closeAsked = true;
    queueCloseIfDue();
}

PanelSchedule::Scope PanelSchedule::tick(bool inputWaiting)
{
    if (!tickArrives(inputWaiting))
        return Scope();
    return Scope(this, Scope::Kind::Tick);
}

bool PanelSchedule::tickArrives(bool inputWaiting)
{
    // As the toolkit never ticks inside its own tick's handler: the end of the tick's refresh
    // takes the next one if it is due by then.
    if (!m_ticks.empty() && m_ticks.back() == m_stopsBegun)
        return false;
    // Held input goes first; and a wait's event point takes one tick at most.
    if (holdsLine() || inputWaiting || (!m_eventPoints.empty() && m_eventPoints.back())) {
        m_tickDue = true;
        return false;
    }
    m_tickDue = false;
    m_tickQueued = false;
    if (!m_eventPoints.empty())
        m_eventPoints.back() = true;
    m_ticks.push_back(m_stopsBegun);
    m_nextTick.setRemainingTime(
        m_tickTimer ? m_tickTimer->intervalAsDuration() : std::chrono::milliseconds(0),
        Qt::PreciseTimer);
    return true;
}

void PanelSchedule::tickEnds()
{
    m_ticks.pop_back();
    if (m_nextTick.hasExpired())
        m_tickDue = true;
    queueDueTick();
}

void PanelSchedule::tickTimerStarted()
{
    m_tickDue = false;
    m_tickQueued = false;
    m_nextTick.setRemainingTime(
        m_tickTimer ? m_tickTimer->intervalAsDuration() : std::chrono::milliseconds(0),
        Qt::PreciseTimer);
}

bool PanelSchedule::isTickTimerRunning() const
{
    return m_tickTimer && m_tickTimer->isActive();
}

void PanelSchedule::holdChanged(bool wasHolding)
{
    if (holdsInput() != wasHolding)
        emit inputHoldChanged(!wasHolding);
}

void PanelSchedule::queueDueTick()
{
    if (!m_tickDue || !isTickTimerRunning() || m_tickQueued || holdsLine()
        || (!m_eventPoints.empty() && m_eventPoints.back()))
        return;
    m_tickDue = false;
    m_tickQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The toolkit's own tick may have come first and taken it.
            if (!m_tickQueued)
                return;
            m_tickQueued = false;
            // A timer stopped meanwhile ticks no more.
            if (isTickTimerRunning())
                emit tickDue();
        },
        Qt::QueuedConnection);
}

void PanelSchedule::queueCloseIfDue()
{
    if (!m_closeAsked || m_closeQueued || !mayCloseNow())
        return;
    m_closeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_closeQueued = false;
            // A handler or a refresh that began meanwhile asks again when it ends.
            if (m_closeAsked && mayCloseNow())
                emit closeDue();
        },
        Qt::QueuedConnection);
}
