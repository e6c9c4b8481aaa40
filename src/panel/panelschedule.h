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
// - A tick of the monitor that comes while the line is held or input waits, or whose interval
//   has run out by the end of the tick before, is taken once, from the event loop (tickDue());
//   never more than one is pending, and none runs inside a tick's refresh unless a stop gave that
//   refresh up: the stop's wait then takes ticks between its polls, as every wait does (rules 12,
//   22).
class PanelSchedule : public QObject
{
    Q_OBJECT

public:
    // Stop actions running one inside another at most; a stop request beyond them only writes
    // the Stop command (rule 26).
    static constexpr int kStopNesting = 3;

    explicit PanelSchedule(QObject *parent = nullptr);
    // The monitor's timer, whose ticks the schedule takes on its behalf where the toolkit would
    // not: in the wait of a stop that gave a tick's refresh up, inside that tick's handler.
    void setTickTimer(const QTimer *timer) { m_tickTimer = timer; }

    // Refreshes. A refresh runs inside another only when a stop gave that one up.
    void beginRefresh() { m_refreshes.push_back(m_stopsBegun); }
    // The end of a refresh: a tick or a close that waited for it follows from the event loop.
    void endRefresh(bool timerRunning);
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
    // aheadOfInput: input that came before the stop waits for the first event point of the
    // stop's wait (waitEventPoint()), and is handed on there, against the window as it is then.
    void stopBegins(bool aheadOfInput);
    void stopEnds(bool aheadOfInput);
    // The stop of a hold lost without its release: counted as a running handler until it runs.
    void lostHoldStopQueued();
    bool takeLostHoldStop();
    bool hasLostHoldStop() const { return m_lostHoldStops > 0; }

    // Handlers, waits and the close
    void handlerBegins() { ++m_runningHandlers; }
    void handlerReturns();
    void waitBegins() { ++m_runningWaits; }
    // A wait is about to let the events run, before one of its polls: input held behind a stop
    // is handed on from here, and a tick due in a stop's wait inside a tick's handler is taken.
    void waitEventPoint();
    // True when the outermost wait has ended.
    bool waitEnds() { return --m_runningWaits == 0; }
    bool mayCloseNow() const { return m_runningHandlers == 0 && !holdsLine(); }
    // A close that cannot be made yet is made later, by closeDue().
    void closeAsked();
    void closeMade() { m_closeAsked = false; }
    void closeGivenUp() { m_closeAsked = false; }
    bool isCloseAsked() const { return m_closeAsked; }

    // Ticks: true when the tick's refresh runs now; false when it is taken later. inputWaiting:
    // held input not yet handed on, which goes first.
    bool tickArrives(std::chrono::milliseconds interval, bool inputWaiting);
    // The tick's refresh has ended: when the next tick fell due meanwhile, it is taken next.
    void tickEnds(bool timerRunning);
    // A tick that came while the stop of a lost hold was pending: that stop goes first, and its
    // wait takes the tick at its first event point (rules 2, 28).
    void tickPutBehindStop() { m_tickBehindStop = true; }
    // The held input has all been handed on: a tick that waited for it follows.
    void inputHandedOn(bool timerRunning) { queueDueTick(timerRunning); }

signals:
    void inputHoldChanged(bool holding);
    void closeDue();
    void tickDue();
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

    void holdChanged(bool wasHolding);
    void queueDueTick(bool timerRunning);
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
    // When the tick after the last one falls due, counted from that one's start: the toolkit
    // counts from the end of the tick's handler and never ticks inside it.
    QDeadlineTimer m_nextTick;
    const QTimer *m_tickTimer = nullptr;
};
