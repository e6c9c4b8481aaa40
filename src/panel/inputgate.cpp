#include "inputgate.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace {

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

bool isMouseEvent(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
        || type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
}

// What gives way first when held input reaches its bound.
bool isPointerMove(QEvent::Type type)
{
    return type == QEvent::MouseMove || type == QEvent::TouchUpdate || type == QEvent::TabletMove;
}

} // namespace

InputGate::InputGate(Judge judge, QObject *parent)
    : QObject(parent)
    , m_judge(std::move(judge))
{
    QCoreApplication::instance()->installEventFilter(this);
}

InputGate::~InputGate()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

void InputGate::setHolding(bool holding)
{
    m_holding = holding;
    if (!holding)
        queueHandOn();
}

bool InputGate::dropMoves()
{
    if (m_held.empty())
        return false;
    bool releaseDropped = false;
    for (auto held = m_held.begin(); held != m_held.end();) {
        if (held->kind == Kind::Move) {
            releaseDropped = releaseDropped || held->event->type() == QEvent::MouseButtonRelease;
            held = m_held.erase(held);
        } else {
            ++held;
        }
    }
    if (m_held.empty())
        emit handedOn();
    return releaseDropped;
}

bool InputGate::eventFilter(QObject *watched, QEvent *event)
{
    // Input reaches the window first; it is held there, before the window routes it to a
    // widget, so that nothing of it has happened yet.
    if (!watched->isWindowType() || !isInput(event->type()))
        return false;
    // Counted as it reaches the window, held or not, and again as it is handed on.
    if (!isPointerMove(event->type()))
        ++m_inputSeen;
    if (event == m_handingOn)
        return false;
    // The refusals are kept whether or not anything is held, so that they always describe the
    // last press of each button and key: a release whose press was refused goes with it, even
    // when the gate has emptied meanwhile.
    if (releasesRefusedPress(event))
        return true;
    if (!m_holding && m_held.empty())
        return false;
    auto *window = static_cast<QWindow *>(watched);
    const Kind kind = m_judge ? m_judge(window, event) : Kind::Other;
    if (kind == Kind::StopRequest)
        return false;
    if (admit(event)) {
        Held held { window, std::unique_ptr<QEvent>(event->clone()), kind, {}, {}, {} };
        if (event->isSinglePointEvent()) {
            const auto *point = static_cast<const QSinglePointEvent *>(event);
            held.position = point->position();
            held.scenePosition = point->scenePosition();
            held.globalPosition = point->globalPosition();
        }
        m_held.push_back(std::move(held));
    } else {
        refuse(event);
    }
    // A close held back has not been made (yet).
    if (event->type() == QEvent::Close)
        event->ignore();
    return true;
}

// Each press, let in or not, replaces what was noted of its button's or key's last press; a
// button that a mouse event no longer shows down has no refused press left. Gives whether the
// event is the release of a refused press, which is refused with it.
bool InputGate::releasesRefusedPress(const QEvent *event)
{
    bool refused = false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        m_refusedButtons &= ~int(static_cast<const QMouseEvent *>(event)->button());
        break;
    case QEvent::MouseButtonRelease:
        refused = (m_refusedButtons & int(static_cast<const QMouseEvent *>(event)->button())) != 0;
        break;
    case QEvent::KeyPress: {
        const auto *key = static_cast<const QKeyEvent *>(event);
        // An auto-repeated press belongs to the press that began it.
        if (!key->isAutoRepeat())
            m_refusedKeys.erase(key->key());
        else
            refused = m_refusedKeys.count(key->key()) > 0;
        break;
    }
    case QEvent::KeyRelease: {
        const auto *key = static_cast<const QKeyEvent *>(event);
        refused = m_refusedKeys.count(key->key()) > 0;
        if (!key->isAutoRepeat())
            m_refusedKeys.erase(key->key());
        break;
    }
    default:
        break;
    }
    if (isMouseEvent(event->type()))
        m_refusedButtons &= int(static_cast<const QMouseEvent *>(event)->buttons());
    return refused;
}

void InputGate::refuse(const QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
        m_refusedButtons |= int(static_cast<const QMouseEvent *>(event)->button());
    else if (event->type() == QEvent::KeyPress)
        m_refusedKeys.insert(static_cast<const QKeyEvent *>(event)->key());
}

bool InputGate::admit(const QEvent *event)
{
    const QEvent::Type type = event->type();
    // A release goes with its press: refused with it (above), and otherwise kept even beyond the
    // bound, as it ends what its press began.
    bool keptBeyondBound = false;
    switch (type) {
    case QEvent::MouseButtonRelease:
    case QEvent::KeyRelease:
        keptBeyondBound = true;
        break;
    case QEvent::Close:
        if (std::any_of(m_held.begin(), m_held.end(),
                [](const Held &held) { return held.event->type() == QEvent::Close; }))
            return false;
        keptBeyondBound = true;
        break;
    default:
        break;
    }
    if (qsizetype(m_held.size()) < kHeldLimit)
        return true;
    const auto move = std::find_if(m_held.begin(), m_held.end(),
        [](const Held &held) { return isPointerMove(held.event->type()); });
    if (move != m_held.end()) {
        m_held.erase(move);
        return true;
    }
    return keptBeyondBound;
}

// A pointer event's point shares its data with the device's current point, which the window
// system's later events move on: a held event would be handed on where the pointer is by then.
// It gets a point of its own, made as the window system makes one, where the pointer was.
void InputGate::renewPoint(Held &held)
{
    QEvent *event = held.event.get();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        QMouseEvent fresh(mouse->type(), held.position, held.scenePosition, held.globalPosition,
            mouse->button(), mouse->buttons(), mouse->modifiers(), mouse->pointingDevice());
        mouse->point(0) = fresh.point(0);
        break;
    }
    case QEvent::Wheel: {
        auto *wheel = static_cast<QWheelEvent *>(event);
        QWheelEvent fresh(held.position, held.globalPosition, wheel->pixelDelta(),
            wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(),
            wheel->inverted(), wheel->source(), wheel->pointingDevice());
        wheel->point(0) = fresh.point(0);
        break;
    }
    default:
        break;
    }
}

void InputGate::queueHandOn()
{
    if (m_holding || m_held.empty() || m_handOnQueued)
        return;
    m_handOnQueued = true;
    QMetaObject::invokeMethod(this, &InputGate::handOnNext, Qt::QueuedConnection);
}

// Each event is taken off before it is handed on, and a hand-on of the rest is queued first: a
// handler that processes events (a wait) takes the rest in there, all of it, as it would have
// taken it from the window system's queue; a refresh that begins meanwhile holds it again.
void InputGate::handOnNext()
{
    m_handOnQueued = false;
    while (!m_holding && !m_held.empty()) {
        Held held = std::move(m_held.front());
        m_held.pop_front();
        queueHandOn();
        if (m_held.empty())
            emit handedOn();
        // A window hidden meanwhile takes no input, as with the window system.
        if (!held.window || !held.window->isVisible())
            continue;
        renewPoint(held);
        const QEvent *outer = std::exchange(m_handingOn, held.event.get());
        // As the window system delivers it: spontaneous, through the application's filters. A
        // window that a modal one blocks by now drops it, as it drops the window system's input.
        QCoreApplication::instance()->notify(held.window, held.event.get());
        m_handingOn = outer;
    }
}
