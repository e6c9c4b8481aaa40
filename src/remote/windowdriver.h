#pragma once

#include "qt740control.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class MoveButton;
class QEvent;
class QLineEdit;
class QShortcut;
class QTimer;
class QWidget;
class QWindow;

// Acts on the main window as the operator does, through input delivered at its window: a click
// is a press and a release there, so it waits behind a refresh as the operator's would, a click
// of 停止 goes ahead of it, and a stop drops a held move button's press. What has no pointer of
// its own (an entry's text, a list's choice) is a marker key at the window, done when the marker
// comes through, in the same order. Each action tells its outcome once: taken, refused (the
// control disabled or behind a dialog when its turn came, or a message box it raised, whose text
// is given instead of a box that only a person could close), or dropped (a stop went first).
class WindowDriver : public QObject
{
    Q_OBJECT

public:
    struct Outcome
    {
        bool ok = true;
        QString error; // a short word: disabled, refused, dropped, operator-stopped
        QString message;
    };
    using Done = std::function<void(const Outcome &)>;
    // Whose action it is, to cancel a client's waiting actions when it goes.
    using Owner = quint64;

    explicit WindowDriver(QT740Control *window, QObject *parent = nullptr);
    ~WindowDriver() override;

    QT740Control *window() const { return m_window; }
    template <typename T = QWidget> T *control(const QString &name) const;
    // Why a control cannot take an action now; empty when it can.
    QString refusal(const QWidget *control) const;

    // A press and a release on the control's centre. A click of a move button in step or origin
    // style is done when the move has begun; finished() tells when its handler has returned.
    void click(Owner owner, QWidget *control, Done done, std::function<void()> finished = {});
    void press(Owner owner, MoveButton *button, Done done);
    void release(Owner owner, MoveButton *button, Done done);
    // 停止, clicked: a stop request, which no held input waits in front of.
    void stop(Owner owner, Done done);
    // Runs action in the input's order; its return is a refusal message, empty when taken.
    void ordered(Owner owner, std::function<QString()> action, Done done);
    // Types a value into the preset dialog and confirms it, the dialog opened by a click of
    // ﾎﾟｼﾞｼｮﾝ設定.
    void setPosition(Owner owner, const QString &value, Done done);

    // Actions of an owner still waiting for their turn are dropped when it comes.
    void cancel(Owner owner);
    // Remote actions are running: a handler entered from one has not returned.
    bool isRunning() const { return m_running > 0; }
    int waitingCount(Owner owner) const;

signals:
    // The operator asked for a stop or a close (停止, Esc, 閉じる, the title bar's close).
    void operatorStopped();
    // An action's handler returned.
    void handlerReturned();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Kind { Press, Release, Marker };
    struct Pending
    {
        Owner owner = 0;
        Kind kind = Kind::Marker;
        QPointer<QWidget> target;
        Done done;
        std::function<QString()> action;
        std::function<void()> finished;
        bool isStop = false;
        bool sent = false;
        bool cancelled = false;
        // The press of a click refused at its turn: its release is dropped with it.
        quint64 pairedRelease = 0;
        // The preset dialog's value, for a click of ﾎﾟｼﾞｼｮﾝ設定.
        QString presetValue;
        bool hasPreset = false;
    };

    quint64 nextTag();
    void send(Pending pending, QEvent *event, quint64 tag);
    void sendMouse(Pending pending, int type, quint64 tag);
    bool deliver(QWindow *window, QEvent *event, Pending pending, quint64 tag);
    void checkDropped();
    void fillPreset(QWidget *dialog);
    static void finish(Pending &pending, const Outcome &outcome);

    // Sees what reaches other objects than the window: Esc's shortcut, the preset dialog.
    class ApplicationWatch;
    std::unique_ptr<ApplicationWatch> m_applicationWatch;
    void watchApplication(QObject *watched, QEvent *event);

    QPointer<QT740Control> m_window;
    // Runs only while remote input is held, so that an idle panel is not woken.
    QTimer *m_dropCheck = nullptr;
    QWindow *m_windowHandle = nullptr;
    QShortcut *m_stopKey = nullptr;
    std::map<quint64, Pending> m_pending;
    // Why the press of a click was refused, by its release's tag.
    std::map<quint64, QString> m_refusedPresses;
    quint64 m_nextTag = 0;
    const QEvent *m_passing = nullptr;
    int m_running = 0;
    // Texts of message boxes raised inside a remote action's handler, innermost last.
    QList<std::shared_ptr<QStringList>> m_captured;
    // The value for the preset dialog of the next click, and of the one a click is opening.
    QString m_presetValue;
    bool m_presetWanted = false;
    QString m_presetFill;
};

template <typename T> T *WindowDriver::control(const QString &name) const
{
    return m_window ? m_window->findChild<T *>(name) : nullptr;
}
