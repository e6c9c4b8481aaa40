#include "handlerqueue.h"

#include <algorithm>

HandlerQueue::HandlerQueue(QObject *parent)
    : QObject(parent)
{ }

void HandlerQueue::setHolding(bool holding)
{
    m_holding = holding;
    if (!holding && !m_waiting.empty() && !m_runQueued) {
        m_runQueued = true;
        QMetaObject::invokeMethod(this, &HandlerQueue::runWaiting, Qt::QueuedConnection);
    }
}

bool HandlerQueue::defer(bool isMove, std::function<void()> handler)
{
    if (!m_holding)
        return false;
    m_waiting.push_back({ isMove, std::move(handler) });
    return true;
}

void HandlerQueue::dropMoves()
{
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                        [](const Waiting &waiting) { return waiting.isMove; }),
        m_waiting.end());
}

// One at a time, taken off before it runs: a handler that processes events (a wait) may run
// the next ones itself, and a refresh that begins meanwhile holds them again.
void HandlerQueue::runWaiting()
{
    m_runQueued = false;
    while (!m_holding && !m_waiting.empty()) {
        Waiting waiting = std::move(m_waiting.front());
        m_waiting.pop_front();
        waiting.handler();
    }
}
