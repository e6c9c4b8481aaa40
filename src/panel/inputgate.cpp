#include "inputgate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

namespace {

bool isPointerInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
        return true;
    default:
        return false;
    }
}

bool isInput(QEvent::Type type)
{
    return isPointerInput(type) || type == QEvent::KeyPress || type == QEvent::KeyRelease;
}

} // namespace

InputGate::InputGate(StopTest isStopRequest, QObject *parent)
    : QObject(parent)
    , m_isStopRequest(std::move(isStopRequest))
{ }

InputGate::~InputGate()
{
    if (m_holding)
        QCoreApplication::instance()->removeEventFilter(this);
}

void InputGate::setHolding(bool holding)
{
    if (holding == m_holding)
        return;
    m_holding = holding;
    if (holding) {
        // Installed last, so it sees an event before any other application filter does.
        QCoreApplication::instance()->installEventFilter(this);
        return;
    }
    QCoreApplication::instance()->removeEventFilter(this);
    if (!m_held.empty() && !m_handOnQueued) {
        m_handOnQueued = true;
        QMetaObject::invokeMethod(this, &InputGate::handOn, Qt::QueuedConnection);
    }
}

bool InputGate::dropPointerInput()
{
    bool releaseDropped = false;
    for (auto held = m_held.begin(); held != m_held.end();) {
        const QEvent::Type type = held->event->type();
        if (isPointerInput(type)) {
            releaseDropped = releaseDropped || type == QEvent::MouseButtonRelease;
            held = m_held.erase(held);
        } else {
            ++held;
        }
    }
    return releaseDropped;
}

// One event at a time, taken off before it is handed on: a handler that processes events
// (a wait) may hand on the next ones itself, and a refresh that begins meanwhile holds again.
void InputGate::handOn()
{
    m_handOnQueued = false;
    while (!m_holding && !m_held.empty()) {
        Held held = std::move(m_held.front());
        m_held.pop_front();
        if (held.window)
            QCoreApplication::sendEvent(held.window, held.event.get());
    }
}

bool InputGate::eventFilter(QObject *watched, QEvent *event)
{
    // Input reaches the window first; it is held there, before the window routes it to a
    // widget, so that nothing of it has happened yet.
    if (!m_holding || !watched->isWindowType() || !isInput(event->type()))
        return false;
    auto *window = static_cast<QWindow *>(watched);
    if (m_isStopRequest && m_isStopRequest(window, event))
        return false;
    m_held.push_back({ window, std::unique_ptr<QEvent>(event->clone()) });
    return true;
}
