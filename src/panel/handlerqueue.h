#pragma once

#include <QObject>

#include <deque>
#include <functional>

// The operator's handlers that come while a refresh holds the line (in its pause, or between
// two of its exchanges) wait here in their order until it has ended, then run from the event
// loop, as they ran before when their input waited for the refresh. Only a stop does not wait.
// A stop drops the moves still waiting: a move asked for in the same moment must not start
// after the stop.
class HandlerQueue : public QObject
{
public:
    explicit HandlerQueue(QObject *parent = nullptr);

    bool isHolding() const { return m_holding; }
    // Ending the hold lets the waiting handlers run, from the event loop.
    void setHolding(bool holding);
    // While holding, queues the handler and gives true; otherwise gives false and the caller
    // runs it now.
    bool defer(bool isMove, std::function<void()> handler);
    void dropMoves();

private:
    void runWaiting();

    struct Waiting
    {
        bool isMove;
        std::function<void()> handler;
    };

    bool m_holding = false;
    bool m_runQueued = false;
    std::deque<Waiting> m_waiting;
};
