#pragma once

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>

class QEvent;
class QWindow;

// Holds back the operator's input (pointer, wheel, keys, touch) on its way to a window while a
// refresh pauses, so that no handler but a stop runs inside the pause; what the stop test lets
// through (a stop request) goes on at once. Held input is handed on afterwards in its order,
// from the event loop, as if it had only just come. Everything else (painting, timers, queued
// calls, activation) is never held.
class InputGate : public QObject
{
public:
    using StopTest = std::function<bool(QWindow *window, const QEvent *event)>;

    explicit InputGate(StopTest isStopRequest, QObject *parent = nullptr);
    ~InputGate() override;

    bool isHolding() const { return m_holding; }
    // Starting to hold watches the whole application; ending it hands on what was held, from
    // the event loop.
    void setHolding(bool holding);
    // A stop supersedes the pointer input held back before it: a press or a release that came
    // in the same moment must not start a move after the stop. Gives whether a button release
    // was among what was dropped.
    bool dropPointerInput();
    bool hasHeld() const { return !m_held.empty(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void handOn();

    struct Held
    {
        QPointer<QWindow> window;
        std::unique_ptr<QEvent> event;
    };

    StopTest m_isStopRequest;
    bool m_holding = false;
    bool m_handOnQueued = false;
    std::deque<Held> m_held;
};
