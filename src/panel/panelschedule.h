#pragma once

#include <QDeadlineTimer>
#include <QObject>

#include <chrono>
#include <vector>

class QEventLoop;
class QTimer;

// Who may act on the panel when: a refresh that holds the line, the stops that get past it, the
// handlers still running beneath the event processing, the close that waits for them, and the
// monitor's tick. It knows no widget; the window tells it what happens and asks what may follow.
// The rules it keeps are numbered in docs/behaviour.md.
//
// The contract:
// - A refresh holds the line in its pause and between two of its exchanges. While it does, and
//   while a stop that got ahead of held input runs, the operator's input waits
//   (inputHoldChanged); a stop request does not (rules 18-20).
// - A stop that begins gives up the refresh in progress: its pause ends at once, and
//   isRefreshGivenUp() tells the refresh to send nothing more (rule 18). Stop actions nest up to
//   kStopNesting deep; once a close is asked for, none nests at all (mayBeginStop(), rule 26).
// - The window may close once no handler runs and no refresh holds the line; a close asked for
//   before that is made by closeDue(), from the event loop, as soon as it may (rules 24, 25).
//   While a step or origin-return move is awaited a close is refused (rule 8). mayCloseNow()
//   is the one answer to whether the window may close.
// - A tick of the monitor that comes while the line is held or input waits, or whose interval
//   has run out by the end of the tick before, is taken once, from the event loop (tickDue());
//   never more than one is pending, and none runs inside a tick's refresh unless a stop gave that
//   refresh up: the stop's wait then takes ticks between its polls, as every wait does (rules 12,
//   22).
//
// A refresh, a stop, a handler, a wait and a tick each last as long as the Scope that began them
// (const auto refresh = schedule->refresh();): whichever way the code that holds one leaves,
// its end is told, so a count never stays behind to keep the close waiting.
class PanelSchedule : public QObject
{
    Q_OBJECT

public:
    // Stop actions running one inside another at most; a stop request beyond them only writes
    // the Stop command (rule 26).
    static constexpr int kStopNesting = 3;

    // Ends, when it goes, what the schedule began when it handed it out, as QMutexLocker
    // unlocks. An empty one began nothing: a tick taken later, a stop that may not begin, no
    // lost hold's stop pending. Moved, the new one ends it.
    class [[nodiscard]] Scope
    {
    public:
        Scope(Scope &&other) noexcept;
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
        Scope &operator=(Scope &&) = delete;

        explicit operator bool() const { return m_schedule != nullptr; }

    private:
        friend class PanelSchedule;
        enum class Kind { Refresh, Stop, StopAheadOfInput, Handler, Wait, Tick, EventPoint };
        Scope() = default;
        Scope(PanelSchedule *schedule, Kind kind)
            : m_schedule(schedule)
            , m_kind(kind)
        { }

        PanelSchedule *m_schedule = nullptr;
        Kind m_kind = Kind::Handler;
    };

    explicit PanelSchedule(QObject *parent = nullptr);
    // The monitor's timer: its interval counts from one tick to the next, and a tick that fell
    // due meanwhile follows only while it runs. The schedule also takes ticks on its behalf
    // where the toolkit would not: in the wait of a stop that gave a tick's refresh up, inside
    // that tick's handler.
    void setTickTimer(const QTimer *timer) { m_tickTimer = timer; }
    // The panel's flag of a step or origin-return move being awaited, which refuses a close.
    void setBusyFlag(const bool *busy) { m_busy = busy; }

    // Refreshes. A refresh runs inside another only when a stop gave that one up. At its end a
    // tick or a close that waited for it follows from the event loop.
    Scope refresh();
    // A stop has begun since the running refresh began: it sends nothing more.
    bool isRefreshGivenUp() const;
    // Waits out the running refresh's pause on the event loop with the line held; false when a
    // stop gave the refresh up, which ends the pause at once.
    bool pause(std::chrono::milliseconds length);
    // Lets the events run once with the line held, between two exchanges of the running
    // refresh; false when a stop gave it up.
    bool betweenExchanges();
    bool isPausing() const { return m_pauseLoop != nullptr; }
    bool holdsLine() const { return m_hold.active && m_hold.mark == m_stopsBegun; }
    bool holdsInput() const { return holdsLine() || m_inputBehindStop; }

    // Stops
    bool mayBeginStop() const;
    // A stop action that counts as a running handler; empty when it may not begin. aheadOfInput:
    // input that came before the stop waits for the first event point of the stop's wait
    // (waitEventPoint()), and is handed on there, against the window as it is then.
    Scope stop(bool aheadOfInput);
    // The stop of a hold lost without its release: counted as a running handler until it has
    // run, that is until the Scope that takeLostHoldStop() hands out for it has gone.
    void lostHoldStopQueued();
    Scope takeLostHoldStop();
    bool hasLostHoldStop() const { return m_lostHoldStops > 0; }

    // Handlers, waits and the close
    // A handler that runs beneath the event processing: the close waits for its end.
    Scope handler();
    // A wait for the end of motion; waitingChanged() tells when the outermost begins and ends.
    Scope wait();
    // A wait lets the events run, before one of its polls, for as long as the Scope lasts: input
    // held behind a stop is handed on from here, and a tick due in a stop's wait inside a tick's
    // handler is taken. One tick at most is taken at each such point, after the input pending
    // there; a tick due beyond it waits for the next point (rule 12).
    Scope waitEventPoint();
    // The innermost running event point has taken its tick.
    bool hasTickedAtEventPoint() const { return !m_eventPoints.empty() && m_eventPoints.back(); }
    // A tick that fell due is on its way from the event loop.
    bool isTickQueued() const { return m_tickQueued; }
    bool mayCloseNow() const;
    // A close has come: true when the window closes now. Refused while a move is awaited;
    // otherwise one that cannot be made yet is made later, by closeDue().
    bool closeArrives();
    // A close is on its way: stop requests no longer nest (rule 26).
    void closeAsked();
    void closeGivenUp() { m_closeAsked = false; }
    bool isCloseAsked() const { return m_closeAsked; }

    // Ticks: taken now when the Scope is not empty, for as long as it lasts; otherwise it is
    // taken later, if at all. inputWaiting: held input not yet handed on, which goes first.
    // When the next tick fell due before the Scope has gone, it is taken next.
    Scope tick(bool inputWaiting);
    // A tick that came while the stop of a lost hold was pending: that stop goes first, and its
    // wait takes the tick at its first event point (rules 2, 28).
    void tickPutBehindStop() { m_tickBehindStop = true; }
    // A tick put behind a lost hold's stop that had no wait of its own to take it (rule 26):
    // due at the event point that ran the stop, before its poll. True when it was made due.
    bool takeTickBehindStop();
    // The held input has all been handed on: a tick that waited for it follows.
    void inputHandedOn() { queueDueTick(); }
    // The monitor's timer has been started anew: its first tick falls due one interval from now,
    // and a tick that fell due before, of the timer as it ran then, is gone (rule 11).
    void tickTimerStarted();

signals:
    void inputHoldChanged(bool holding);
    void closeDue();
    void tickDue();
    // The outermost wait has begun or ended (the close button is disabled for its length,
    // rule 6).
    void waitingChanged(bool waiting);
    // The pause has begun; it is about to run out (for observers that act at either moment).
    void pauseBegan();
    void pauseRunningOut();

private:
    // Which stops had begun when a refresh began; a later stop gives it up.
    using RefreshMark = quint32;
    struct Hold
    {
        bool active = false;
        RefreshMark mark = 0;
    };

    void end(Scope::Kind kind);
    void endRefresh();
    void stopBegins(bool aheadOfInput);
    void stopEnds(bool aheadOfInput);
    void handlerReturns();
    bool tickArrives(bool inputWaiting);
    void tickEnds();
    bool isTickTimerRunning() const;
    bool isMoveAwaited() const { return m_busy && *m_busy; }
    void holdChanged(bool wasHolding);
    void queueDueTick();
    void queueCloseIfDue();

    quint32 m_stopsBegun = 0;
    Hold m_hold;
    QEventLoop *m_pauseLoop = nullptr;
    std::vector<RefreshMark> m_refreshes; // the running refresh last
    int m_stopDepth = 0;
    bool m_inputBehindStop = false;
    int m_lostHoldStops = 0;
    int m_runningHandlers = 0;
    int m_runningWaits = 0;
    bool m_closeAsked = false;
    bool m_closeQueued = false;
    bool m_tickDue = false;
    bool m_tickQueued = false;
    // A tick that came while a lost hold's stop was pending, for that stop's wait.
    bool m_tickBehindStop = false;
    // The ticks whose refreshes run, the innermost last, each with the stops begun when it
    // began: a tick whose refresh a stop gave up no longer keeps ticks out of the stop's wait.
    std::vector<RefreshMark> m_ticks;
    // The event points of the running waits, the innermost last: whether it has taken its tick.
    std::vector<bool> m_eventPoints;
    // When the tick after the last one falls due, counted from that one's start: the toolkit
    // counts from the end of the tick's handler and never ticks inside it.
    QDeadlineTimer m_nextTick;
    const QTimer *m_tickTimer = nullptr;
    const bool *m_busy = nullptr;
};
