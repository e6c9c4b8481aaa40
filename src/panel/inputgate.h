#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <set>

class QEvent;
class QWindow;

// Holds back the operator's input (pointer, wheel, keys, touch, and a close from the title bar)
// on its way to a window while the panel is not free to take it, and hands it on afterwards in
// its order from the event loop, each piece once the one before has been handled, so that it
// meets the window as it is by then: as if it had waited in the window system's queue. What the
// judge calls a stop request goes on at once. Once anything is held, later input queues behind it.
// Everything else (painting, timers, queued calls, activation) is never held. Rules 19 and 20
// of docs/behaviour.md.
//
// Held input is bounded, as a window system's queue is: beyond kHeldLimit events the oldest
// pointer moves give way first; then a new press, key or wheel turn is refused, together with
// its release, whenever that comes. A release whose press was let in, and one close, are always
// kept (rule 21).
class InputGate : public QObject
{
    Q_OBJECT

public:
    enum class Kind { StopRequest, Move, Other };
    // Called as each piece of input arrives while the gate holds.
    using Judge = std::function<Kind(QWindow *window, const QEvent *event)>;

    static constexpr qsizetype kHeldLimit = 256;

    explicit InputGate(Judge judge, QObject *parent = nullptr);
    ~InputGate() override;

    bool isHolding() const { return m_holding; }
    // Ending the hold hands on what was held, from the event loop.
    void setHolding(bool holding);
    bool hasHeld() const { return !m_held.empty(); }
    qsizetype heldCount() const { return qsizetype(m_held.size()); }
    // How many presses, releases, keys, wheel turns and closes have reached the windows, held
    // or not, and have been handed on: pointer moves are not counted.
    quint64 inputSeen() const { return m_inputSeen; }
    // A stop goes before the moves held back before it: a press or a release of a move button
    // must not start a move after the stop (rule 20). Gives whether a button release was among
    // them.
    bool dropMoves();

signals:
    // The last held event has been handed on.
    void handedOn();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Held
    {
        QPointer<QWindow> window;
        std::unique_ptr<QEvent> event;
        Kind kind;
        // Where a pointer event was when it came.
        QPointF position;
        QPointF scenePosition;
        QPointF globalPosition;
    };

    bool releasesRefusedPress(const QEvent *event);
    bool admit(const QEvent *event);
    void refuse(const QEvent *event);
    static void renewPoint(Held &held);
    void queueHandOn();
    void handOnNext();

    Judge m_judge;
    bool m_holding = false;
    bool m_handOnQueued = false;
    const QEvent *m_handingOn = nullptr;
    std::deque<Held> m_held;
    // The buttons and keys whose last press was refused at the bound: their releases (and a
    // key's repeats) are refused with it. Noted for every input event, held or not.
    int m_refusedButtons = 0;
    std::set<int> m_refusedKeys;
    quint64 m_inputSeen = 0;
};
